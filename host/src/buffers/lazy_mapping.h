// SPDX-License-Identifier: MIT
// Memory that costs only the pages touched: the sparse buffer's window and its bitmaps.
#ifndef TOLVANE_HOST_LAZY_MAPPING_H
#define TOLVANE_HOST_LAZY_MAPPING_H

#include <cstdint>  // sizes

namespace tolvane::host {

// Anonymous memory reserved without commitment (MAP_NORESERVE): the kernel backs a page
// when it is first touched, with zeros. Owned alone; unmapped when destroyed.
class LazyMapping {
public:
    LazyMapping() = default;
    ~LazyMapping();
    LazyMapping(LazyMapping&& other) noexcept;
    LazyMapping& operator=(LazyMapping&& other) noexcept;
    LazyMapping(const LazyMapping&) = delete;
    LazyMapping& operator=(const LazyMapping&) = delete;

    // Reserves `bytes` (rounded up to whole pages), at an address that is a multiple of
    // `alignment` (a power of two) when one is given. False when the system refuses.
    bool Map(uint64_t bytes, uint64_t alignment = 0);
    void* Address() const { return address_; }
    // Moves the memory, with what it holds (no copy: its pages change place), to `to`,
    // which must be free or held by a reservation; false when the system refuses, and the
    // memory stays where it was.
    bool MoveTo(void* to);
    // Gives the memory up without unmapping it: its address, now the caller's.
    void* Release();

private:
    void* address_ = nullptr;
    uint64_t length_ = 0;
};

}  // namespace tolvane::host

#endif
