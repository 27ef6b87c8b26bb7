// SPDX-License-Identifier: MIT
#include "image/image_crc.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace tolvane::host {

// Maps checksum names to kinds and runs the chosen checksum over an image's bytes. ImageCrc walks
// the extent in ascending order and feeds each piece to a Crc, which passes it to zlib or to one
// of two Boost engines; Value reads the same engine. The engines keep their state between calls,
// so where the bytes are cut does not change the result, but their order does.
bool CrcKindFromName(const std::string& name, CrcKind* kind) {
    if (name == "crc32") return *kind = CrcKind::kCrc32, true;
    if (name == "crc32-mpeg2") return *kind = CrcKind::kCrc32Mpeg2, true;
    if (name == "crc16-ccitt") return *kind = CrcKind::kCrc16Ccitt, true;
    return false;
}

const char* CrcName(CrcKind kind) {
    switch (kind) {
        case CrcKind::kCrc32: return "crc32";
        case CrcKind::kCrc32Mpeg2: return "crc32-mpeg2";
        case CrcKind::kCrc16Ccitt: return "crc16-ccitt";
        case CrcKind::kNone: break;
    }
    return "none";
}

// kNone gives 4 as well, so a width does not tell that a checksum is wanted.
std::size_t CrcWidth(CrcKind kind) { return kind == CrcKind::kCrc16Ccitt ? 2 : 4; }

// A null buffer makes crc32 return its starting value; the Boost members start from their template
// parameters.
Crc::Crc(CrcKind kind) : kind_(kind), zlib_(static_cast<uint32_t>(crc32(0L, Z_NULL, 0))) {}

void Crc::Update(const uint8_t* bytes, std::size_t count) {
    switch (kind_) {
        case CrcKind::kCrc32:
            // zlib takes a count of at most uInt.
            while (count > 0) {
                const std::size_t part = std::min<std::size_t>(count, std::numeric_limits<uInt>::max());
                zlib_ = static_cast<uint32_t>(crc32(zlib_, bytes, static_cast<uInt>(part)));
                bytes += part;
                count -= part;
            }
            break;
        case CrcKind::kCrc32Mpeg2: mpeg2_.process_bytes(bytes, count); break;
        case CrcKind::kCrc16Ccitt: ccitt_.process_bytes(bytes, count); break;
        case CrcKind::kNone: break;
    }
}

uint32_t Crc::Value() const {
    switch (kind_) {
        case CrcKind::kCrc32: return zlib_;
        case CrcKind::kCrc32Mpeg2: return mpeg2_.checksum();
        case CrcKind::kCrc16Ccitt: return ccitt_.checksum();
        case CrcKind::kNone: break;
    }
    // kNone gives 0, which a real checksum can also be.
    return 0;
}

uint32_t ImageCrc(const SparseBuffer& buffer, Range extent, CrcKind kind) {
    Crc crc(kind);
    // The same walk as the image writer's: the window's memory where it holds the bytes, a
    // page copied out elsewhere, and a page of zeros for the gaps no write reached.
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[SparseBuffer::kPageSize]);
    std::unique_ptr<uint8_t[]> zeros;
    for (uint64_t at = extent.start; at < extent.end;) {
        // The next page boundary above `at`: 0x12345 gives 0x20000. HoldsOnlyZeros takes a range
        // within one page only.
        const uint64_t pageEnd = (at | (SparseBuffer::kPageSize - 1)) + 1;
        const uint64_t count = std::min(extent.end, pageEnd) - at;
        if (buffer.HoldsOnlyZeros(at, count)) {
            if (!zeros) zeros.reset(new uint8_t[SparseBuffer::kPageSize]());
            crc.Update(zeros.get(), static_cast<std::size_t>(count));
            at += count;
            continue;
        }
        // View may give fewer bytes than asked for, so `at` moves by span.count; with scratch
        // passed, it copies where it cannot point into the window.
        const Span span = buffer.View(at, extent.end - at, scratch.get());
        crc.Update(span.bytes, static_cast<std::size_t>(span.count));
        at += span.count;
    }
    return crc.Value();
}

}  // namespace tolvane::host
