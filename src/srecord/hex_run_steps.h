// SPDX-License-Identifier: MIT
// The steps of ReadHexRun, inline for the record scan, which runs them record after record
// inside a loop built for each kind of step: SSE2, and AVX2 where the processor has it.
// Only hex_run.cpp and the record parser include this.
#ifndef TOLVANE_SRECORD_HEX_RUN_STEPS_H
#define TOLVANE_SRECORD_HEX_RUN_STEPS_H

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tolvane {
namespace hex_steps {

#if defined(__SSE2__)
// Converts the 16 characters at `text`, taken as eight two-character fields, into eight bytes
// (the low half of the result; the high half repeats them), and sets in *bad the lanes of
// the characters that are not hexadecimal digits. The bytes are of use only while no lane
// of *bad is set.
inline __m128i ConvertSixteen(const char* text, __m128i* bad) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    // Unsigned range tests as signed compares, each range moved to the bottom: "0" to "9",
    // and "a" to "f" once bit 5 has mapped "A" to "F" onto them (and nothing else there).
    const __m128i notDigit = _mm_cmpgt_epi8(_mm_add_epi8(c, _mm_set1_epi8(0x50)),
                                            _mm_set1_epi8(static_cast<char>(0x80 + 9)));
    const __m128i notLetter =
        _mm_cmpgt_epi8(_mm_add_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x1F)),
                       _mm_set1_epi8(static_cast<char>(0x80 + 5)));
    *bad = _mm_or_si128(*bad, _mm_and_si128(notDigit, notLetter));
    // A digit's value is its low four bits, a letter's those plus 9.
    const __m128i digits = _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0F)),
                                        _mm_andnot_si128(notLetter, _mm_set1_epi8(9)));
    // Each 16-bit lane holds a field, its first digit in the low byte.
    const __m128i fields = _mm_and_si128(
        _mm_or_si128(_mm_slli_epi16(digits, 4), _mm_srli_epi16(digits, 8)), _mm_set1_epi16(0xFF));
    return _mm_packus_epi16(fields, fields);
}

inline bool NoneBad(__m128i bad) { return _mm_movemask_epi8(bad) == 0; }

// Converts the `length` characters at `text` (an even number, at least 16) two by two into
// the bytes at `out`, adds the bytes' sum to the lanes of *total and the lanes of the
// characters that are not hexadecimal digits to *bad. Sixteen characters at a time, the last
// sixteen overlapping the ones before where the length asks for it: those are converted
// again, to the same values, and left out of the sum.
inline void ConvertRunSse2(const char* text, uint32_t length, uint8_t* out, __m128i* bad,
                           __m128i* total) {
    const char* const whole = text + (length & ~15u);
    // The last sixteen characters first, where the length leaves some over, as
    // ReadHexRunAvx2 does: the first bytes then come from one store alone.
    if (const uint32_t overlap = 16 - (length & 15u); overlap != 16) {
        const __m128i bytes = ConvertSixteen(whole - overlap, bad);
        uint8_t* const at = out + (length & ~15u) / 2 - overlap / 2;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), bytes);
        // Its first overlap / 2 bytes are summed with the whole steps: shifted out of the
        // low half.
        const __m128i fresh = _mm_srl_epi64(bytes, _mm_cvtsi32_si128(static_cast<int>(4 * overlap)));
        *total = _mm_add_epi64(*total, _mm_sad_epu8(fresh, _mm_setzero_si128()));
    }
    uint8_t* to = out;
    for (const char* in = text; in != whole; in += 16, to += 8) {
        const __m128i bytes = ConvertSixteen(in, bad);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), bytes);
        *total = _mm_add_epi64(*total, _mm_sad_epu8(bytes, _mm_setzero_si128()));
    }
}
#endif

