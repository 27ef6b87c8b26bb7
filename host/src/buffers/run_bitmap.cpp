// SPDX-License-Identifier: MIT
#include "buffers/run_bitmap.h"

#include <algorithm>
#include <cstddef>
#include <new>

namespace tolvane::host {

namespace {

// Keeps one bit per window byte in two levels: a word of page flags for each span, and the span's
// bits behind it. Mark maps a span before raising its first flag, and SetEnd and NextSet test
// flags before touching bits, so they never read an unmapped span. Reserve must size both tables
// first, since marks and look-ups index them unchecked. Clearing leaves flags up, so a flagged
// page may hold no set bit.
constexpr uint64_t kAllBits = UINT64_MAX;

// Bits [from, to) of a 64-bit word, 0 <= from < to <= 64.
uint64_t BitsBetween(unsigned from, unsigned to) {
    // Shifting a 64-bit value by 64 is undefined, so that bound is handled apart. From 4 to 8:
    // 0xFF without its low four bits is 0xF0.
    const uint64_t upper = to == 64 ? kAllBits : (uint64_t{1} << to) - 1;
    return upper & (kAllBits << from);
}

}  // namespace

bool RunBitmap::Reserve(uint64_t span) {
    try {
        // Rounds up, so a window of 2 MiB and one byte gets two spans.
        const std::size_t spans = static_cast<std::size_t>((span + kSpanSize - 1) >> kSpanBits);
        spans_.resize(spans);
        pages_.assign(spans, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void RunBitmap::Release() {
    // Swapping with an empty vector gives up the table's storage too, which clear() would keep.
    std::vector<LazyMapping>().swap(spans_);
    std::vector<uint64_t>().swap(pages_);
}

bool RunBitmap::Mark(uint64_t start, uint64_t end, bool set) {
    for (uint64_t at = start; at < end;) {
        const std::size_t span = static_cast<std::size_t>(at >> kSpanBits);
        const unsigned page = static_cast<unsigned>(at >> kPageBits) & 63;
        const uint64_t pageBit = uint64_t{1} << page;
        LazyMapping& bits = spans_[span];
        if (!set && (pages_[span] & pageBit) == 0) {
            // A page never marked holds no bit to clear.
            at = ((at >> kPageBits) + 1) << kPageBits;
            continue;
        }
        // When mapping fails, bits already set in earlier spans stay set.
        if (bits.Address() == nullptr && !bits.Map(kSpanSize / 8)) return false;
        uint64_t* const words = static_cast<uint64_t*>(bits.Address());
        const uint64_t word = (at & (kSpanSize - 1)) >> 6;
        const unsigned from = static_cast<unsigned>(at & 63);
        // Capped at the word's end: [60, 130) is marked as bits 60 to 64, 0 to 64, then 0 to 2.
        const unsigned to = static_cast<unsigned>(std::min<uint64_t>(end - (at & ~uint64_t{63}), 64));
        const uint64_t mask = BitsBetween(from, to);
        if (set) {
            words[word] |= mask;
            pages_[span] |= pageBit;
        } else {
            words[word] &= ~mask;
        }
        at = (at & ~uint64_t{63}) + to;
    }
    return true;
}

uint64_t RunBitmap::SetEnd(uint64_t at, uint64_t limit) const {
    uint64_t next = at;
    while (next < limit) {
        const std::size_t span = static_cast<std::size_t>(next >> kSpanBits);
        const unsigned page = static_cast<unsigned>(next >> kPageBits) & 63;
        if ((pages_[span] >> page & 1) == 0) break;
        const uint64_t* const words = static_cast<const uint64_t*>(spans_[span].Address());
        // Inverted, so the lowest one is the first clear bit at or after `next`.
        const uint64_t clear = ~words[(next & (kSpanSize - 1)) >> 6] & (kAllBits << (next & 63));
        if (clear != 0) {
            next = (next & ~uint64_t{63}) + static_cast<uint64_t>(__builtin_ctzll(clear));
            break;
        }
        next = (next | 63) + 1;
    }
    return next;
}

uint64_t RunBitmap::NextSet(uint64_t at, uint64_t best) const {
    for (uint64_t next = at; next < best;) {
        const std::size_t span = static_cast<std::size_t>(next >> kSpanBits);
        const unsigned page = static_cast<unsigned>(next >> kPageBits) & 63;
        const uint64_t pages = pages_[span] & (kAllBits << page);
        if (pages == 0) {
            next = (uint64_t{span} + 1) << kSpanBits;
            continue;
        }
        const uint64_t marked = (uint64_t{span} << kSpanBits) +
                                (static_cast<uint64_t>(__builtin_ctzll(pages)) << kPageBits);
        // Only ever forward: `next` may already lie inside the flagged page.
        if (marked > next) next = marked;
        const uint64_t* const words = static_cast<const uint64_t*>(spans_[span].Address());
        const uint64_t set = words[(next & (kSpanSize - 1)) >> 6] & (kAllBits << (next & 63));
        if (set != 0)
            return std::min(best, (next & ~uint64_t{63}) + static_cast<uint64_t>(__builtin_ctzll(set)));
        // On to the next word's start, even from mid-word: 70 gives 128.
        next = (next | 63) + 1;
    }
    return best;
}

}  // namespace tolvane::host
