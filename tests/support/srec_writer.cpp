// SPDX-License-Identifier: MIT
#include "support/srec_writer.h"

#include <stdexcept>

namespace tolvane {
namespace testing {

// Any type without a case gets 2, even one outside 0 to 9, so Record(10, 0) gets as far as
// AppendRecord, which throws.
int AddressBytes(int type) {
    switch (type) {
        case 2: case 6: case 8: return 3;
        case 3: case 4: case 7: return 4;
        default: return 2;
    }
}

void AppendRecord(std::string* out, int type, uint64_t address, int addressBytes,
                  const uint8_t* data, size_t size, RecordStyle style) {
    // Checked before anything is appended, so a throw leaves `out` as it was. The width is tested
    // first, which keeps the subtraction from wrapping; 2 address bytes leave room for 252 of
    // data.
    if (type < 0 || type > 9 || addressBytes < 1 || addressBytes > 8 ||
        size > 254 - static_cast<size_t>(addressBytes))
        throw std::invalid_argument("no such S-record");
    const bool lowerDigits = style.letters != Letters::kUpper;
    const char* digits = lowerDigits ? "0123456789abcdef" : "0123456789ABCDEF";
    // `byte` must not exceed 0xFF, or the high digit's index runs past the 16 digits.
    auto put = [out, digits](unsigned byte) {
        out->push_back(digits[byte >> 4]);
        out->push_back(digits[byte & 0xF]);
    };
    const unsigned count = static_cast<unsigned>(addressBytes) + static_cast<unsigned>(size) + 1;
    // The checksum covers the count, address and data, but not the mark or type digit.
    unsigned sum = count;
    out->push_back(style.letters == Letters::kLower ? 's' : 'S');
    out->push_back(static_cast<char>('0' + type));
    put(count);
    for (int k = addressBytes - 1; k >= 0; --k) {
        const unsigned byte = static_cast<unsigned>(address >> (8 * k)) & 0xFF;
        sum += byte;
        put(byte);
    }
    for (size_t i = 0; i < size; ++i) {
        sum += data[i];
        put(data[i]);
    }
    // For S1 with 12 34 at 0, 05 + 12 + 34 = 4B, whose complement is B4, or B5 when spoiled.
    put((~sum + (style.badChecksum ? 1 : 0)) & 0xFF);
}

std::string Record(int type, uint64_t address, const std::vector<uint8_t>& data, RecordStyle style) {
    std::string text;
    AppendRecord(&text, type, address, AddressBytes(type), data.data(), data.size(), style);
    return text;
}

}  // namespace testing
}  // namespace tolvane
