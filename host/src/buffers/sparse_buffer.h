// SPDX-License-Identifier: MIT
// A buffer of a given size that costs only what it holds. Memory is taken on first write:
// - in a flat window, when one is mapped: the offsets that a load with a non-negative
//   source start can write (a 32-bit address, plus at most 255 bytes of a record, from the
//   buffer offset on), each at its place, in 2 MiB segments that are mapped when first
//   written and backed by the kernel a page at a time. The bytes written there are recorded
//   as runs: a write at the end of the current run extends it, any other starts a new one;
//   when runs grow too many for the data they describe, a bitmap of one bit a byte takes
//   over;
// - elsewhere in 64 KiB pages, each with a bitmap of the bytes written.
// A run of the fill pattern costs no memory at all: it is kept as one range. The memory of
// the window is buffers/lazy_mapping's, its record of runs buffers/run_record's (with the
// bitmap of buffers/run_bitmap), and the pages buffers/page_store's; this unit routes each
// write and read to them and paints the fill pattern.
#ifndef TOLVANE_HOST_SPARSE_BUFFER_H
#define TOLVANE_HOST_SPARSE_BUFFER_H

#include <cstdint>  // offsets and sizes
#include <vector>   // ranges

#include "buffers/lazy_mapping.h"
#include "buffers/page_store.h"
#include "buffers/ranges.h"
#include "buffers/run_record.h"
#include "tolvane/host/results.h"

namespace tolvane::host {

// Bytes that can be handed to a writer as they are: `count` bytes at `bytes`.
struct Span {
    const uint8_t* bytes;
    uint64_t count;
};

class SparseBuffer {
public:
    static constexpr unsigned kPageBits = PageStore::kPageBits;
    static constexpr uint64_t kPageSize = PageStore::kPageSize;
    // The offsets from a window's base that a load can write: 2^32 addresses and the bytes
    // of a record that starts at the last one.
    static constexpr uint64_t kWindowSpan = (uint64_t{1} << 32) + (uint64_t{1} << 8);

    explicit SparseBuffer(uint64_t size);

    uint64_t Size() const { return size_; }

    // Places the flat window over [base, base + kWindowSpan), cut at the end of the buffer.
    // False, and every byte kept in pages, when the base lies past the end. At most once,
    // before the first write.
    bool MapWindow(uint64_t base);
    bool HasWindow() const { return windowLimit_ != 0; }

    // Declares the fill pattern that block writes may carry; a block that continues the
    // current pattern run is kept as a range instead of stored. `anchor` is the offset at
    // which pattern byte 0 lies.
    void ExpectFill(const uint8_t* pattern, uint32_t length, uint64_t anchor);
    // The declared pattern over [start, end), as a pre-fill's block writes would have put it
    // there, at no cost in time or memory. Once, after ExpectFill and before any write.
    void PaintFill(uint64_t start, uint64_t end);

    // One data byte. False past the end (or when memory runs out).
    bool StoreByte(uint64_t offset, uint8_t value) {
        if (offset >= size_) return false;
        if (StoreByteAtRunEnd(offset, value)) return true;
        if (offset - windowBase_ < windowLimit_) return StoreByteInWindow(offset, value);
        if (StoreByteOnLastPage(offset, value)) return true;
        return StoreByteOnOtherPage(offset, value);
    }
    // The common case of a load: the byte just after the one stored last, in the window.
    // A few compares and a store, no call and no saved register; false (nothing stored)
    // for any other byte.
    bool StoreByteAtRunEnd(uint64_t offset, uint8_t value) {
        const uint64_t at = offset - windowBase_;
        if (at != runEnd_ || at >= checkpoint_) return false;
        *reinterpret_cast<uint8_t*>(cursor_ + at) = value;
        runEnd_ = at + 1;
        return true;
    }
    // Whether a byte at `offset` would go on the window's current run, just after its last
    // byte.
    bool ContinuesRun(uint64_t offset) const {
        const uint64_t at = offset - windowBase_;
        return at < windowLimit_ && runEnd_ != runStart_ && at == runEnd_;
    }
    // A byte outside the window on the page last used; false (nothing stored) otherwise,
    // also past the end.
    bool StoreByteOnLastPage(uint64_t offset, uint8_t value) {
        if (offset >= size_ || (offset >> kPageBits) != lastIndex_) return false;
        lastPage_->Store(offset & (kPageSize - 1), value);
        ++pageBytes_;
        return true;
    }

