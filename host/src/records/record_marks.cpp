// SPDX-License-Identifier: MIT
#include "records/record_marks.h"

#include <algorithm>
#include <new>

namespace tolvane::host {

// Packs ascending offsets into bytes and reads them back. Each offset is kept as its distance from
// the one before, seven bits a byte, low bits first, the high bit set while more bytes follow.
// AddFar encodes what TryAdd turned down and Put opens a block when end_ meets limit_. Reader
// walks the same blocks_, taking the fill of the last one from end_.
void RecordMarks::Put(uint8_t byte) {
    if (end_ == limit_) {
        const std::size_t size = BlockSize(blocks_.size());
        blocks_.push_back({std::unique_ptr<uint8_t[]>(new uint8_t[size]), size});
        end_ = blocks_.back().bytes.get();
        limit_ = end_ + size;
    }
    *end_++ = byte;
}

void RecordMarks::ShrinkToFit() noexcept {
    if (end_ == limit_) return;
    Block& last = blocks_.back();
    const std::size_t used = static_cast<std::size_t>(end_ - last.bytes.get());
    if (used == 0) {
        blocks_.pop_back();
        end_ = limit_ = blocks_.empty() ? nullptr : blocks_.back().bytes.get() + blocks_.back().size;
        return;
    }
    uint8_t* const bytes = new (std::nothrow) uint8_t[used];
    if (bytes == nullptr) return;
    std::copy(last.bytes.get(), end_, bytes);
    last.bytes.reset(bytes);
    // Used takes size as the fill of a block once another follows it, so it must shrink with the
    // array.
    last.size = used;
    end_ = limit_ = bytes + used;
}

void RecordMarks::AddFar(uint64_t offset) {
    if (count_ != 0 && offset <= last_) return;
    uint64_t distance = offset - last_;
    // A mark takes at most one new block; when that block cannot be had, the bytes of the
    // mark already put are taken back, so that the marks kept stay readable.
    uint8_t* const end = end_;
    try {
        // Distance 300 (0x12C) goes out as 0xAC, then 0x02; a first mark at offset 0 is the single
        // byte 0.
        while (distance >= 0x80) {
            Put(static_cast<uint8_t>(distance | 0x80));
            distance >>= 7;
        }
        Put(static_cast<uint8_t>(distance));
    } catch (...) {
        end_ = end;
        throw;
    }
    last_ = offset;
    ++count_;
}

bool RecordMarks::Reader::NextByte(uint8_t* byte) {
    while (block_ < marks_.blocks_.size() && at_ == marks_.Used(block_)) {
        ++block_;
        at_ = 0;
    }
    if (block_ >= marks_.blocks_.size()) return false;
    *byte = marks_.blocks_[block_].bytes[at_++];
    return true;
}

bool RecordMarks::Reader::Next(uint64_t* offset) {
    uint8_t byte = 0;
    if (!NextByte(&byte)) return false;
    uint64_t distance = byte & 0x7Fu;
    // Reverses AddFar: 0xAC, 0x02 gives 44 + (2 << 7) = 300.
    for (unsigned shift = 7; (byte & 0x80) != 0 && NextByte(&byte); shift += 7)
        distance |= uint64_t{byte & 0x7Fu} << shift;
    offset_ += distance;
    *offset = offset_;
    return true;
}

}  // namespace tolvane::host