// Converts the `length` characters at `text` (an even number, at least 16) two by two into
// length / 2 bytes at `out` and stores their sum in *sum, when every one of them is a
// hexadecimal digit; false otherwise (`out` then holds nothing of use).
inline bool ReadHexRunSse2(const char* text, uint32_t length, uint8_t* out, uint32_t* sum) {
#if defined(__SSE2__)
    __m128i bad = _mm_setzero_si128();
    __m128i total = _mm_setzero_si128();
    ConvertRunSse2(text, length, out, &bad, &total);
    if (!NoneBad(bad)) return false;
    *sum = static_cast<uint32_t>(_mm_cvtsi128_si32(total));
    return true;
#else
    (void)text;
    (void)length;
    (void)out;
    (void)sum;
    return false;  // without SSE2 every record takes the field-by-field path
#endif
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOLVANE_HAVE_AVX2_RUN 1
// The constants of the AVX2 steps, each 32 equal bytes, read from memory: one load each per
// record rather than a sequence that builds each one.
struct Avx2Constants {
    alignas(32) int8_t digitBias[32], digitTop[32], caseBit[32], letterBias[32],
        letterTop[32], lowNibble[32], letterValue[32];
    alignas(32) int16_t weights[16];
    // Zeros, then 0xFF: sixteen bytes from `fresh` on keep the last `fresh` of sixteen.
    alignas(16) uint8_t lastBytes[32];
    constexpr Avx2Constants()
        : digitBias(), digitTop(), caseBit(), letterBias(), letterTop(), lowNibble(),
          letterValue(), weights(), lastBytes() {
        for (int i = 0; i < 32; ++i) {
            // Unsigned range tests as signed compares, each range moved to the bottom: "0"
            // to "9", and "a" to "f" once the case bit has mapped "A" to "F" onto them.
            digitBias[i] = 0x50;
            digitTop[i] = static_cast<int8_t>(-0x80 + 9);
            caseBit[i] = 0x20;
            letterBias[i] = 0x1F;
            letterTop[i] = static_cast<int8_t>(-0x80 + 5);
            lowNibble[i] = 0x0F;
            letterValue[i] = 9;  // a letter's value is its low four bits plus 9
            lastBytes[i] = i < 16 ? 0 : 0xFF;
        }
        for (int i = 0; i < 16; ++i) weights[i] = 0x0110;  // first digit times 16, plus the second
    }
};
inline constexpr Avx2Constants kAvx2;

// The constants' address, hidden from the optimiser so that it reads them rather than
// rebuilding each one from an immediate in every call.
inline const Avx2Constants* Avx2Table() {
    const Avx2Constants* table = &kAvx2;
    asm("" : "+r"(table));
    return table;
}

__attribute__((target("avx2"))) inline __m256i Load32(const void* at) {
    return _mm256_load_si256(static_cast<const __m256i*>(at));
}

// Converts the 32 characters at `text`, sixteen two-character fields, into sixteen bytes
// (the low half of the result), and sets in *bad the lanes of the characters that are not
// hexadecimal digits.
__attribute__((target("avx2"))) inline __m128i ConvertThirtyTwo(const char* text, __m256i* bad,
                                                                const Avx2Constants& k) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
    const __m256i notDigit =
        _mm256_cmpgt_epi8(_mm256_add_epi8(c, Load32(k.digitBias)), Load32(k.digitTop));
    const __m256i notLetter = _mm256_cmpgt_epi8(
        _mm256_add_epi8(_mm256_or_si256(c, Load32(k.caseBit)), Load32(k.letterBias)),
        Load32(k.letterTop));
    *bad = _mm256_or_si256(*bad, _mm256_and_si256(notDigit, notLetter));
    const __m256i digits = _mm256_add_epi8(_mm256_and_si256(c, Load32(k.lowNibble)),
                                           _mm256_andnot_si256(notLetter, Load32(k.letterValue)));
    const __m256i fields = _mm256_maddubs_epi16(digits, Load32(k.weights));
    // Eight bytes in the low half of each 128-bit lane, then the two low halves side by side.
    const __m256i packed = _mm256_packus_epi16(fields, fields);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));
}

// ReadHexRunSse2 thirty-two characters at a time, on processors with AVX2, for runs of 32
// characters and more: the same tests and values in half the steps, the last 32 overlapping
// the ones before where the length asks for it.
__attribute__((target("avx2"))) inline bool ReadHexRunAvx2(const char* text, uint32_t length,
                                                    uint8_t* out, uint32_t* sum) {
    if (length < 32) return ReadHexRunSse2(text, length, out, sum);
    const Avx2Constants& k = *Avx2Table();
    __m256i bad = _mm256_setzero_si256();
    __m128i total = _mm_setzero_si128();
    const uint32_t whole = length & ~31u;
    // The last 32 characters first, where the length leaves some over: bytes before the last
    // `fresh` are converted again, to the same values, and left out of the sum. Stored before
    // the others, so that the first bytes (a record's byte count and address, which are read
    // back at once) come from one store alone and the processor can hand them on from it: a
    // read that spans two stores waits until both reach the cache.
    if (const uint32_t fresh = (length - whole) / 2; fresh != 0) {
        const __m128i bytes = ConvertThirtyTwo(text + length - 32, &bad, k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + length / 2 - 16), bytes);
        const __m128i keep =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.lastBytes + fresh));
        total = _mm_add_epi64(total, _mm_sad_epu8(_mm_and_si128(bytes, keep), _mm_setzero_si128()));
    }
    for (uint32_t at = 0; at != whole; at += 32) {
        const __m128i bytes = ConvertThirtyTwo(text + at, &bad, k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at / 2), bytes);
        total = _mm_add_epi64(total, _mm_sad_epu8(bytes, _mm_setzero_si128()));
    }
    if (_mm256_movemask_epi8(bad) != 0) return false;
    *sum = static_cast<uint32_t>(_mm_cvtsi128_si32(total)) +
           static_cast<uint32_t>(_mm_extract_epi16(total, 4));
    return true;
}
#endif

}  // namespace hex_steps
}  // namespace tolvane

#endif
