// SPDX-License-Identifier: MIT
#include "buffers/lazy_mapping.h"

#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // mremap
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace tolvane::host {

// Holds one anonymous mapping and hands it on without copying. A null address_ means that nothing
// is held. Map sets address and length together, MoveTo changes the address alone, and Release or
// a move from the object clears both, so that a mapping is not unmapped by two owners.
LazyMapping::~LazyMapping() {
    if (address_ != nullptr) munmap(address_, length_);
}

LazyMapping::LazyMapping(LazyMapping&& other) noexcept
    : address_(other.address_), length_(other.length_) {
    other.address_ = nullptr;
    other.length_ = 0;
}

LazyMapping& LazyMapping::operator=(LazyMapping&& other) noexcept {
    // Without this test a self-assignment would unmap the memory and then forget it.
    if (this != &other) {
        if (address_ != nullptr) munmap(address_, length_);
        address_ = other.address_;
        length_ = other.length_;
        other.address_ = nullptr;
        other.length_ = 0;
    }
    return *this;
}

bool LazyMapping::Map(uint64_t bytes, uint64_t alignment) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // The page size as a minimum also turns the default 0 into a power of two, which the mask
    // below needs.
    if (alignment < page) alignment = page;
    // A second Map is refused because overwriting address_ would lose the first mapping.
    if (address_ != nullptr || bytes == 0 || bytes > (SIZE_MAX >> 1) - alignment) return false;
    const uint64_t length = (bytes + page - 1) / page * page;
    // Room to move the start up to the alignment, then the parts before and after let go.
    const uint64_t reserved = length + alignment - page;
    void* const address = mmap(nullptr, static_cast<std::size_t>(reserved), PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (address == MAP_FAILED) return false;
    const uintptr_t first = reinterpret_cast<uintptr_t>(address);
    // With 4 KiB pages, 64 KiB wanted at 64 KiB alignment reserves 124 KiB. If that begins at
    // 0x7000, the start becomes 0x10000; 0x9000 bytes before it and 0x6000 after the end are given
    // back.
    const uintptr_t start = (first + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
    if (start > first) munmap(address, start - first);
    if (first + reserved > start + length)
        munmap(reinterpret_cast<void*>(start + length), first + reserved - (start + length));
    address_ = reinterpret_cast<void*>(start);
    length_ = length;
    return true;
}

// The length is forgotten too, so a caller who will unmap the memory must know its size.
void* LazyMapping::Release() {
    void* const address = address_;
    address_ = nullptr;
    length_ = 0;
    return address;
}

bool LazyMapping::MoveTo(void* to) {
    if (address_ == nullptr) return false;
    // MREMAP_FIXED replaces whatever is mapped at `to`, which must be page-aligned.
    void* const moved = mremap(address_, static_cast<std::size_t>(length_), static_cast<std::size_t>(length_),
                               MREMAP_MAYMOVE | MREMAP_FIXED, to);
    if (moved == MAP_FAILED) return false;
    address_ = moved;
    return true;
}

}  // namespace tolvane::host
