/*
 * Stores bytes in pages taken from the heap when data first reaches them, each with a bitmap of
 * the bytes that count as data. One run of the fill pattern, from fillStart_ to fillEnd_, is held
 * beside the pages as a background: a page taken later is painted with it, and a read where no
 * page exists rebuilds it. ExpectFill has to come before the blocks that carry the pattern. When a
 * page cannot be had, the write fails and the shortage is noted.
 */
#include "sparse_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolvane_load {

SparseBuffer::SparseBuffer(uint64_t size) : size_(size) {}

void SparseBuffer::ExpectFill(const uint8_t* pattern, uint32_t length, uint64_t anchor) {
    // `length` must be 1 to 4: pattern_ has room for four bytes, and the remainders taken by
    // `length` need it above 0.
    patternLength_ = length;
    std::memcpy(pattern_, pattern, length);
    anchor_ = anchor;
    // The four spare bytes let a whole page be copied or compared from each phase: phase 3 plus
    // 65536 bytes ends at 65539, within the 65540 held.
    patternBlock_.resize(kPageSize + 4);
    for (std::size_t i = 0; i < patternBlock_.size(); ++i) patternBlock_[i] = pattern_[i % length];
}

uint64_t SparseBuffer::PhaseAt(uint64_t offset) const {
    if (offset >= anchor_) return (offset - anchor_) % patternLength_;
    // Below the anchor the phase is counted back: with length 4 and anchor 10, offset 8 gives (4 -
    // 2) % 4 = 2, so byte 0 falls on 10. The outer remainder turns a full 4 into 0.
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
    // Taken before the move empties `page`. The page keeps this address when the table grows, so
    // lastPage_ stays valid across later insertions.
    Page* const raw = page.get();
    try {
        pages_.emplace(index, std::move(page));
    } catch (const std::bad_alloc&) {
        return NoteOutOfMemory(index);
    }
    return raw;
}

SparseBuffer::Page* SparseBuffer::NoteOutOfMemory(uint64_t index) {
    if (!outOfMemory_) outOfMemoryAt_ = index << kPageBits;
    outOfMemory_ = true;
    return nullptr;
}

bool SparseBuffer::StoreByteOnOtherPage(uint64_t offset, uint8_t value) {
    Page* const page = PageFor(offset >> kPageBits);
    if (page == nullptr) return false;  // out of memory: a refused write, not a crash
    lastIndex_ = offset >> kPageBits;
    lastPage_ = page;
    // The page is now the last one used, so this call stores there and does not come back here.
    return StoreByte(offset, value);
}

bool SparseBuffer::ContinuesFill(uint64_t offset, const uint8_t* data, uint64_t count) const {
    // An empty run may start at any offset; after that a block must begin exactly where the run
    // ends, since only one run is kept.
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
    // With no run, `to` is 0 and the loop is skipped, so PhaseAt is not called with a pattern
    // length of 0.
    for (uint64_t at = from; at < to;) {
        const uint64_t step = std::min(to - at, kPageSize);
        std::memcpy(out + (at - offset), patternBlock_.data() + PhaseAt(at),
                    step);
        at += step;
    }
}

bool SparseBuffer::StoreBlock(uint64_t offset, const uint8_t* data, uint64_t count) {
    // Subtracting avoids an overflow of offset + count. With size 100, a block of 20 at 90 has
    // fits = 10: ten bytes are stored and the result is false.
    const uint64_t fits = offset >= size_ ? 0 : std::min(count, size_ - offset);
    if (fits == 0) return count == 0;
    const bool fill = ContinuesFill(offset, data, fits);
    if (fill) {
        if (fillEnd_ == fillStart_) fillStart_ = offset;
        fillEnd_ = offset + fits;
    }
    // Pages already taken in the range get the bytes too; for the fill pattern no new page
    // is taken, and the bytes it covers no longer count as data.
    for (uint64_t at = offset; at < offset + fits;) {
        const uint64_t index = at >> kPageBits;
        const uint64_t inPage = at & (kPageSize - 1);
        const uint64_t step = std::min(offset + fits - at, kPageSize - inPage);
        Page* page = nullptr;
        if (fill) {
            auto found = pages_.find(index);
            if (found != pages_.end()) page = found->second.get();
        } else {
            page = PageFor(index);
            // Bytes already stored on earlier pages of this block stay there.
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
    return fits == count;
}

bool SparseBuffer::HoldsOnlyZeros(uint64_t offset, uint64_t count) const {
    // A page that was taken gives false even if its bytes are all zero; they are not looked at.
    if (pages_.count(offset >> kPageBits) != 0) return false;
    if (offset >= fillEnd_ || offset + count <= fillStart_) return true;
    for (uint32_t i = 0; i < patternLength_; ++i)
        if (pattern_[i] != 0) return false;
    return true;
}

void SparseBuffer::Read(uint64_t offset, uint8_t* out, uint64_t count) const {
    auto found = pages_.find(offset >> kPageBits);
    if (found == pages_.end())
        PaintBackground(offset, out, count);
    else
        std::memcpy(out, found->second->bytes + (offset & (kPageSize - 1)), count);
}

std::vector<Range> SparseBuffer::WrittenRanges() const {
    std::vector<uint64_t> indices;
    indices.reserve(pages_.size());
    for (const auto& entry : pages_) indices.push_back(entry.first);
    // The page table has no order, and `add` merges a range only when it starts where the last one
    // ended.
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
            // A full word is added as one range. Others go bit by bit: bits 1 and 2 set in the
            // word at 128 give [129, 131).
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

}  // namespace tolvane_load
