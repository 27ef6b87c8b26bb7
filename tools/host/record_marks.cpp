/*
 * Encodes ascending offsets as distances from the mark before, low seven bits first, with the high
 * bit set on each byte that another follows; the reader adds the distances up again from 0.
 */
#include "record_marks.h"

#include <cstring>

namespace tolvane_load {

void RecordMarks::Put(uint8_t byte) {
    if (size_ == capacity_) {
        const std::size_t capacity = capacity_ == 0 ? 4096 : 2 * capacity_;
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[capacity]);
        if (size_ != 0) std::memcpy(bytes.get(), bytes_.get(), size_);
        bytes_ = std::move(bytes);
        capacity_ = capacity;
    }
    bytes_[size_++] = byte;
}

void RecordMarks::AddFar(uint64_t offset) {
    if (count_ != 0 && offset <= last_) return;
    // The first mark is measured from 0. A distance of 300 is stored as 0xAC, 0x02: 44 with the
    // high bit, then 300 >> 7 = 2.
    uint64_t distance = offset - last_;
    while (distance >= 0x80) {
        Put(static_cast<uint8_t>(distance | 0x80));
        distance >>= 7;
    }
    Put(static_cast<uint8_t>(distance));
    last_ = offset;
    ++count_;
}

bool RecordMarks::Reader::Next(uint64_t* offset) {
    if (at_ >= marks_.size_) return false;
    uint64_t distance = 0;
    for (unsigned shift = 0; at_ < marks_.size_; shift += 7) {
        const uint8_t byte = marks_.bytes_[at_++];
        distance |= uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) break;
    }
    offset_ += distance;
    *offset = offset_;
    return true;
}

}  // namespace tolvane_load
