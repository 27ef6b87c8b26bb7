// SPDX-License-Identifier: MIT
#include "buffers/sparse_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tolvane::host {

// --- the buffer -----------------------------------------------------------------------

SparseBuffer::SparseBuffer(uint64_t size) : size_(size) {}

bool SparseBuffer::MapWindow(uint64_t base) {
    if (HasWindow() || base >= size_) return false;
    // The table of segments grows as they are mapped: its 2049 entries, set up now, would
    // cost eight pages of zeros for a file that writes one segment.
    windowBase_ = base;
    windowLimit_ = std::min(kWindowSpan, size_ - base);
    runs_.SetSpan(windowLimit_);
    RunMoved();
    return true;
}

uint8_t* SparseBuffer::WindowBytes(uint64_t at) const {
    const std::size_t segment = static_cast<std::size_t>(at >> kSegmentBits);
    if (segment >= segments_.size() || segments_[segment].Address() == nullptr) return nullptr;
    return static_cast<uint8_t*>(segments_[segment].Address()) + (at & (kSegmentSize - 1));
}

bool SparseBuffer::MapSegments(uint64_t from, uint64_t to, bool populate) {
    const std::size_t needed = static_cast<std::size_t>(((to - 1) >> kSegmentBits) + 1);
    if (segments_.size() < needed) {
        try {
            segments_.resize(needed);
        } catch (const std::bad_alloc&) {
            NoteOutOfMemoryAt(windowBase_ + from);
            return false;
        }
    }
    for (uint64_t at = from & ~(kSegmentSize - 1); at < to; at += kSegmentSize) {
        LazyMapping& segment = segments_[static_cast<std::size_t>(at >> kSegmentBits)];
        if (segment.Address() != nullptr) continue;
        if (!segment.Map(kSegmentSize)) {
            NoteOutOfMemoryAt(windowBase_ + std::max(at, from));
            return false;
        }
#ifdef MADV_POPULATE_WRITE
        if (populate) madvise(segment.Address(), kSegmentSize, MADV_POPULATE_WRITE);
#endif
    }
    return true;
}

void SparseBuffer::CopyIn(uint64_t at, const uint8_t* data, uint64_t count) {
    while (count > 0) {
        const uint64_t step = std::min(count, kSegmentSize - (at & (kSegmentSize - 1)));
        std::memcpy(WindowBytes(at), data, step);
        at += step;
        data += step;
        count -= step;
    }
}

void SparseBuffer::CopyOut(uint64_t at, uint8_t* out, uint64_t count) const {
    while (count > 0) {
        const uint64_t step = std::min(count, kSegmentSize - (at & (kSegmentSize - 1)));
        std::memcpy(out, WindowBytes(at), step);
        at += step;
        out += step;
        count -= step;
    }
}

void SparseBuffer::ExpectFill(const uint8_t* pattern, uint32_t length, uint64_t anchor) {
    patternLength_ = length;
    std::memcpy(pattern_, pattern, length);
    anchor_ = anchor;
    patternBlock_.resize(kPageSize + 4);
    for (std::size_t i = 0; i < patternBlock_.size(); ++i) patternBlock_[i] = pattern_[i % length];
}

void SparseBuffer::PaintFill(uint64_t start, uint64_t end) {
    fillStart_ = std::min(start, size_);
    fillEnd_ = std::max(fillStart_, std::min(end, size_));
}

uint64_t SparseBuffer::PhaseAt(uint64_t offset) const {
    if (offset >= anchor_) return (offset - anchor_) % patternLength_;
    return (patternLength_ - (anchor_ - offset) % patternLength_) % patternLength_;
}

SparseBuffer::Page* SparseBuffer::PageFor(uint64_t index) {
    if (Page* const found = pages_.Find(index)) return found;
    // Out of memory: the write is refused, and noted, never an exception into the module.
    Page* const page = pages_.Add(index);
    if (page == nullptr) return NoteOutOfMemory(index);
    PaintBackground(index << kPageBits, page->bytes, kPageSize);
    return page;
}

