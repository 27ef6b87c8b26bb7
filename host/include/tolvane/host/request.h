// SPDX-License-Identifier: MIT
// What a job asks of the module, as the user writes it: the address window, the buffer and
// the fill pattern, still text.
#ifndef TOLVANE_HOST_REQUEST_H
#define TOLVANE_HOST_REQUEST_H

#include <cstdint>  // sizes
#include <string>   // option texts

namespace tolvane::host {

// The host buffer's size when none is given: every 32-bit address with room to spare for an
// offset; it costs nothing until written, since the buffer is sparse.
constexpr uint64_t kDefaultBufferSize = uint64_t{8} << 30;

// A size as tolvane-load shows it: "8G", "64K", "100".
std::string SizeText(uint64_t value);

// Reads a number as the options write them: decimal or 0x hex, K, M or G after it for 2^10,
// 2^20 or 2^30. False, with the reason, when the text is no such number or exceeds 64 bits.
bool ParseOptionNumber(const std::string& text, uint64_t* value, std::string* error);

// The request as the user wrote it: numbers (decimal or 0x hex, K, M, G) and the fill
// pattern (1 to 4 bytes of hex) still text.
struct RequestOptions {
    std::string start = "0";
    std::string offset = "0";
    std::string length = "0";
    std::string fill;  // empty: no pre-fill
    std::string buffer = "0";
    std::string size = SizeText(kDefaultBufferSize);
    bool window = false;  // a start, offset or length was given: the image starts at the offset
    std::string end;   // --end ADDR: the window ends there (exclusive); empty: none
};

}  // namespace tolvane::host

#endif
