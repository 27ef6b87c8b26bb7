// SPDX-License-Identifier: MIT
#include "buffers/run_record.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace tolvane::host {

bool RunRecord::Push(uint64_t start, uint64_t end) {
    if (bitmapped_) return bitmap_.Mark(start, end, true);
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
        // No room for one more run: the bitmap takes the record over, or the run is not
        // recorded.
        return UseBitmap() && bitmap_.Mark(start, end, true);
    }
    runBytes_ += end - start;
    if (runs_.size() < runLimit_) return true;
    Normalize();
    // Kept as runs while they stay few for the bytes they hold (a bitmap costs one byte in
    // eight), or the bitmap cannot be had.
    const bool many = runs_.size() >= runLimit_ / 2 && runs_.size() > runBytes_ / 256;
    if (!many || !UseBitmap()) runLimit_ = std::max(runLimit_, 2 * runs_.size());
    return true;
}

void RunRecord::Normalize() {
    if (bitmapped_) return;
    if (runsSorted_)
        MergeSortedRanges(&runs_);
    else
        SortAndMergeRanges(&runs_);
    uint64_t bytes = 0;
    for (const Range& run : runs_) bytes += run.end - run.start;
    runBytes_ = bytes;
    runsSorted_ = true;
}

bool RunRecord::UseBitmap() {
    if (!bitmap_.Reserve(span_)) return false;
    bitmapped_ = true;
    for (const Range& run : runs_) {
        if (!bitmap_.Mark(run.start, run.end, true)) {
            // Not all of it fits: the runs stay the record.
            bitmapped_ = false;
            bitmap_.Release();
            return false;
        }
    }
    std::vector<Range>().swap(runs_);
    runBytes_ = 0;
    return true;
}

bool RunRecord::Erase(uint64_t start, uint64_t end) {
    if (!bitmapped_) {
        Normalize();
        // A run that the erased stretch splits in two needs one more place.
        try {
            runs_.reserve(runs_.size() + 1);
        } catch (const std::bad_alloc&) {
            if (!UseBitmap()) return false;
        }
    }
    if (bitmapped_) return bitmap_.Mark(start, end, false);  // clearing needs no memory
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

uint64_t RunRecord::Reach(uint64_t at, uint64_t limit) const {
    if (bitmapped_) return bitmap_.SetEnd(at, limit);
    uint64_t next = at;
    if (runsSorted_) {
        auto after = std::upper_bound(runs_.begin(), runs_.end(), next,
                                      [](uint64_t value, const Range& r) { return value < r.start; });
        if (after != runs_.begin() && std::prev(after)->end > next) next = std::prev(after)->end;
    } else {
        for (const Range& run : runs_)
            if (run.start <= next && next < run.end) next = std::max(next, run.end);
    }
    return next;
}

uint64_t RunRecord::Next(uint64_t at, uint64_t best) const {
    if (bitmapped_) return bitmap_.NextSet(at, best);
    if (runsSorted_) {
        auto after = std::upper_bound(runs_.begin(), runs_.end(), at,
                                      [](uint64_t value, const Range& r) { return value < r.start; });
        if (after != runs_.begin() && std::prev(after)->end > at) return at;
        if (after != runs_.end()) best = std::min(best, after->start);
    } else {
        for (const Range& run : runs_)
            if (run.end > at) best = std::min(best, std::max(run.start, at));
    }
    return best;
}

}  // namespace tolvane::host