SparseBuffer::Page* SparseBuffer::NoteOutOfMemory(uint64_t index) {
    NoteOutOfMemoryAt(index << kPageBits);
    return nullptr;
}

void SparseBuffer::NoteOutOfMemoryAt(uint64_t offset) {
    if (!outOfMemory_) outOfMemoryAt_ = offset;
    outOfMemory_ = true;
}

bool SparseBuffer::StoreByteInWindow(uint64_t offset, uint8_t value) {
    const uint64_t at = offset - windowBase_;
    const bool extends = at == runEnd_;
    if (!MapSegments(at, at + 1, extends && runEnd_ - runStart_ >= kPopulateAfter)) return false;
    if (!extends) {
        if (!EndRun()) return false;
        runStart_ = at;
    }
    *WindowBytes(at) = value;
    runEnd_ = at + 1;
    RunMoved();
    return true;
}

void SparseBuffer::RunMoved() {
    // Until the segment of the run's end is mapped, its next byte takes the slow path.
    checkpoint_ = runEnd_;
    const std::size_t segment = static_cast<std::size_t>(runEnd_ >> kSegmentBits);
    if (segment >= segments_.size() || segments_[segment].Address() == nullptr) return;
    checkpoint_ = std::min(windowLimit_, (uint64_t{segment} + 1) << kSegmentBits);
    // Unsigned arithmetic, which wraps: cursor_ + at is the byte's address for every `at`
    // in the segment.
    cursor_ = reinterpret_cast<uintptr_t>(segments_[segment].Address()) -
              static_cast<uintptr_t>(uint64_t{segment} << kSegmentBits);
}

bool SparseBuffer::StoreByteOnOtherPage(uint64_t offset, uint8_t value) {
    const uint64_t index = offset >> kPageBits;
    Page* const page = PageFor(index);
    if (page == nullptr) return false;  // out of memory: a refused write, not a crash
    // A page that the window cuts into is never the last page: the fast path would store
    // the window's bytes there.
    const uint64_t first = index << kPageBits;
    const bool overlaps = HasWindow() && first < windowBase_ + windowLimit_ &&
                          (windowBase_ <= first || windowBase_ - first < kPageSize);
    lastIndex_ = overlaps ? UINT64_MAX : index;
    lastPage_ = overlaps ? nullptr : page;
    page->Store(offset & (kPageSize - 1), value);
    ++pageBytes_;
    return true;
}

bool SparseBuffer::ContinuesFill(uint64_t offset, const uint8_t* data, uint64_t count) const {
    if (patternLength_ == 0 || (fillEnd_ != fillStart_ && offset != fillEnd_)) return false;
    for (uint64_t done = 0; done < count;) {
        const uint64_t step = std::min(count - done, kPageSize);
        const uint64_t phase = PhaseAt(offset + done);
        if (std::memcmp(data + done, patternBlock_.data() + phase, step) != 0) return false;
        done += step;
    }
    return true;
}

void SparseBuffer::PaintBackground(uint64_t offset, uint8_t* out, uint64_t count) const {
    std::memset(out, 0, count);
    const uint64_t from = std::max(offset, fillStart_);
    const uint64_t to = std::min(offset + count, fillEnd_);
    for (uint64_t at = from; at < to;) {
        const uint64_t step = std::min(to - at, kPageSize);
        std::memcpy(out + (at - offset), patternBlock_.data() + PhaseAt(at),
                    step);
        at += step;
    }
}

