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

// The text before the scan is given back in blocks of this size: a call per block, not per
// record.
constexpr uint64_t kReleaseStep = uint64_t{2} << 20;

// Maps `length` bytes (a multiple of the page size) and asks the kernel to fill in every
// page now, in one call, rather than a fault at a time while the file is read into it. Small
// pages: on a virtual machine that hands free memory back to its host, huge pages came from
// memory given back and took two to three times as long to fill as small ones, the same
// command varying twofold; small pages took the same time at every run. The advice is only
// advice: a kernel that declines changes nothing. Null when the memory cannot be had.
char* MapBuffer(uint64_t length) {
    // Where an address is 32 bits wide, a file just under 4 GiB would need more than there is.
    if (static_cast<unsigned long>(length) != length) return nullptr;
    void* block = g_map(static_cast<unsigned long>(length));
    if (block == MAP_FAILED) return nullptr;
#ifdef MADV_POPULATE_WRITE
    ::madvise(block, length, MADV_POPULATE_WRITE);
#endif
    return static_cast<char*>(block);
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
    const uint64_t pageSize = 4096;
    const uint64_t mapped = (length + pageSize - 1) & ~(pageSize - 1);
    if (mapped < length) return;
    data_ = MapBuffer(mapped);
    if (data_ != nullptr) mapped_ = mapped;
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
    uint64_t upTo = static_cast<uint64_t>(end - data_) & ~(kReleaseStep - 1);
    if (upTo > mapped_) upTo = mapped_ & ~(kReleaseStep - 1);
    if (upTo <= released_) return;
    ::madvise(data_ + released_, upTo - released_, MADV_DONTNEED);
    released_ = upTo;
}

uintptr_t FileBuffer::NextRelease() const {
    if (mapped_ == 0 || released_ + kReleaseStep > mapped_) return UINTPTR_MAX;
    return reinterpret_cast<uintptr_t>(data_) + released_ + kReleaseStep;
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
