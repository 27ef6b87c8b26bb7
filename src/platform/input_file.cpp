#include "platform/input_file.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <fcntl.h>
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
// Only buffers this large are advised: above malloc's largest mmap threshold (32 MiB) a
// buffer is always a mapping of its own, so the advice never outlives it in the host's heap.
constexpr uint64_t kAdvisedFrom = uint64_t{64} << 20;

// Asks the kernel to back the whole 2 MiB blocks inside a large buffer that is about to be
// filled with huge pages: a few hundred page faults instead of tens of thousands, and as
// quick a release. Only advice: the buffer stays what its owner allocated, and a kernel
// that declines changes nothing.
void AdviseHugePages(char* buffer, uint64_t size) {
#ifdef MADV_HUGEPAGE
    if (size < kAdvisedFrom) return;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t first = (begin + kHugePageSize - 1) & ~(kHugePageSize - 1);
    const uintptr_t last = (begin + size) & ~(kHugePageSize - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)buffer;
    (void)size;
#endif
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
    void* block = g_map(static_cast<unsigned long>(length));
    if (block == MAP_FAILED) return;
    data_ = static_cast<char*>(block);
    mapped_ = length;
}

void FileBuffer::Reset() {
    if (mapped_ != 0)
        ::munmap(data_, mapped_);
    else
        delete[] data_;
    data_ = nullptr;
    mapped_ = 0;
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
    if (fd_ < 0) return false;
    AdviseHugePages(buffer, size);
    uint64_t done = 0;
    while (done < size) {
        uint64_t want = size - done;
        if (want > kMaxReadChunk) want = kMaxReadChunk;
        long got = g_read(fd_, buffer + done, static_cast<unsigned long>(want));
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return false;  // the file shrank: a short read
        done += static_cast<uint64_t>(got);
    }
    return true;
}

void InputFile::Close() {
    if (fd_ >= 0) {
        ::close(fd_);  // also drops the flock
        fd_ = -1;
    }
    size_ = 0;
}

}  // namespace platform
}  // namespace tolvane
