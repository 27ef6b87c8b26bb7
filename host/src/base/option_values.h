// SPDX-License-Identifier: MIT
// Parsing of the option values that tolvane-load takes: numbers in decimal or 0x hex with an
// optional K/M/G multiplier, and fill patterns of 1 to 4 bytes written in hex.
#ifndef TOLVANE_HOST_OPTION_VALUES_H
#define TOLVANE_HOST_OPTION_VALUES_H

#include <cstdint>  // fixed-width values
#include <string>   // texts in, error texts out

#include "tolvane/host/request.h"  // SizeText

namespace tolvane::host {

// Reads "123", "0x7B", "64K", "0x10M", "8G" (K, M, G are 2^10, 2^20, 2^30; upper or lower
// case; no sign, no spaces). False, with a reason in `error`, when the text is not such a
// number or its value exceeds `max`.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value, std::string* error);

// Reads a signed 32-bit decimal or 0x hex number (a buffer number).
bool ParseInt32(const std::string& text, int32_t* value, std::string* error);

// Reads 2, 4, 6 or 8 hex digits (an optional 0x before them) into 1 to 4 bytes, first byte
// first: "DEADBEEF" gives DE AD BE EF.
bool ParseFillPattern(const std::string& text, uint8_t pattern[4], uint32_t* length,
                      std::string* error);

}  // namespace tolvane::host

#endif
