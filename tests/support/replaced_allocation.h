// SPDX-License-Identifier: MIT
// The program's allocation functions replaced, for a test of allocation failures: included by
// one source file of the test program, which defines TestAllocate (null: the allocation
// fails) and TestFree. The module, loaded into the same process, allocates through them too.
#ifndef TOLVANE_TESTS_REPLACED_ALLOCATION_H
#define TOLVANE_TESTS_REPLACED_ALLOCATION_H

#include <cstddef>  // sizes
#include <new>      // std::bad_alloc, std::nothrow_t

void* TestAllocate(std::size_t size);
void TestFree(void* block);

void* operator new(std::size_t size) {
    if (void* block = TestAllocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return TestAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return TestAllocate(size); }
void operator delete(void* block) noexcept { TestFree(block); }
void operator delete[](void* block) noexcept { TestFree(block); }
void operator delete(void* block, std::size_t) noexcept { TestFree(block); }
void operator delete[](void* block, std::size_t) noexcept { TestFree(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { TestFree(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { TestFree(block); }

#endif
