// A buffer of a given size whose memory is taken in 64 KiB pages on first write, so that a
// file at 0x08000000 or 0xFFFF0000 costs only what it holds. A run of the fill pattern costs
// no pages at all: it is kept as one range.
#ifndef TOLVANE_HOST_SPARSE_BUFFER_H
#define TOLVANE_HOST_SPARSE_BUFFER_H

#include <cstdint>        // offsets and sizes
#include <memory>         // page ownership
#include <unordered_map>  // page table
#include <vector>         // ranges

namespace tolvane_load {

// A run of offsets [start, end).
struct Range {
    uint64_t start;
    uint64_t end;
};

class SparseBuffer {
public:
    static constexpr unsigned kPageBits = 16;
    static constexpr uint64_t kPageSize = uint64_t{1} << kPageBits;

    explicit SparseBuffer(uint64_t size);

    uint64_t Size() const { return size_; }

    // Declares the fill pattern that block writes may carry; a block that continues the
    // current pattern run is kept as a range instead of stored. `anchor` is the offset at
    // which pattern byte 0 lies.
    void ExpectFill(const uint8_t* pattern, uint32_t length, uint64_t anchor);

    // One data byte: a bounds check and a store on the page last used. False past the end.
    bool StoreByte(uint64_t offset, uint8_t value) {
        if (offset >= size_) return false;
        if (StoreByteOnLastPage(offset, value)) return true;
        return StoreByteOnOtherPage(offset, value);
    }
    // The same when the byte lies on the page last used; false (nothing stored) otherwise,
    // also past the end.
    bool StoreByteOnLastPage(uint64_t offset, uint8_t value) {
        if (offset >= size_ || (offset >> kPageBits) != lastIndex_) return false;
        Page* const page = lastPage_;
        const uint64_t inPage = offset & (kPageSize - 1);
        page->bytes[inPage] = value;
        page->written[inPage >> 6] |= uint64_t{1} << (inPage & 63);
        return true;
    }

    // A block of bytes. The part that lies below the end is stored; false when the block
    // runs past the end.
    bool StoreBlock(uint64_t offset, const uint8_t* data, uint64_t count);

    // The offsets written with data (not with the fill pattern), merged, in ascending order.
    // Throws std::bad_alloc when the list does not fit in memory.
    std::vector<Range> WrittenRanges() const;

    // Whether a page could not be had for want of memory (its write was refused), and the
    // offset of the first such page.
    bool OutOfMemory() const { return outOfMemory_; }
    uint64_t OutOfMemoryAt() const { return outOfMemoryAt_; }

    // Whether [offset, offset + count), within one page, holds only zeros that no write put
    // there: no page was taken for it and no fill pattern other than zeros covers it.
    bool HoldsOnlyZeros(uint64_t offset, uint64_t count) const;

    // Copies [offset, offset + count) out: stored bytes, the fill pattern where it was
    // written, 00 elsewhere. `count` is at most kPageSize and the range lies within one page.
    void Read(uint64_t offset, uint8_t* out, uint64_t count) const;

private:
    struct Page {
        uint8_t bytes[kPageSize];
        uint64_t written[kPageSize / 64];  // one bit per byte stored with data
    };

    bool StoreByteOnOtherPage(uint64_t offset, uint8_t value);
    Page* PageFor(uint64_t index);  // null when out of memory
    Page* NoteOutOfMemory(uint64_t index);
    bool ContinuesFill(uint64_t offset, const uint8_t* data, uint64_t count) const;
    void PaintBackground(uint64_t offset, uint8_t* out, uint64_t count) const;
    uint64_t PhaseAt(uint64_t offset) const;  // pattern byte index at an offset

    uint64_t size_;
    std::unordered_map<uint64_t, std::unique_ptr<Page>> pages_;
    uint64_t lastIndex_ = UINT64_MAX;  // never a page index: offsets are below 2^64
    Page* lastPage_ = nullptr;
    bool outOfMemory_ = false;
    uint64_t outOfMemoryAt_ = 0;

    uint8_t pattern_[4] = {};
    uint32_t patternLength_ = 0;
    uint64_t anchor_ = 0;
    uint64_t fillStart_ = 0;
    uint64_t fillEnd_ = 0;
    std::vector<uint8_t> patternBlock_;  // pattern from phase 0, kPageSize + 4 bytes
};

}  // namespace tolvane_load

#endif