    // A block of bytes. The part that lies below the end is stored; false when the block
    // runs past the end.
    bool StoreBlock(uint64_t offset, const uint8_t* data, uint64_t count);

    // Sorts and merges the record of the window's runs, so that the reads below are quick
    // also after writes out of order. Reads are right without it.
    void Settle();

    // The data bytes stored so far, each write of a byte counted (a byte written twice counts
    // twice): more than the offsets written when some were written again.
    uint64_t StoredBytes() const { return runBytes_ + pageBytes_ + (runEnd_ - runStart_); }

    // The offsets written with data (not with the fill pattern), merged, in ascending order.
    // Throws std::bad_alloc when the list does not fit in memory.
    std::vector<Range> WrittenRanges() const;

    // Whether a page could not be had for want of memory (its write was refused), and the
    // offset of the first such page.
    bool OutOfMemory() const { return outOfMemory_; }
    uint64_t OutOfMemoryAt() const { return outOfMemoryAt_; }

    // Whether [offset, offset + count), within one page, holds only zeros that no write put
    // there: no page was taken for it, no data lies there in the window, and no fill pattern
    // other than zeros covers it.
    bool HoldsOnlyZeros(uint64_t offset, uint64_t count) const;
    // How far from `offset` on, up to `limit`, the bytes are zeros that no write put there:
    // the first offset that may hold anything else (a page taken, data in the window, a
    // fill pattern other than zeros), `limit` when none does before it, `offset` itself
    // when that one may. However long the stretch, it costs a few look-ups.
    uint64_t ZerosEnd(uint64_t offset, uint64_t limit) const;

    // Moves the window's segments that hold [offset, offset + count) next to each other in
    // memory, so that data that runs across them lies in one stretch (for View). After the
    // writes; the pages change place, not their bytes. False, with the segments as they were
    // or partly moved (reads stay right), when a segment there is not mapped or the system
    // refuses.
    bool JoinSegments(uint64_t offset, uint64_t count);

    // Copies [offset, offset + count) out: stored bytes, the fill pattern where it was
    // written, 00 elsewhere. `count` is at most kPageSize and the range lies within one page.
    void Read(uint64_t offset, uint8_t* out, uint64_t count) const;
    // The same for any range of the buffer, a page at a time.
    void ReadRange(uint64_t offset, uint8_t* out, uint64_t count) const;

    // The bytes from `offset` on, at most `count` of them (`count` > 0, the range inside the
    // buffer), for a writer that takes them piece by piece: where data lies in the window
    // without a gap for a page or more, the window's own memory; else what Read gives, in
    // `scratch` (kPageSize bytes), up to the next page boundary. With a null `scratch`, no
    // bytes (count 0) where they would have to be copied.
    Span View(uint64_t offset, uint64_t count, uint8_t* scratch) const;

private:
    using Page = PageStore::Page;

    // The window's segments: 2 MiB. Mapping the whole window at once would cost nothing
    // here but seconds a process under a memory checker that tracks origins; so a segment is
    // mapped when it is first written, and a file at 0x08000000 and 0xFFFF0000 maps two. The
    // fast path stores up to the end of the segment of the run (its checkpoint). From a run
    // of 16 MiB on, a new segment's pages are all filled in at once, in one call instead of
    // 512 page faults: a run that long fills its segments, all but the last. (Huge pages,
    // tried too, took longer to fill where a virtual machine gives free memory back to its
    // host.)
    static constexpr unsigned kSegmentBits = 21;
    static constexpr uint64_t kSegmentSize = uint64_t{1} << kSegmentBits;
    static constexpr uint64_t kPopulateAfter = uint64_t{16} << 20;

