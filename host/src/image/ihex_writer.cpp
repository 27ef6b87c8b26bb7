// SPDX-License-Identifier: MIT
#include "image/ihex_writer.h"

#include <algorithm>  // std::min
#include <cstdio>     // snprintf

#include "image/text_out.h"

namespace tolvane::host {
namespace {

// One record: its length, address, type, data and checksum.
void Record(TextOut* out, unsigned type, uint32_t address, const uint8_t* data, unsigned count) {
    // Only the low 16 bits of the address enter the record, so the caller passes an offset from
    // the base address records already written.
    unsigned sum = count + ((address >> 8) & 0xFF) + (address & 0xFF) + type;
    char* at = out->Line();
    *at++ = ':';
    at = TextOut::Byte(at, count);
    at = TextOut::Byte(at, (address >> 8) & 0xFF);
    at = TextOut::Byte(at, address & 0xFF);
    at = TextOut::Byte(at, type);
    for (unsigned i = 0; i < count; ++i) {
        at = TextOut::Byte(at, data[i]);
        sum += data[i];
    }
    // Makes all bytes of the record add up to 0 mod 256: the end record sums to 1 and gets FF. The
    // outer mask turns 0x100 into 00.
    at = TextOut::Byte(at, (0x100 - (sum & 0xFF)) & 0xFF);
    out->EndLine(at);
}

}  // namespace

bool FitsIntelHex(const TextImage& text, std::string* error) {
    for (const Range& range : text.ranges) {
        const uint64_t last = range.end - 1 + text.addressShift;
        // The second test catches a shift that wraps inside the range, where the last address
        // comes out below the first. An empty range has no last byte, so its `last` is not judged.
        if (range.end > range.start && (last > 0xFFFFFFFFu || last < range.start + text.addressShift)) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "address 0x%llX is past what Intel HEX can hold (0xFFFFFFFF)",
                          static_cast<unsigned long long>(last));
            *error = line;
            return false;
        }
    }
    return true;
}

bool WriteIntelHex(const SparseBuffer& buffer, const TextImage& text, bool durable,
                   ImageFile* image, std::string* error) {
    if (!FitsIntelHex(text, error)) return false;
    TextOut out(image, error);
    // The count field is one byte, hence at most 255; a size of 0 would never advance the loop.
    const unsigned chunk = std::max(1u, std::min(text.recordBytes, 255u));
    // Both bases carry over from range to range, and at most one of them is nonzero at a time.
    uint64_t segmentBase = 0, linearBase = 0;
    std::vector<uint8_t> bytes;
    std::size_t split = 0;  // the first of text.splits past the record being written
    for (const Range& range : text.ranges) {
        uint64_t where = range.start + text.addressShift;
        uint64_t held = range.start, heldEnd = range.start;  // offsets in `bytes`
        for (uint64_t at = range.start; at < range.end;) {
            unsigned now = static_cast<unsigned>(std::min<uint64_t>(range.end - at, chunk));
            // Looks upwards only, so record addresses must ascend across the ranges.
            if (where > segmentBase + linearBase + 0xFFFF) {
                if (linearBase == 0 && where <= 0xFFFFF) {
                    // For 0x12345 the base is 0x10000, written divided by 16 as the bytes 10 00.
                    segmentBase = where & 0xF0000;
                    const uint8_t base[2] = {static_cast<uint8_t>(segmentBase >> 12),
                                             static_cast<uint8_t>(segmentBase >> 4)};
                    Record(&out, 2, 0, base, 2);
                } else {
                    // A reader may add both bases: the segment one is cleared first.
                    if (segmentBase != 0) {
                        const uint8_t zero[2] = {0, 0};
                        Record(&out, 2, 0, zero, 2);
                        segmentBase = 0;
                    }
                    // For 0x08001234 the base is 0x08000000, of which the upper half goes out as
                    // 08 00.
                    linearBase = where & 0xFFFF0000u;
                    const uint8_t base[2] = {static_cast<uint8_t>(linearBase >> 24),
                                             static_cast<uint8_t>(linearBase >> 16)};
                    Record(&out, 4, 0, base, 2);
                }
            }
            const uint64_t recordAddress = where - (linearBase + segmentBase);
            // At 0xFFF8 with 16 bytes wanted, 8 are written here; the next pass starts at 0x10000
            // and writes a new base first.
            if (recordAddress + now > 0x10000) now = static_cast<unsigned>(0x10000 - recordAddress);
            while (split < text.splits.size() && text.splits[split] <= at) ++split;
            // With `at` 0x100, 16 bytes wanted and a split at 0x108, the record stops after 8
            // bytes and the next one starts on the split.
            if (split < text.splits.size() && text.splits[split] < at + now)
                now = static_cast<unsigned>(text.splits[split] - at);
            // Refills from `at`, not from heldEnd, so that a record's bytes lie in one piece. A
            // refill takes up to 64 KiB or the rest of the range, which covers `now` either way.
            if (at + now > heldEnd) {
                held = at;
                heldEnd = at + std::min<uint64_t>(range.end - at, uint64_t{1} << 16);
                bytes.resize(heldEnd - held);
                buffer.ReadRange(held, bytes.data(), heldEnd - held);
            }
            Record(&out, 0, static_cast<uint32_t>(recordAddress), bytes.data() + (at - held), now);
            where += now;
            at += now;
        }
    }
    if (text.haveEntry && text.entry != 0) {
        const uint32_t start = text.entry;
        if (start <= 0xFFFFF) {
            // Start 0x12345 becomes segment 0x1000 and offset 0x2345: the bytes 10 00 23 45.
            const uint8_t data[4] = {static_cast<uint8_t>((start & 0xF0000) >> 12), 0,
                                     static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start)};
            Record(&out, 3, 0, data, 4);
        } else {
            const uint8_t data[4] = {static_cast<uint8_t>(start >> 24), static_cast<uint8_t>(start >> 16),
                                     static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start)};
            Record(&out, 5, 0, data, 4);
        }
    }
    Record(&out, 1, 0, nullptr, 0);
    // Record returns nothing, so a failed write shows here, before the image is committed.
    if (!out.Flush()) return false;
    return image->Commit(durable, error);
}

}  // namespace tolvane::host
