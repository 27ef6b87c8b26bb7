#include "platform/input_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {
namespace platform {

namespace {

long SystemRead(int fd, void* buffer, unsigned long count) { return ::read(fd, buffer, count); }

ReadCall g_read = SystemRead;

// One read(2) delivers at most about 2 GiB; larger requests are split.
constexpr uint64_t kMaxReadChunk = 1u << 30;

}  // namespace

ReadCall SetReadCallForTesting(ReadCall call) {
    ReadCall previous = g_read;
    g_read = call ? call : SystemRead;
    return previous;
}

bool InputFile::Open(const char* path) {
    Close();
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open; it is refused below.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return false;
    }
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
}

bool InputFile::ReadAll(char* buffer, uint64_t size) {
    if (fd_ < 0) return false;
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
