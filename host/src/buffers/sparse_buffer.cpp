// SPDX-License-Identifier: MIT
#include "buffers/sparse_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tolvane::host {

namespace {

constexpr uint64_t kAllBits = UINT64_MAX;

// Bits [from, to) of a 64-bit word, 0 <= from < to <= 64.
uint64_t BitsBetween(unsigned from, unsigned to) {
    const uint64_t upper = to == 64 ? kAllBits : (uint64_t{1} << to) - 1;
    return upper & (kAllBits << from);
}

}  // namespace

// --- the buffer -----------------------------------------------------------------------

SparseBuffer::SparseBuffer(uint64_t size) : size_(size) {}

bool SparseBuffer::MapWindow(uint64_t base) {
    if (HasWindow() || base >= size_) return false;
    // The table of segments grows as they are mapped: its 2049 entries, set up now, would
    // cost eight pages of zeros for a file that writes one segment.
    windowBase_ = base;
    windowLimit_ = std::min(kWindowSpan, size_ - base);
    RunMoved();
    return true;
}

uint8_t* SparseBuffer::WindowBytes(uint64_t at) const {
    const std::size_t segment = static_cast<std::size_t>(at >> kSegmentBits);
    if (segment >= segments_.size() || segments_[segment].Address() == nullptr) return nullptr;
    return static_cast<uint8_t*>(segments_[segment].Address()) + (at & (kSegmentSize - 1));
}

bool SparseBuffer::MapSegments(uint64_t from, uint64_t to, bool huge) {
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
        if (!segment.Map(kSegmentSize, huge ? kSegmentSize : 0)) {
            NoteOutOfMemoryAt(windowBase_ + std::max(at, from));
            return false;
        }
        if (huge) madvise(segment.Address(), kSegmentSize, MADV_HUGEPAGE);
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
    auto found = pages_.find(index);
    if (found != pages_.end()) return found->second.get();
    // Out of memory: the write is refused, and noted, never an exception into the module.
    std::unique_ptr<Page> page(new (std::nothrow) Page);
    if (!page) return NoteOutOfMemory(index);
    PaintBackground(index << kPageBits, page->bytes, kPageSize);
    std::memset(page->written, 0, sizeof(page->written));
    Page* const raw = page.get();
    try {
        pages_.emplace(index, std::move(page));
    } catch (const std::bad_alloc&) {
        return NoteOutOfMemory(index);
    }
    return raw;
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
    if (!MapSegments(at, at + 1, extends && runEnd_ - runStart_ >= kHugeAfter)) return false;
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
    const uint64_t inPage = offset & (kPageSize - 1);
    page->bytes[inPage] = value;
    page->written[inPage >> 6] |= uint64_t{1} << (inPage & 63);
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
            if (!MapSegments(at, at + n, run >= kHugeAfter)) return false;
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
        Page* page = nullptr;
        if (fill) {
            auto found = pages_.find(index);
            if (found != pages_.end()) page = found->second.get();
        } else {
            page = PageFor(index);
            if (page == nullptr) return false;
        }
        if (page != nullptr) {
            std::memcpy(page->bytes + inPage, data + (at - offset), step);
            for (uint64_t bit = inPage; bit < inPage + step; ++bit) {
                const uint64_t mask = uint64_t{1} << (bit & 63);
                if (fill)
                    page->written[bit >> 6] &= ~mask;
                else
                    page->written[bit >> 6] |= mask;
            }
        }
        at += step;
    }
    return true;
}

// --- the window's record of written bytes ---------------------------------------------

bool SparseBuffer::EndRun() {
    if (runEnd_ > runStart_ && !PushRun(runStart_, runEnd_)) return false;
    runStart_ = runEnd_;  // empty; a write at its end still extends the run just pushed
    return true;
}

bool SparseBuffer::PushRun(uint64_t start, uint64_t end) {
    if (bitmapped_) {
        if (MarkBits(start, end, true)) return true;
        NoteOutOfMemoryAt(windowBase_ + start);
        return false;
    }
    try {
        if (runs_.empty() || (runsSorted_ && start > runs_.back().end)) {
            runs_.push_back({start, end});
        } else if (runsSorted_ && start >= runs_.back().start) {
            runs_.back().end = std::max(runs_.back().end, end);  // touches or overlaps the last
        } else {
            runs_.push_back({start, end});
            runsSorted_ = false;
        }
    } catch (const std::bad_alloc&) {
        // No room for one more run: the bitmap takes the record over, or the write that
        // ends this run is refused and the shortage noted.
        if (!UseBitmap() || !MarkBits(start, end, true)) {
            NoteOutOfMemoryAt(windowBase_ + start);
            return false;
        }
        return true;
    }
    runBytes_ += end - start;
    if (runs_.size() < runLimit_) return true;
    NormalizeRuns();
    // Kept as runs while they stay few for the bytes they hold (a bitmap costs one byte in
    // eight), or the bitmap cannot be had.
    const bool many = runs_.size() >= runLimit_ / 2 && runs_.size() > runBytes_ / 256;
    if (!many || !UseBitmap()) runLimit_ = std::max(runLimit_, 2 * runs_.size());
    return true;
}

