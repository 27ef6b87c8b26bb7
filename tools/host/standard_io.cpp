/*
 * Looks after the process's standard streams: fills closed descriptors, detects lost output,
 * copies standard input to a memory file and decides whether an image goes to standard output.
 * Descriptors have to be reserved before other files are opened, since a new file takes the lowest
 * free number. Failures come back as a result with a text in `error`, except from
 * ReserveStandardDescriptors, which reports nothing.
 */
#include "standard_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tolvane_load {

void ReserveStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open gives the lowest free descriptor: this one.
        const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        // If an earlier open failed, a lower descriptor can come back instead of this one; it is
        // closed again.
        if (held >= 0 && held != fd) close(held);
    }
}

bool FlushStandardOutput(std::string* error) {
    // Cleared so that a reason left by some earlier call is not reported.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    int reason = errno;
    // The stream's error flag stays set after a failed write, so an earlier loss is found even
    // when this flush succeeds.
    if (flushed && !std::ferror(stdout)) return true;
    // A write that failed before the flush left no errno; an empty write asks the
    // descriptor again (ENOSPC from /dev/full, EBADF from a closed stdout).
    if (flushed && write(STDOUT_FILENO, "", 0) < 0) reason = errno;
    *error = std::string("cannot write to standard output: ") +
             (reason != 0 ? std::strerror(reason) : "write error");
    return false;
}

SpooledInput::~SpooledInput() {
    if (fd_ >= 0) close(fd_);
}

bool SpooledInput::Spool(std::string* error, bool* outOfMemory) {
    *outOfMemory = false;
    fd_ = memfd_create("tolvane-load standard input", MFD_CLOEXEC);
    if (fd_ < 0) {
        *outOfMemory = errno == ENOMEM;
        *error = std::string("cannot keep standard input: ") + std::strerror(errno);
        return false;
    }
    std::vector<char> block(1 << 20);
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(fd_, block.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                // A write that returns 0 sets no errno; it is treated as a full file, which also
                // keeps the loop from spinning.
                const int reason = put < 0 ? errno : ENOSPC;
                *outOfMemory = reason == ENOMEM || reason == ENOSPC;
                *error = std::string("cannot keep standard input: ") + std::strerror(reason);
                return false;
            }
            done += put;
        }
    }
    // Opening this path starts at position 0 although fd_ stands at the end. The path is good only
    // while this object lives, as the destructor closes fd_.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    return true;
}

ImageDestination DestinationOf(const std::string& output, std::string* error) {
    struct stat out {};
    const bool stdoutOpen = fstat(STDOUT_FILENO, &out) == 0;
    bool toStdout = output == "-";
    // A name for stdout's own regular file remains a file destination; a pipe or device is
    // recognised by its device and inode numbers.
    if (!toStdout && stdoutOpen && !S_ISREG(out.st_mode)) {
        struct stat named {};
        toStdout = stat(output.c_str(), &named) == 0 && named.st_dev == out.st_dev &&
                   named.st_ino == out.st_ino;
    }
    if (!toStdout) return ImageDestination::kFile;
    if (isatty(STDOUT_FILENO) == 1) {
        *error = "standard output is a terminal, not a place for a binary image; redirect it, or "
                 "name a file with -o";
        return ImageDestination::kRefused;
    }
    return ImageDestination::kStdout;
}

}  // namespace tolvane_load