bool SparseBuffer::StoreBlock(uint64_t offset, const uint8_t* data, uint64_t count) {
    const uint64_t fits = offset >= size_ ? 0 : std::min(count, size_ - offset);
    if (fits == 0) return count == 0;
    const bool fill = ContinuesFill(offset, data, fits);
    if (fill) {
        if (fillEnd_ == fillStart_) fillStart_ = offset;
        fillEnd_ = offset + fits;
    }
    // The parts below, inside and above the window.
    const uint64_t end = offset + fits;
    const uint64_t windowEnd = windowBase_ + windowLimit_;
    const uint64_t inFrom = HasWindow() ? std::min(std::max(offset, windowBase_), end) : end;
    const uint64_t inTo = HasWindow() ? std::max(std::min(end, windowEnd), inFrom) : end;
    if (!StorePagesBlock(offset, data, inFrom - offset, fill)) return false;
    if (inTo > inFrom) {
        const uint64_t at = inFrom - windowBase_;
        const uint64_t n = inTo - inFrom;
        if (fill) {
            // The pattern is the background there: the bytes it covers are no data now.
            if (!EraseWindowData(at, at + n)) return false;
        } else {
            const bool extends = at == runEnd_;
            const uint64_t run = extends ? runEnd_ - runStart_ + n : n;
            if (!MapSegments(at, at + n, run >= kPopulateAfter)) return false;
            if (!extends) {
                if (!EndRun()) return false;
                runStart_ = at;
            }
            CopyIn(at, data + (inFrom - offset), n);
            runEnd_ = at + n;
            RunMoved();
        }
    }
    if (!StorePagesBlock(inTo, data + (inTo - offset), end - inTo, fill)) return false;
    return fits == count;
}

bool SparseBuffer::StorePagesBlock(uint64_t offset, const uint8_t* data, uint64_t count, bool fill) {
    // Pages already taken in the range get the bytes too; for the fill pattern no new page
    // is taken, and the bytes it covers no longer count as data.
    for (uint64_t at = offset; at < offset + count;) {
        const uint64_t index = at >> kPageBits;
        const uint64_t inPage = at & (kPageSize - 1);
        const uint64_t step = std::min(offset + count - at, kPageSize - inPage);
        Page* const page = fill ? pages_.Find(index) : PageFor(index);
        if (page == nullptr && !fill) return false;
        if (page != nullptr) page->Put(inPage, data + (at - offset), step, fill);
        if (!fill) pageBytes_ += step;
        at += step;
    }
    return true;
}

// --- the window's record of written bytes ---------------------------------------------

bool SparseBuffer::EndRun() {
    if (runEnd_ > runStart_ && !runs_.Push(runStart_, runEnd_)) {
        NoteOutOfMemoryAt(windowBase_ + runStart_);
        return false;
    }
    runBytes_ += runEnd_ - runStart_;
    runStart_ = runEnd_;  // empty; a write at its end still extends the run just pushed
    return true;
}

void SparseBuffer::Settle() {
    // Sorting needs no memory; a run that finds none goes to the bitmap or is noted.
    EndRun();
    runs_.Normalize();
}

bool SparseBuffer::EraseWindowData(uint64_t start, uint64_t end) {
    // A pre-fill comes before any data: a kilobyte at a time over gigabytes, nothing to do.
    if (runEnd_ == runStart_ && runs_.Empty()) return true;
    if (!EndRun()) return false;
    runStart_ = runEnd_ = end;
    RunMoved();
    if (runs_.Erase(start, end)) return true;
    NoteOutOfMemoryAt(windowBase_ + start);
    return false;
}

uint64_t SparseBuffer::DataEnd(uint64_t at, uint64_t limit) const {
    uint64_t reached = at;
    for (;;) {
        uint64_t next = reached;
        if (runStart_ <= next && next < runEnd_) next = runEnd_;
        next = std::min(runs_.Reach(next, limit), limit);
        if (next == reached) return reached;
        reached = next;
    }
}

uint64_t SparseBuffer::NextData(uint64_t at, uint64_t limit) const {
    uint64_t best = limit;
    if (runEnd_ > runStart_ && runEnd_ > at) best = std::min(best, std::max(runStart_, at));
    return std::min(runs_.Next(at, best), limit);
}