void SparseBuffer::NormalizeRuns() {
    if (runsSorted_)
        MergeSortedRanges(&runs_);
    else
        SortAndMergeRanges(&runs_);
    uint64_t bytes = 0;
    for (const Range& run : runs_) bytes += run.end - run.start;
    runBytes_ = bytes;
    runsSorted_ = true;
}

void SparseBuffer::Settle() {
    // Sorting needs no memory; a run that finds none goes to the bitmap or is noted.
    EndRun();
    if (!bitmapped_) NormalizeRuns();
}

bool SparseBuffer::UseBitmap() {
    try {
        const std::size_t segments = static_cast<std::size_t>((windowLimit_ + kSegmentSize - 1) >> kSegmentBits);
        bitmapSegments_.resize(segments);
        bitmapPages_.assign(segments, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    bitmapped_ = true;
    for (const Range& run : runs_) {
        if (!MarkBits(run.start, run.end, true)) {
            // Not all of it fits: the runs stay the record.
            bitmapped_ = false;
            std::vector<LazyMapping>().swap(bitmapSegments_);
            std::vector<uint64_t>().swap(bitmapPages_);
            return false;
        }
    }
    std::vector<Range>().swap(runs_);
    runBytes_ = 0;
    return true;
}

bool SparseBuffer::MarkBits(uint64_t start, uint64_t end, bool set) {
    for (uint64_t at = start; at < end;) {
        const std::size_t segment = static_cast<std::size_t>(at >> kSegmentBits);
        const unsigned page = static_cast<unsigned>(at >> kBitmapPageBits) & 63;
        const uint64_t pageBit = uint64_t{1} << page;
        LazyMapping& bits = bitmapSegments_[segment];
        if (!set && (bitmapPages_[segment] & pageBit) == 0) {
            // A page never marked holds no bit to clear.
            at = ((at >> kBitmapPageBits) + 1) << kBitmapPageBits;
            continue;
        }
        if (bits.Address() == nullptr && !bits.Map(kSegmentSize / 8)) return false;
        uint64_t* const words = static_cast<uint64_t*>(bits.Address());
        const uint64_t word = (at & (kSegmentSize - 1)) >> 6;
        const unsigned from = static_cast<unsigned>(at & 63);
        const unsigned to = static_cast<unsigned>(std::min<uint64_t>(end - (at & ~uint64_t{63}), 64));
        const uint64_t mask = BitsBetween(from, to);
        if (set) {
            words[word] |= mask;
            bitmapPages_[segment] |= pageBit;
        } else {
            words[word] &= ~mask;
        }
        at = (at & ~uint64_t{63}) + to;
    }
    return true;
}

bool SparseBuffer::EraseWindowData(uint64_t start, uint64_t end) {
    // A pre-fill comes before any data: a kilobyte at a time over gigabytes, nothing to do.
    if (runEnd_ == runStart_ && runs_.empty() && !bitmapped_) return true;
    if (!EndRun()) return false;
    runStart_ = runEnd_ = end;
    RunMoved();
    if (!bitmapped_) {
        NormalizeRuns();
        // A run that the erased stretch splits in two needs one more place.
        try {
            runs_.reserve(runs_.size() + 1);
        } catch (const std::bad_alloc&) {
            if (!UseBitmap()) {
                NoteOutOfMemoryAt(windowBase_ + start);
                return false;
            }
        }
    }
    if (bitmapped_) return MarkBits(start, end, false);  // clearing needs no memory
    // In place, from the first run that reaches past `start`.
    auto first = std::upper_bound(runs_.begin(), runs_.end(), start,
                                  [](uint64_t value, const Range& r) { return value < r.end; });
    auto last = first;
    while (last != runs_.end() && last->start < end) ++last;
    if (first == last) return true;
    const Range head{first->start, start};
    const Range tail{end, std::prev(last)->end};
    std::size_t put = static_cast<std::size_t>(first - runs_.begin());
    runs_.erase(first, last);
    if (head.end > head.start) runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(put++), head);
    if (tail.end > tail.start) runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(put), tail);
    runBytes_ = 0;
    for (const Range& run : runs_) runBytes_ += run.end - run.start;
    return true;
}

uint64_t SparseBuffer::DataEnd(uint64_t at, uint64_t limit) const {
    uint64_t reached = at;
    for (;;) {
        uint64_t next = reached;
        if (runStart_ <= next && next < runEnd_) next = runEnd_;
        if (bitmapped_) {
            // Along set bits, a word at a time.
            while (next < limit) {
                const std::size_t segment = static_cast<std::size_t>(next >> kSegmentBits);
                const unsigned page = static_cast<unsigned>(next >> kBitmapPageBits) & 63;
                if ((bitmapPages_[segment] >> page & 1) == 0) break;
                const uint64_t* const words =
                    static_cast<const uint64_t*>(bitmapSegments_[segment].Address());
                const uint64_t clear =
                    ~words[(next & (kSegmentSize - 1)) >> 6] & (kAllBits << (next & 63));
                if (clear != 0) {
                    next = (next & ~uint64_t{63}) + static_cast<uint64_t>(__builtin_ctzll(clear));
                    break;
                }
                next = (next | 63) + 1;
            }
        } else if (runsSorted_) {
            auto after = std::upper_bound(runs_.begin(), runs_.end(), next,
                                          [](uint64_t value, const Range& r) { return value < r.start; });
            if (after != runs_.begin() && std::prev(after)->end > next) next = std::prev(after)->end;
        } else {
            for (const Range& run : runs_)
                if (run.start <= next && next < run.end) next = std::max(next, run.end);
        }
        next = std::min(next, limit);
        if (next == reached) return reached;
        reached = next;
    }
}

