// SPDX-License-Identifier: MIT
// The sparse buffer's bytes outside its window: pages of 64 KiB, each taken when a byte of
// it is first written, with a bitmap of the bytes stored there with data (not with the fill
// pattern).
#ifndef TOLVANE_HOST_PAGE_STORE_H
#define TOLVANE_HOST_PAGE_STORE_H

#include <cstdint>  // offsets
#include <map>      // page table
#include <memory>   // page ownership
#include <vector>   // ranges

#include "buffers/ranges.h"

namespace tolvane::host {

class PageStore {
public:
    static constexpr unsigned kPageBits = 16;
    static constexpr uint64_t kPageSize = uint64_t{1} << kPageBits;

    struct Page {
        uint8_t bytes[kPageSize];
        uint64_t written[kPageSize / 64];  // one bit per byte stored with data

        // One data byte at `inPage`.
        void Store(uint64_t inPage, uint8_t value) {
            bytes[inPage] = value;
            written[inPage >> 6] |= uint64_t{1} << (inPage & 63);
        }
        // `count` bytes from `inPage` on, within the page: data, or the fill pattern, whose
        // bytes no longer count as data.
        void Put(uint64_t inPage, const uint8_t* data, uint64_t count, bool fill);
    };

    // The page of index `index` (offset >> kPageBits), or null when none was taken.
    Page* Find(uint64_t index) const;
    // Takes the page of `index`, which Find does not know: its bytes not set, none of them
    // data. Null when memory runs out (nothing taken).
    Page* Add(uint64_t index);

    // The index of the first page taken at `index` or above; UINT64_MAX when there is none.
    uint64_t NextTaken(uint64_t index) const;

    // The offsets written with data, merged, in ascending order.
    std::vector<Range> WrittenRanges() const;

private:
    // In order of index, so that a reader goes from one page straight to the next.
    std::map<uint64_t, std::unique_ptr<Page>> pages_;
};

}  // namespace tolvane::host

#endif
