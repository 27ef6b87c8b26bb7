// SPDX-License-Identifier: MIT
// The bitmap that takes over the record of a window's written bytes when runs grow too many
// for the data they describe: one bit a byte, in a lazy mapping per 2 MiB of the window that
// is mapped when its first bit is set, and for each such span a word telling which of its 64
// pages of bits (4 KiB each, covering 32 KiB of the window) hold a set bit.
#ifndef TOLVANE_HOST_RUN_BITMAP_H
#define TOLVANE_HOST_RUN_BITMAP_H

#include <cstdint>  // offsets
#include <vector>   // the spans

#include "buffers/lazy_mapping.h"

namespace tolvane::host {

class RunBitmap {
public:
    // Sets up the spans for a window of `span` bytes, every bit clear; false when memory for
    // that table runs out.
    bool Reserve(uint64_t span);
    // Lets every span go.
    void Release();

    // Sets or clears the bits of [start, end). False when the memory for a span's bits
    // cannot be had, which only setting needs.
    bool Mark(uint64_t start, uint64_t end, bool set);

    // One past the set bits that start at `at` (`at` itself when its bit is clear), looked
    // at a word at a time up to `limit`; may pass `limit` within its last word.
    uint64_t SetEnd(uint64_t at, uint64_t limit) const;
    // The first set bit from `at` on, or `best` when there is none before it.
    uint64_t NextSet(uint64_t at, uint64_t best) const;

private:
    static constexpr unsigned kSpanBits = 21;
    static constexpr uint64_t kSpanSize = uint64_t{1} << kSpanBits;
    static constexpr unsigned kPageBits = 15;  // window bytes a page of bits covers

    std::vector<LazyMapping> spans_;  // one per span, mapped on first set bit
    std::vector<uint64_t> pages_;     // per span: its pages of bits with a set bit
};

}  // namespace tolvane::host

#endif
