// SPDX-License-Identifier: MIT
// The record of the bytes written in a sparse buffer's window, as finished runs of offsets
// from the window's base: kept as a list (sorted and merged while writes come in order, else
// sorted when the list is looked at in bulk), and handed to a bitmap of one bit a byte when
// the runs grow too many for the data they describe, or when the list finds no memory. The
// run being written (the buffer's fast path) is the buffer's, not yet in the record.
#ifndef TOLVANE_HOST_RUN_RECORD_H
#define TOLVANE_HOST_RUN_RECORD_H

#include <cstddef>  // counts
#include <cstdint>  // offsets
#include <vector>   // the runs

#include "buffers/ranges.h"
#include "buffers/run_bitmap.h"

namespace tolvane::host {

class RunRecord {
public:
    // The window's size in bytes, which the bitmap covers. Once, before the first run.
    void SetSpan(uint64_t span) { span_ = span; }

    // Records [start, end). False, nothing recorded, when memory for the record runs out.
    bool Push(uint64_t start, uint64_t end);
    // Sorts and merges the list of runs, so that the look-ups below are quick; needs no
    // memory (nothing to do once the bitmap holds the record).
    void Normalize();
    // Takes [start, end) out of the record. False when memory for it runs out.
    bool Erase(uint64_t start, uint64_t end);

    bool Empty() const { return runs_.empty() && !bitmapped_; }
    // Whether the bitmap holds the record (Runs() is then empty).
    bool Bitmapped() const { return bitmapped_; }
    const std::vector<Range>& Runs() const { return runs_; }

    // One past the recorded data that covers `at` (`at` itself when none does), looked at up
    // to `limit`; it may pass `limit`, or stop at the end of one run that another continues.
    uint64_t Reach(uint64_t at, uint64_t limit) const;
    // The first recorded offset from `at` on, or `best` when there is none before it.
    uint64_t Next(uint64_t at, uint64_t best) const;

private:
    // Runs kept before the first look at whether a bitmap would be cheaper.
    static constexpr std::size_t kFirstRunLimit = 2048;

    bool UseBitmap();

    uint64_t span_ = 0;
    std::vector<Range> runs_;  // sorted and merged while runsSorted_
    bool runsSorted_ = true;
    uint64_t runBytes_ = 0;    // bytes in runs_, counted again where runs overlap
    std::size_t runLimit_ = kFirstRunLimit;
    bool bitmapped_ = false;   // the bitmap holds every run
    RunBitmap bitmap_;
};

}  // namespace tolvane::host

#endif
