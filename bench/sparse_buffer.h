// A host buffer for the benchmark hosts: sparse 64 KiB pages made on first write, with the
// last page used cached so that a run of one-byte writes costs a compare and a store. It has
// the design of the command-line host's buffer, so the floor and the module load pay the
// same per-write price as the real host.
#ifndef TOLVANE_BENCH_SPARSE_BUFFER_H
#define TOLVANE_BENCH_SPARSE_BUFFER_H

#include <cstdint>  // offsets
#include <cstring>  // memset
#include <map>      // page index
#include <memory>   // page storage
#include <new>      // nothrow

namespace tolvane {
namespace bench {

class SparseBuffer {
public:
    static constexpr unsigned kPageBits = 16;
    static constexpr uint64_t kPageSize = uint64_t{1} << kPageBits;

    // Stores `count` bytes at `offset`; false when the pages cannot be allocated.
    bool Write(uint64_t offset, const uint8_t* data, uint64_t count) {
        if (count == 1 && (offset >> kPageBits) == cachedIndex_) {
            cachedPage_[offset & (kPageSize - 1)] = *data;
            if (offset >= end_) end_ = offset + 1;
            return true;
        }
        return WriteSlow(offset, data, count);
    }

    // One past the highest offset written, 0 when nothing was.
    uint64_t End() const { return end_; }
    uint64_t PageCount() const { return pages_.size(); }

    // Copies [offset, offset + count) into `out`, bytes of no page as `fill`.
    void Read(uint64_t offset, uint8_t* out, uint64_t count, uint8_t fill) const {
        while (count != 0) {
            const uint64_t index = offset >> kPageBits;
            const uint64_t within = offset & (kPageSize - 1);
            uint64_t n = kPageSize - within;
            if (n > count) n = count;
            auto it = pages_.find(index);
            if (it == pages_.end())
                std::memset(out, fill, n);
            else
                std::memcpy(out, it->second.get() + within, n);
            out += n;
            offset += n;
            count -= n;
        }
    }

private:
    // Kept out of line so that the fast path of Write, inlined into the host's WriteData,
    // needs no saved registers.
    [[gnu::noinline]] bool WriteSlow(uint64_t offset, const uint8_t* data, uint64_t count) {
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t at = offset + i;
            if (at < offset) return false;  // past the end of the 64-bit space
            const uint64_t index = at >> kPageBits;
            if (index != cachedIndex_) {
                auto& page = pages_[index];
                if (!page) {
                    page.reset(new (std::nothrow) uint8_t[kPageSize]);
                    if (!page) {
                        pages_.erase(index);
                        return false;
                    }
                    std::memset(page.get(), 0, kPageSize);
                }
                cachedIndex_ = index;
                cachedPage_ = page.get();
            }
            cachedPage_[at & (kPageSize - 1)] = data[i];
            if (at >= end_) end_ = at + 1;
        }
        return true;
    }

    std::map<uint64_t, std::unique_ptr<uint8_t[]>> pages_;
    uint64_t cachedIndex_ = UINT64_MAX;
    uint8_t* cachedPage_ = nullptr;
    uint64_t end_ = 0;
};

}  // namespace bench
}  // namespace tolvane

#endif
