// SPDX-License-Identifier: MIT
#include "image/srec_writer.h"

#include <algorithm>  // std::min
#include <vector>     // the bytes of a stretch

#include "base/printable_text.h"
#include "image/text_out.h"

namespace tolvane::host {
namespace {

// One record of type `type` ('0' to '9'): count, address, data and checksum.
void Record(TextOut* out, char type, unsigned addressBytes, uint32_t address,
            const uint8_t* data, unsigned count) {
    // The count covers the address, the data and the checksum byte, not itself: 16 data bytes
    // under a 2-byte address give 2 + 16 + 1 = 19, written 13. Callers keep it within one byte.
    const unsigned length = addressBytes + count + 1;
    unsigned sum = length;
    char* at = out->Line();
    *at++ = 'S';
    *at++ = type;
    at = TextOut::Byte(at, length);
    // High byte first: 0x1234 in two bytes goes out as 12, then 34.
    for (unsigned i = addressBytes; i-- > 0;) {
        const unsigned byte = (address >> (8 * i)) & 0xFF;
        at = TextOut::Byte(at, byte);
        sum += byte;
    }
    for (unsigned i = 0; i < count; ++i) {
        at = TextOut::Byte(at, data[i]);
        sum += data[i];
    }
    // The ones' complement of the sum's low byte, count included: an S5 record for 3 data records
    // sums 03 + 00 + 03 = 06 and ends in F9.
    at = TextOut::Byte(at, ~sum & 0xFF);
    out->EndLine(at);
}

}  // namespace

// The entry address counts like a data address, so an entry of 0x10000 asks for 3 bytes even when
// all data lies below it. Empty ranges are skipped first, as `end - 1` would wrap for an end of 0.
unsigned SrecAddressBytes(const TextImage& text, const SrecLayout& layout, std::string* error) {
    uint64_t highest = text.haveEntry ? text.entry : 0;
    for (const Range& range : text.ranges) {
        if (range.end <= range.start) continue;
        const uint64_t first = range.start + text.addressShift;
        const uint64_t last = range.end - 1 + text.addressShift;
        // `last < first` catches a range that the shift carries across the 64-bit wrap, whose last
        // address alone would look small enough.
        if (last < first || last > 0xFFFFFFFFu) {
            *error = "address " + Hex(last < first ? 0xFFFFFFFFFFFFFFFFu : last) +
                     " is past what S-records can hold (0xFFFFFFFF)";
            return 0;
        }
        highest = std::max(highest, last);
    }
    const unsigned needed = highest > 0xFFFFFF ? 4 : highest > 0xFFFF ? 3 : 2;
    const unsigned bytes = layout.addressBytes != 0 ? layout.addressBytes : needed;
    if (bytes < needed) {
        *error = "address " + Hex(highest) + " does not fit an S-record address of " +
                 std::to_string(bytes) + " bytes (S" + std::to_string(bytes - 1) + ")";
        return 0;
    }
    // The count byte holds at most 255, and the checksum takes one: 4 address bytes leave room for
    // 250 data bytes.
    if (text.recordBytes < 1 || text.recordBytes > 254 - bytes) {
        *error = "an S" + std::to_string(bytes - 1) + " record holds 1 to " +
                 std::to_string(254 - bytes) + " data bytes, not " + std::to_string(text.recordBytes);
        return 0;
    }
    if (layout.haveHeader && layout.header.size() > 252) {
        *error = "the header is longer than an S0 record holds (252 bytes)";
        return 0;
    }
    return bytes;
}

// The layout is checked before any record is made; that check is also what makes the narrowing of
// addresses to 32 bits below lossless.
bool WriteSrec(const SparseBuffer& buffer, const TextImage& text, const SrecLayout& layout,
               bool durable, ImageFile* image, std::string* error) {
    const unsigned addressBytes = SrecAddressBytes(text, layout, error);
    if (addressBytes == 0) return false;
    const char dataType = static_cast<char>('0' + addressBytes - 1);
    // Data and termination types add up to 10: 3 address bytes give S2 and S8.
    const char endType = static_cast<char>('0' + 11 - addressBytes);
    TextOut out(image, error);
    if (layout.haveHeader)
        Record(&out, '0', 2, 0, reinterpret_cast<const uint8_t*>(layout.header.data()),
               static_cast<unsigned>(layout.header.size()));
    uint64_t records = 0;
    std::vector<uint8_t> bytes;
    std::size_t split = 0;  // the first of text.splits past `at`
    for (const Range& range : text.ranges) {
        for (uint64_t at = range.start; at < range.end;) {
            // A stretch of whole records at a time, up to where a run of records starts.
            uint64_t stretch = std::min<uint64_t>(range.end - at, uint64_t{text.recordBytes} * 4096);
            while (split < text.splits.size() && text.splits[split] <= at) ++split;
            // Ends the stretch at the split, so that a record starts there: with 16-byte records
            // from 0 and a split at 0x14, records start at 0, 0x10 (4 bytes), 0x14 and 0x24. As
            // `split` never goes back, ranges and splits must both ascend.
            if (split < text.splits.size() && text.splits[split] < at + stretch)
                stretch = text.splits[split] - at;
            bytes.resize(stretch);
            buffer.ReadRange(at, bytes.data(), stretch);
            for (uint64_t i = 0; i < stretch; i += text.recordBytes) {
                const unsigned count = static_cast<unsigned>(std::min<uint64_t>(stretch - i, text.recordBytes));
                Record(&out, dataType, addressBytes,
                       static_cast<uint32_t>(at + i + text.addressShift), bytes.data() + i, count);
                ++records;
            }
            at += stretch;
        }
    }
    if (records <= 0xFFFF) Record(&out, '5', 2, static_cast<uint32_t>(records), nullptr, 0);
    Record(&out, endType, addressBytes, text.haveEntry ? text.entry : 0, nullptr, 0);
    // A failed flush returns before the commit.
    if (!out.Flush()) return false;
    return image->Commit(durable, error);
}

}  // namespace tolvane::host
