// SPDX-License-Identifier: MIT
// The sort and merge of runs of buffer offsets that turns a record of writes into the
// offsets written.
#ifndef TOLVANE_HOST_RANGES_H
#define TOLVANE_HOST_RANGES_H

#include <cstdint>  // offsets
#include <vector>   // lists of ranges

#include "tolvane/host/results.h"  // Range

namespace tolvane::host {

// Merges, in place, ranges already in ascending order of start: each that overlaps or
// touches the one before joins it. Needs no memory.
void MergeSortedRanges(std::vector<Range>* ranges);

// Sorts `ranges` by start and merges them as MergeSortedRanges does: the offsets they cover,
// in ascending order, none touching the next. Needs no memory.
void SortAndMergeRanges(std::vector<Range>* ranges);

}  // namespace tolvane::host

#endif
