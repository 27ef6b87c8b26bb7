// SPDX-License-Identifier: MIT
#include "buffers/ranges.h"

#include <algorithm>

namespace tolvane::host {

// Compacts the list in place: `kept` counts the finished ranges at its front and never passes the
// range being read, so no unread one is overwritten.
void MergeSortedRanges(std::vector<Range>* ranges) {
    std::vector<Range>& list = *ranges;
    std::size_t kept = 0;
    for (const Range& range : list) {
        // `<=` joins touching ranges too: [0, 4) and [4, 9) become [0, 9).
        if (kept > 0 && range.start <= list[kept - 1].end)
            list[kept - 1].end = std::max(list[kept - 1].end, range.end);
        else
            list[kept++] = range;
    }
    list.resize(kept);
}

void SortAndMergeRanges(std::vector<Range>* ranges) {
    std::sort(ranges->begin(), ranges->end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
    MergeSortedRanges(ranges);
}

}  // namespace tolvane::host
