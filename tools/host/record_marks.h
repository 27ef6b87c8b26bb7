// The offsets of a load's record marks, in the order the module met them, kept in about one
// byte a record (the distances between marks, seven bits a byte), so that the facts of a
// file can be read again after its load without a second search for records.
#ifndef TOLVANE_HOST_RECORD_MARKS_H
#define TOLVANE_HOST_RECORD_MARKS_H

#include <cstddef>  // sizes
#include <cstdint>  // offsets
#include <vector>   // the encoded distances

namespace tolvane_load {

class RecordMarks {
public:
    // Adds a mark; an offset not above the last one is no new mark and is left out.
    void Add(uint64_t offset) {
        if (count_ != 0 && offset <= last_) return;
        uint64_t distance = offset - last_;
        while (distance >= 0x80) {
            bytes_.push_back(static_cast<uint8_t>(distance | 0x80));
            distance >>= 7;
        }
        bytes_.push_back(static_cast<uint8_t>(distance));
        last_ = offset;
        ++count_;
    }

    uint64_t Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    // The last mark; 0 when there is none.
    uint64_t Last() const { return last_; }
    std::size_t MemoryBytes() const { return bytes_.capacity(); }

    // Reads the marks in ascending order: while (reader.Next(&offset)) ...
    class Reader {
    public:
        explicit Reader(const RecordMarks& marks) : marks_(marks) {}
        bool Next(uint64_t* offset);

    private:
        const RecordMarks& marks_;
        std::size_t at_ = 0;
        uint64_t offset_ = 0;
    };

private:
    std::vector<uint8_t> bytes_;
    uint64_t last_ = 0;
    uint64_t count_ = 0;
};

}  // namespace tolvane_load

#endif
