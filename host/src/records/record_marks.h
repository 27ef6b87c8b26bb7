// SPDX-License-Identifier: MIT
// The offsets of a load's record marks, in the order the module met them, kept in about one
// byte a record (the distances between marks, seven bits a byte), so that the facts of a
// file can be read again after its load without a second search for records.
#ifndef TOLVANE_HOST_RECORD_MARKS_H
#define TOLVANE_HOST_RECORD_MARKS_H

#include <cstddef>  // sizes
#include <cstdint>  // offsets
#include <memory>   // the encoded distances
#include <vector>   // their blocks

namespace tolvane::host {

class RecordMarks {
public:
    // Adds a mark; an offset not above the last one is no new mark and is left out. Throws
    // std::bad_alloc when memory runs out, and then keeps the marks as they were.
    void Add(uint64_t offset) {
        if (!TryAdd(offset)) AddFar(offset);
    }
    // The common case, once per record: a mark up to 127 characters after the last one
    // (a record of up to 61 data bytes with its line end) while there is room. False when
    // nothing was added: Add does the rest.
    bool TryAdd(uint64_t offset) {
        const uint64_t distance = offset - last_;
        if (distance - 1 >= 0x7F || end_ == limit_) return false;
        *end_++ = static_cast<uint8_t>(distance);
        last_ = offset;
        ++count_;
        return true;
    }

    // Gives back the room of the last block beyond the marks in it, for marks kept long after
    // their load: a small file's few marks would hold a block of 4 KiB each. Marks added
    // later take a new block. Keeps the block as it was when memory runs out.
    void ShrinkToFit() noexcept;

    uint64_t Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    // The last mark; 0 when there is none.
    uint64_t Last() const { return last_; }

    // Reads the marks in ascending order: while (reader.Next(&offset)) ...
    class Reader {
    public:
        explicit Reader(const RecordMarks& marks) : marks_(marks) {}
        bool Next(uint64_t* offset);

    private:
        bool NextByte(uint8_t* byte);

        const RecordMarks& marks_;
        std::size_t block_ = 0;
        std::size_t at_ = 0;
        uint64_t offset_ = 0;
    };

private:
    // Blocks that are never moved once filled: no copy as the marks grow, and memory in use
    // only for what they hold. They double from 4 KiB to 64 KiB: a small file's marks then
    // fit where the heap has room, without growing it for a block mostly unused.
    static constexpr std::size_t kFirstBlock = std::size_t{4} << 10;
    static constexpr std::size_t kBlock = std::size_t{64} << 10;
    static constexpr std::size_t BlockSize(std::size_t index) {
        return index >= 4 ? kBlock : kFirstBlock << index;
    }

    void AddFar(uint64_t offset);
    void Put(uint8_t byte);
    // The bytes used of block `index`.
    std::size_t Used(std::size_t index) const {
        return index + 1 < blocks_.size() ? blocks_[index].size
                                          : static_cast<std::size_t>(end_ - blocks_[index].bytes.get());
    }

    struct Block {
        std::unique_ptr<uint8_t[]> bytes;
        std::size_t size;  // what it holds when full
    };
    std::vector<Block> blocks_;
    uint8_t* end_ = nullptr;    // the next free byte of the last block
    uint8_t* limit_ = nullptr;  // the end of the last block
    uint64_t last_ = 0;
    uint64_t count_ = 0;
};

}  // namespace tolvane::host

#endif