std::vector<Range> SparseBuffer::WindowRanges() const {
    std::vector<Range> ranges;
    if (runs_.Bitmapped()) {
        for (uint64_t at = NextData(0, windowLimit_); at < windowLimit_;) {
            const uint64_t end = DataEnd(at, windowLimit_);
            ranges.push_back({at, end});
            at = NextData(end, windowLimit_);
        }
        return ranges;
    }
    ranges = runs_.Runs();
    if (runEnd_ > runStart_) ranges.push_back({runStart_, runEnd_});
    SortAndMergeRanges(&ranges);
    return ranges;
}

// --- reads ----------------------------------------------------------------------------

void SparseBuffer::ReadRange(uint64_t offset, uint8_t* out, uint64_t count) const {
    for (uint64_t at = offset, end = offset + count; at < end;) {
        const uint64_t part = std::min(end, (at | (kPageSize - 1)) + 1) - at;
        Read(at, out, part);
        out += part;
        at += part;
    }
}

void SparseBuffer::ReadPages(uint64_t offset, uint8_t* out, uint64_t count) const {
    const Page* const page = pages_.Find(offset >> kPageBits);
    if (page == nullptr)
        PaintBackground(offset, out, count);
    else
        std::memcpy(out, page->bytes + (offset & (kPageSize - 1)), count);
}

void SparseBuffer::ReadWindow(uint64_t at, uint8_t* out, uint64_t count) const {
    const uint64_t limit = at + count;
    if (DataEnd(at, limit) == limit) return CopyOut(at, out, count);  // all of it data
    PaintBackground(windowBase_ + at, out, count);
    for (uint64_t from = NextData(at, limit); from < limit;) {
        const uint64_t to = DataEnd(from, limit);
        CopyOut(from, out + (from - at), to - from);
        from = NextData(to, limit);
    }
}

bool SparseBuffer::BackgroundIsZero(uint64_t offset, uint64_t count) const {
    if (offset >= fillEnd_ || offset + count <= fillStart_) return true;
    for (uint32_t i = 0; i < patternLength_; ++i)
        if (pattern_[i] != 0) return false;
    return true;
}

bool SparseBuffer::HoldsOnlyZeros(uint64_t offset, uint64_t count) const {
    if (!BackgroundIsZero(offset, count)) return false;
    const uint64_t end = offset + count;
    const uint64_t inFrom = HasWindow() ? std::min(std::max(offset, windowBase_), end) : end;
    const uint64_t inTo = HasWindow() ? std::max(std::min(end, windowBase_ + windowLimit_), inFrom) : end;
    // Outside the window: no page taken; inside: no data recorded.
    if ((inFrom > offset || end > inTo) && pages_.Find(offset >> kPageBits) != nullptr) return false;
    if (inTo > inFrom) {
        const uint64_t at = inFrom - windowBase_;
        if (NextData(at, at + (inTo - inFrom)) != at + (inTo - inFrom)) return false;
    }
    return true;
}

uint64_t SparseBuffer::ZerosEnd(uint64_t offset, uint64_t limit) const {
    if (offset >= limit) return offset;
    uint64_t end = limit;
    // A pattern other than zeros over [fillStart_, fillEnd_).
    if (!BackgroundIsZero(offset, end - offset)) {
        if (offset >= fillStart_) return offset;
        end = fillStart_;
    }
    // Outside the window: up to the next page taken (one that reaches into the window stops
    // the stretch too, early but never wrongly).
    const uint64_t page = pages_.NextTaken(offset >> kPageBits);
    if (page != UINT64_MAX) end = std::min(end, std::max(offset, page << kPageBits));
    // Inside: up to the next data.
    if (HasWindow()) {
        const uint64_t from = std::max(offset, windowBase_);
        const uint64_t to = std::min(end, windowBase_ + windowLimit_);
        if (from < to) {
            const uint64_t next = windowBase_ + NextData(from - windowBase_, to - windowBase_);
            if (next < to) end = next;
        }
    }
    return end;
}

