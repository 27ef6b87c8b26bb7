// SPDX-License-Identifier: MIT
// Hexadecimal digits for the record parser: the value of one, and runs of two-character
// fields converted into bytes with SIMD steps (SSE2, and AVX2 where the processor has it).
#ifndef TOLVANE_SRECORD_HEX_RUN_H
#define TOLVANE_SRECORD_HEX_RUN_H

#include <cstdint>

namespace tolvane {

// Digit values of the hexadecimal characters, -1 for every other byte.
struct HexDigits {
    int8_t value[256];
    constexpr HexDigits() : value() {
        for (int c = 0; c < 256; ++c) value[c] = -1;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<int8_t>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<int8_t>(c - 'A' + 10);
        for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<int8_t>(c - 'a' + 10);
    }
};
inline constexpr HexDigits kHexDigits;

// The value of the hexadecimal digit `c`, or -1.
inline int HexDigit(char c) { return kHexDigits.value[static_cast<unsigned char>(c)]; }

// Converts the 16 characters at `text`, eight two-character fields, into eight bytes at
// `out` and adds them to *sum, when all are hexadecimal digits; false (and nothing added)
// otherwise. The common case of a data record, taken eight bytes at a time.
bool ReadEightBytes(const char* text, uint8_t* out, uint32_t* sum);

// Converts the `length` characters at `text` (an even number, at least 16) two by two into
// length / 2 bytes at `out` and stores their sum in *sum, when every one of them is a
// hexadecimal digit; false otherwise (`out` then holds nothing of use). Reads nothing
// outside [text, text + length). Without SSE2, false always.
bool ReadHexRun(const char* text, uint32_t length, uint8_t* out, uint32_t* sum);

// ReadHexRun's steps as they stand now (AVX2 or SSE2), for a scan that calls them record
// after record and so chooses once rather than for every record.
using HexRunFunction = bool (*)(const char* text, uint32_t length, uint8_t* out, uint32_t* sum);
HexRunFunction ChosenHexRun();
// Whether those are the AVX2 steps.
bool HexRunsInAvx2();

// Whether ReadHexRun may take AVX2 steps where the processor has them (the default); with
// false, SSE2 steps only, so that tests can hold the two against each other. Returns
// whether the processor has AVX2.
bool SetAvx2RunsForTesting(bool allowed);

}  // namespace tolvane

#endif