uint64_t SparseBuffer::NextData(uint64_t at, uint64_t limit) const {
    uint64_t best = limit;
    if (runEnd_ > runStart_ && runEnd_ > at) best = std::min(best, std::max(runStart_, at));
    if (bitmapped_) {
        for (uint64_t next = at; next < best;) {
            const std::size_t segment = static_cast<std::size_t>(next >> kSegmentBits);
            const unsigned page = static_cast<unsigned>(next >> kBitmapPageBits) & 63;
            const uint64_t pages = bitmapPages_[segment] & (kAllBits << page);
            if (pages == 0) {
                next = (uint64_t{segment} + 1) << kSegmentBits;
                continue;
            }
            const uint64_t marked = (uint64_t{segment} << kSegmentBits) +
                                    (static_cast<uint64_t>(__builtin_ctzll(pages)) << kBitmapPageBits);
            if (marked > next) next = marked;
            const uint64_t* const words =
                static_cast<const uint64_t*>(bitmapSegments_[segment].Address());
            const uint64_t set = words[(next & (kSegmentSize - 1)) >> 6] & (kAllBits << (next & 63));
            if (set != 0) {
                best = std::min(best, (next & ~uint64_t{63}) + static_cast<uint64_t>(__builtin_ctzll(set)));
                break;
            }
            next = (next | 63) + 1;
        }
    } else if (runsSorted_) {
        auto after = std::upper_bound(runs_.begin(), runs_.end(), at,
                                      [](uint64_t value, const Range& r) { return value < r.start; });
        if (after != runs_.begin() && std::prev(after)->end > at) return at;
        if (after != runs_.end()) best = std::min(best, after->start);
    } else {
        for (const Range& run : runs_)
            if (run.end > at) best = std::min(best, std::max(run.start, at));
    }
    return std::min(best, limit);
}

std::vector<Range> SparseBuffer::WindowRanges() const {
    std::vector<Range> ranges;
    if (bitmapped_) {
        for (uint64_t at = NextData(0, windowLimit_); at < windowLimit_;) {
            const uint64_t end = DataEnd(at, windowLimit_);
            ranges.push_back({at, end});
            at = NextData(end, windowLimit_);
        }
        return ranges;
    }
    ranges = runs_;
    if (runEnd_ > runStart_) ranges.push_back({runStart_, runEnd_});
    SortAndMergeRanges(&ranges);
    return ranges;
}

// --- reads ----------------------------------------------------------------------------

void SparseBuffer::ReadPages(uint64_t offset, uint8_t* out, uint64_t count) const {
    auto found = pages_.find(offset >> kPageBits);
    if (found == pages_.end())
        PaintBackground(offset, out, count);
    else
        std::memcpy(out, found->second->bytes + (offset & (kPageSize - 1)), count);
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
    if ((inFrom > offset || end > inTo) && pages_.count(offset >> kPageBits) != 0) return false;
    if (inTo > inFrom) {
        const uint64_t at = inFrom - windowBase_;
        if (NextData(at, at + (inTo - inFrom)) != at + (inTo - inFrom)) return false;
    }
    return true;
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

std::vector<Range> SparseBuffer::PageRanges() const {
    std::vector<uint64_t> indices;
    indices.reserve(pages_.size());
    for (const auto& entry : pages_) indices.push_back(entry.first);
    std::sort(indices.begin(), indices.end());

    std::vector<Range> ranges;
    auto add = [&ranges](uint64_t start, uint64_t end) {
        if (!ranges.empty() && ranges.back().end == start)
            ranges.back().end = end;
        else
            ranges.push_back({start, end});
    };
    for (uint64_t index : indices) {
        const Page& page = *pages_.at(index);
        const uint64_t base = index << kPageBits;
        for (uint64_t word = 0; word < kPageSize / 64; ++word) {
            const uint64_t bits = page.written[word];
            if (bits == 0) continue;
            const uint64_t at = base + word * 64;
            if (bits == UINT64_MAX) {
                add(at, at + 64);
                continue;
            }
            for (unsigned bit = 0; bit < 64; ++bit)
                if (bits >> bit & 1) add(at + bit, at + bit + 1);
        }
    }
    return ranges;
}

std::vector<Range> SparseBuffer::WrittenRanges() const {
    std::vector<Range> pages = PageRanges();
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