void SparseBuffer::Read(uint64_t offset, uint8_t* out, uint64_t count) const {
    if (!HasWindow()) return ReadPages(offset, out, count);
    const uint64_t end = offset + count;
    const uint64_t inFrom = std::min(std::max(offset, windowBase_), end);
    const uint64_t inTo = std::max(std::min(end, windowBase_ + windowLimit_), inFrom);
    if (inFrom > offset) ReadPages(offset, out, inFrom - offset);
    if (inTo > inFrom) ReadWindow(inFrom - windowBase_, out + (inFrom - offset), inTo - inFrom);
    if (end > inTo) ReadPages(inTo, out + (inTo - offset), end - inTo);
}

bool SparseBuffer::JoinSegments(uint64_t offset, uint64_t count) {
    if (!HasWindow() || count == 0 || offset - windowBase_ >= windowLimit_) return false;
    const uint64_t at = offset - windowBase_;
    const uint64_t end = std::min(windowLimit_, at + count);
    const std::size_t first = static_cast<std::size_t>(at >> kSegmentBits);
    const std::size_t last = static_cast<std::size_t>((end - 1) >> kSegmentBits);
    if (last >= segments_.size()) return false;
    bool joined = true;
    for (std::size_t k = first; k <= last; ++k) {
        if (segments_[k].Address() == nullptr) return false;
        joined = joined && (k == first || static_cast<uint8_t*>(segments_[k].Address()) ==
                                              static_cast<uint8_t*>(segments_[k - 1].Address()) + kSegmentSize);
    }
    if (joined || first == last) return true;
    // A reservation of the whole stretch that the segments are moved into; what they do not
    // fill is let go.
    LazyMapping room;
    const uint64_t length = uint64_t{last - first + 1} << kSegmentBits;
    if (!room.Map(length, kSegmentSize)) return false;
    uint8_t* const base = static_cast<uint8_t*>(room.Release());
    for (std::size_t k = first; k <= last; ++k) {
        if (!segments_[k].MoveTo(base + (uint64_t{k - first} << kSegmentBits))) {
            // The rest of the reservation is the kernel's again; the moved ones stay moved.
            for (std::size_t rest = k; rest <= last; ++rest)
                munmap(base + (uint64_t{rest - first} << kSegmentBits), kSegmentSize);
            RunMoved();
            return false;
        }
    }
    RunMoved();  // the fast path's address of the current segment
    return true;
}

Span SparseBuffer::View(uint64_t offset, uint64_t count, uint8_t* scratch) const {
    if (HasWindow() && offset - windowBase_ < windowLimit_) {
        // Data lies in memory without a break only up to the end of its segment.
        const uint64_t at = offset - windowBase_;
        const uint64_t segmentEnd = (at | (kSegmentSize - 1)) + 1;
        const uint64_t limit = std::min({windowLimit_, at + count, segmentEnd});
        const uint64_t direct = DataEnd(at, limit) - at;
        if (direct >= kPageSize || direct == count) return {WindowBytes(at), direct};
    }
    if (scratch == nullptr) return {nullptr, 0};
    const uint64_t pageEnd = (offset | (kPageSize - 1)) + 1;
    const uint64_t n = std::min(count, pageEnd - offset);
    Read(offset, scratch, n);
    return {scratch, n};
}

std::vector<Range> SparseBuffer::WrittenRanges() const {
    std::vector<Range> pages = pages_.WrittenRanges();
    if (!HasWindow()) return pages;
    std::vector<Range> window = WindowRanges();
    for (Range& range : window) {
        range.start += windowBase_;
        range.end += windowBase_;
    }
    // The window and the pages hold different offsets: merge two sorted lists, joining
    // ranges that touch at the window's edges.
    std::vector<Range> ranges;
    ranges.reserve(pages.size() + window.size());
    std::merge(pages.begin(), pages.end(), window.begin(), window.end(), std::back_inserter(ranges),
               [](const Range& a, const Range& b) { return a.start < b.start; });
    MergeSortedRanges(&ranges);
    return ranges;
}

}  // namespace tolvane::host
