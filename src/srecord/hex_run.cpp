// SPDX-License-Identifier: MIT
// Runs of two-character hexadecimal fields converted into bytes, sixteen or thirty-two
// characters a step. The steps test every character of a run, so a run is converted only
// when all of it is digits, and the parser reads anything else field by field.
#include "srecord/hex_run.h"

#include <cstdint>

#include "srecord/hex_run_steps.h"

#if defined(TOLVANE_HAVE_AVX2_RUN)
#include <cpuid.h>
#endif

namespace tolvane {

namespace {

using hex_steps::ReadHexRunSse2;
#if defined(__SSE2__)
using hex_steps::ConvertSixteen;
using hex_steps::NoneBad;
#endif
#if defined(TOLVANE_HAVE_AVX2_RUN)
using hex_steps::ReadHexRunAvx2;
#endif

#if defined(TOLVANE_HAVE_AVX2_RUN)
// Whether the processor has AVX2 and the system saves its registers, asked of the processor
// in three CPUID instructions. The compiler's own feature test asks a dozen questions at
// every load of the module, and in a virtual machine each is a trip to the hypervisor: a
// fifth of the module's start.
bool ProcessorHasAvx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid(1, eax, ebx, ecx, edx);
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 0x6) != 0x6) return false;  // SSE and AVX state both enabled
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX2) != 0;
}

// Read once when the module is loaded.
const bool g_hasAvx2 = ProcessorHasAvx2();
#endif
// False only while a test holds the SSE2 steps against the AVX2 ones.
bool g_avx2Allowed = true;

}  // namespace

bool ReadEightBytes(const char* text, uint8_t* out, uint32_t* sum) {
#if defined(__SSE2__)
    __m128i bad = _mm_setzero_si128();
    const __m128i bytes = ConvertSixteen(text, &bad);
    if (!NoneBad(bad)) return false;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    *sum += static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_sad_epu8(bytes, _mm_setzero_si128())));
    return true;
#else
    int bad = 0;
    uint32_t added = 0;
    for (int i = 0; i < 8; ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        bad |= high | low;
        out[i] = static_cast<uint8_t>((high & 0xF) << 4 | (low & 0xF));  // no shift of -1
        added += out[i];
    }
    if (bad < 0) return false;
    *sum += added;
    return true;
#endif
}

bool ReadHexRun(const char* text, uint32_t length, uint8_t* out, uint32_t* sum) {
#if defined(TOLVANE_HAVE_AVX2_RUN)
    if (g_hasAvx2 && g_avx2Allowed) return ReadHexRunAvx2(text, length, out, sum);
#endif
    return ReadHexRunSse2(text, length, out, sum);
}

HexRunFunction ChosenHexRun() {
#if defined(TOLVANE_HAVE_AVX2_RUN)
    if (g_hasAvx2 && g_avx2Allowed) return &ReadHexRunAvx2;
#endif
    return &ReadHexRunSse2;
}

bool HexRunsInAvx2() {
#if defined(TOLVANE_HAVE_AVX2_RUN)
    return g_hasAvx2 && g_avx2Allowed;
#else
    return false;
#endif
}

bool SetAvx2RunsForTesting(bool allowed) {
    g_avx2Allowed = allowed;
#if defined(TOLVANE_HAVE_AVX2_RUN)
    return g_hasAvx2;
#else
    return false;
#endif
}

}  // namespace tolvane
