// SPDX-License-Identifier: MIT
#include "buffers/page_store.h"

#include <cstring>
#include <new>

namespace tolvane::host {

// Stores bytes in pages found by index and reports which of them hold data. A write looks for its
// page with Find, takes one with Add if there is none, and then stores into it; WrittenRanges
// reads the bitmaps alone. A clear bit means fill pattern or a byte not yet set, so the bitmap,
// not the byte, tells what is data.
void PageStore::Page::Put(uint64_t inPage, const uint8_t* data, uint64_t count, bool fill) {
    std::memcpy(bytes + inPage, data, count);
    for (uint64_t bit = inPage; bit < inPage + count; ++bit) {
        const uint64_t mask = uint64_t{1} << (bit & 63);
        if (fill)
            written[bit >> 6] &= ~mask;
        else
            written[bit >> 6] |= mask;
    }
}

PageStore::Page* PageStore::Find(uint64_t index) const {
    auto found = pages_.find(index);
    return found == pages_.end() ? nullptr : found->second.get();
}

PageStore::Page* PageStore::Add(uint64_t index) {
    // Out of memory: null, never an exception into the module.
    std::unique_ptr<Page> page(new (std::nothrow) Page);
    if (!page) return nullptr;
    // The new page is uninitialised, and stray bits would report data that was not written. The
    // bytes themselves are left unset.
    std::memset(page->written, 0, sizeof(page->written));
    Page* const raw = page.get();
    try {
        // The index must not be taken yet: emplace would then keep the old page, and `raw` would
        // point to a freed one.
        pages_.emplace(index, std::move(page));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return raw;
}

uint64_t PageStore::NextTaken(uint64_t index) const {
    const auto found = pages_.lower_bound(index);
    // UINT64_MAX cannot be a real index, as an offset shifted right by kPageBits stays below 2^48.
    return found == pages_.end() ? UINT64_MAX : found->first;
}

std::vector<Range> PageStore::WrittenRanges() const {
    std::vector<Range> ranges;
    auto add = [&ranges](uint64_t start, uint64_t end) {
        // Joins ranges that touch, across words and pages too: pages 0 and 1, both full, give one
        // range from 0 to 131072. This needs offsets in ascending order, which the map supplies.
        if (!ranges.empty() && ranges.back().end == start)
            ranges.back().end = end;
        else
            ranges.push_back({start, end});
    };
    for (const auto& [index, held] : pages_) {
        const Page& page = *held;
        const uint64_t base = index << kPageBits;
        for (uint64_t word = 0; word < kPageSize / 64; ++word) {
            const uint64_t bits = page.written[word];
            if (bits == 0) continue;
            const uint64_t at = base + word * 64;
            // A full word is added in one step instead of 64.
            if (bits == UINT64_MAX) {
                add(at, at + 64);
                continue;
            }
            // Bits 1 and 2 set give two one-byte ranges, which `add` joins into at + 1 to at + 3.
            for (unsigned bit = 0; bit < 64; ++bit)
                if (bits >> bit & 1) add(at + bit, at + bit + 1);
        }
    }
    return ranges;
}

}  // namespace tolvane::host