    [[gnu::noinline]] bool StoreByteInWindow(uint64_t offset, uint8_t value);
    [[gnu::noinline]] bool StoreByteOnOtherPage(uint64_t offset, uint8_t value);
    Page* PageFor(uint64_t index);  // null when out of memory
    Page* NoteOutOfMemory(uint64_t index);
    void NoteOutOfMemoryAt(uint64_t offset);
    bool StorePagesBlock(uint64_t offset, const uint8_t* data, uint64_t count, bool fill);
    bool ContinuesFill(uint64_t offset, const uint8_t* data, uint64_t count) const;
    void PaintBackground(uint64_t offset, uint8_t* out, uint64_t count) const;
    uint64_t PhaseAt(uint64_t offset) const;  // pattern byte index at an offset
    bool BackgroundIsZero(uint64_t offset, uint64_t count) const;
    void ReadPages(uint64_t offset, uint8_t* out, uint64_t count) const;
    void ReadWindow(uint64_t at, uint8_t* out, uint64_t count) const;

    // The current run and the window's record of written bytes; offsets from the window's
    // base. These return false only when memory for the record runs out (noted, like a page).
    bool EndRun();
    void RunMoved();  // sets the checkpoint after the current run moved
    bool EraseWindowData(uint64_t start, uint64_t end);
    // The window's memory from window offset `at` to the end of its segment: null when not
    // mapped; MapSegments maps every segment of [from, to) (false, noted, without memory).
    uint8_t* WindowBytes(uint64_t at) const;
    bool MapSegments(uint64_t from, uint64_t to, bool populate);
    void CopyIn(uint64_t at, const uint8_t* data, uint64_t count);
    void CopyOut(uint64_t at, uint8_t* out, uint64_t count) const;
    // One past the data that starts at `at` (at itself when `at` holds no data), looked at
    // up to `limit`.
    uint64_t DataEnd(uint64_t at, uint64_t limit) const;
    // The first data offset from `at` on, or `limit` when there is none before it.
    uint64_t NextData(uint64_t at, uint64_t limit) const;
    std::vector<Range> WindowRanges() const;

    uint64_t size_;
    PageStore pages_;
    uint64_t lastIndex_ = UINT64_MAX;  // never a page index: offsets are below 2^64
    Page* lastPage_ = nullptr;
    bool outOfMemory_ = false;
    uint64_t outOfMemoryAt_ = 0;

    std::vector<LazyMapping> segments_;  // the window's, mapped on first write
    uint64_t windowBase_ = 0;
    uint64_t windowLimit_ = 0;  // bytes of the window inside the buffer; 0: no window
    uint64_t runStart_ = 0;     // the current run, [runStart_, runEnd_), not yet in runs_
    uint64_t runEnd_ = 0;
    uint64_t checkpoint_ = 0;   // the fast path stores below it: the end of runEnd_'s segment
    uintptr_t cursor_ = 0;      // the address of window offset 0 as that segment places it
    RunRecord runs_;            // the finished runs
    uint64_t runBytes_ = 0;     // bytes of the finished runs, counted again where they overlap
    uint64_t pageBytes_ = 0;    // data bytes stored in pages, the same way

    uint8_t pattern_[4] = {};
    uint32_t patternLength_ = 0;
    uint64_t anchor_ = 0;
    uint64_t fillStart_ = 0;
    uint64_t fillEnd_ = 0;
    std::vector<uint8_t> patternBlock_;  // pattern from phase 0, kPageSize + 4 bytes
};

}  // namespace tolvane::host

#endif
