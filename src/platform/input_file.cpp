// SPDX-License-Identifier: MIT
#include "platform/input_file.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {
namespace platform {

namespace {

long SystemRead(int fd, void* buffer, unsigned long count) { return ::read(fd, buffer, count); }

ReadCall g_read = SystemRead;

void* SystemMap(unsigned long length) {
    return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

MapCall g_map = SystemMap;

// One read(2) delivers at most about 2 GiB; larger requests are split.
constexpr uint64_t kMaxReadChunk = 1u << 30;

constexpr uint64_t kHugePageSize = uint64_t{2} << 20;
// A mapped buffer whose last 2 MiB block would be at least this full is made to end at the
// block's end, so that the whole buffer can be huge pages; an emptier last block stays in
// small pages, so that no buffer takes noticeably more memory than its file needs.
constexpr uint64_t kRoundedUpWithin = uint64_t{256} << 10;

// The length of the mapping for a buffer of `length` bytes, and how much of it, from its
// start, is whole 2 MiB blocks.
struct MappingPlan {
    uint64_t length;
    uint64_t hugeBytes;
};

MappingPlan PlanMapping(uint64_t length) {
    const uint64_t pageSize = 4096;
    MappingPlan plan{(length + pageSize - 1) & ~(pageSize - 1), 0};
    const uint64_t blocks = (length + kRoundedUpWithin) / kHugePageSize;
    plan.hugeBytes = blocks * kHugePageSize;
    if (plan.hugeBytes > plan.length) plan.length = plan.hugeBytes;
    return plan;
}

// Maps `plan.length` bytes, starting at a multiple of 2 MiB when the plan holds whole blocks,
// and asks the kernel to back those blocks with huge pages (one page fault each instead of
// 512, and as quick a release) and to fill in every page now, in one call, rather than a
// fault at a time while the file is read into it. Both are only advice: a kernel that
// declines changes nothing. Null when the memory cannot be had.
char* MapBuffer(const MappingPlan& plan) {
    // With whole blocks, reserved with room to move the start to a block boundary; what
    // lies outside the buffer is given back at once.
    const uint64_t reserved = plan.length + (plan.hugeBytes != 0 ? kHugePageSize : 0);
    // Where an address is 32 bits wide, a file just under 4 GiB would need more than there is.
    if (static_cast<unsigned long>(reserved) != reserved || reserved < plan.length) return nullptr;
    void* block = g_map(static_cast<unsigned long>(reserved));
    if (block == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(block);
    if (plan.hugeBytes != 0) {
        const uintptr_t begin = start;
        start = (begin + kHugePageSize - 1) & ~(kHugePageSize - 1);
        if (start > begin) ::munmap(block, start - begin);
        const uintptr_t end = start + plan.length;
        if (begin + reserved > end) ::munmap(reinterpret_cast<void*>(end), begin + reserved - end);
#ifdef MADV_HUGEPAGE
        ::madvise(reinterpret_cast<void*>(start), plan.hugeBytes, MADV_HUGEPAGE);
#endif
    }
#ifdef MADV_POPULATE_WRITE
    ::madvise(reinterpret_cast<void*>(start), plan.length, MADV_POPULATE_WRITE);
#endif
    return reinterpret_cast<char*>(start);
}

}  // namespace

ReadCall SetReadCallForTesting(ReadCall call) {
    ReadCall previous = g_read;
    g_read = call ? call : SystemRead;
    return previous;
}

MapCall SetMapCallForTesting(MapCall call) {
    MapCall previous = g_map;
    g_map = call ? call : SystemMap;
    return previous;
}

FileBuffer::FileBuffer(uint64_t size) {
    if (size >= SIZE_MAX) return;  // size + 1 bytes cannot be asked for
    const uint64_t length = size + 1;
    if (length < kMappedFrom) {
        data_ = new (std::nothrow) char[length];
        return;
    }
    const MappingPlan plan = PlanMapping(length);
    data_ = MapBuffer(plan);
    if (data_ != nullptr) mapped_ = plan.length;
}

void FileBuffer::Reset() {
    if (mapped_ != 0)
        ::munmap(data_, mapped_);
    else
        delete[] data_;
    data_ = nullptr;
    mapped_ = 0;
    released_ = 0;
}

void FileBuffer::ReleaseBefore(const char* end) {
    if (mapped_ == 0 || end <= data_) return;
    uint64_t upTo = static_cast<uint64_t>(end - data_) & ~(kHugePageSize - 1);
    if (upTo > mapped_) upTo = mapped_ & ~(kHugePageSize - 1);
    if (upTo <= released_) return;
    ::madvise(data_ + released_, upTo - released_, MADV_DONTNEED);
    released_ = upTo;
}

uintptr_t FileBuffer::NextRelease() const {
    if (mapped_ == 0 || released_ + kHugePageSize > mapped_) return UINTPTR_MAX;
    return reinterpret_cast<uintptr_t>(data_) + released_ + kHugePageSize;
}

bool InputFile::Open(const char* path, bool locked) {
    Close();
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open; it is refused below.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return false;
    }
    int refused = 0;
    if (locked) {
        do {
            refused = ::flock(fd, LOCK_SH | LOCK_NB);
        } while (refused != 0 && errno == EINTR);
    }
    if (refused != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
}

bool InputFile::ReadAll(char* buffer, uint64_t size) {
    return ReadAll(buffer, size, kMaxReadChunk, nullptr, nullptr);
}

bool InputFile::ReadAll(char* buffer, uint64_t size, uint64_t step, StepRead afterStep,
                        void* context) {
    if (fd_ < 0) return false;
    if (step == 0 || step > kMaxReadChunk) step = kMaxReadChunk;
    uint64_t done = 0;
    while (done < size) {
        uint64_t want = size - done;
        if (want > step) want = step;
        long got = g_read(fd_, buffer + done, static_cast<unsigned long>(want));
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return false;  // the file shrank: a short read
        done += static_cast<uint64_t>(got);
        if (afterStep != nullptr) afterStep(context, buffer + done);
    }
    return true;
}

void InputFile::Close() {
    if (fd_ >= 0) {
        // close is a cancellation point, and Close also runs in the destructor, which no
        // unwind may leave: a cancellation of the thread waits for the next point.
        int cancelState = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
        ::close(fd_);  // also drops the flock
        pthread_setcancelstate(cancelState, nullptr);
        fd_ = -1;
    }
    size_ = 0;
}

}  // namespace platform
}  // namespace tolvane
