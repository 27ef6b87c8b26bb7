// SPDX-License-Identifier: MIT
#include "image/standard_io.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/cancellation.h"
#include "base/input_check.h"
#include "image/image_file.h"

namespace tolvane::host {

void ReserveStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open gives the lowest free descriptor: this one.
        const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) close(held);
    }
}

bool FlushStandardOutput(std::string* error) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    int reason = errno;
    if (flushed && !std::ferror(stdout)) return true;
    // A write that failed before the flush left no errno; an empty write asks the
    // descriptor again (ENOSPC from /dev/full, EBADF from a closed stdout).
    if (flushed && write(STDOUT_FILENO, "", 0) < 0) reason = errno;
    *error = std::string("cannot write to standard output: ") +
             (reason != 0 ? std::strerror(reason) : "write error");
    return false;
}

SpooledInput::~SpooledInput() {
    if (fd_ < 0) return;
    CancellationDeferred deferred;
    close(fd_);
}

bool SpooledInput::Spool(std::string* error, bool* outOfMemory) {
    return SpoolFrom(STDIN_FILENO, "standard input", kLargestInput, error, outOfMemory);
}

bool SpooledInput::SpoolFile(const std::string& path, std::string* error, bool* outOfMemory) {
    *outOfMemory = false;
    // Without blocking: a pseudo-file that waits for data (/proc/kmsg, a trace pipe) gives
    // what it holds now, and the read ends there instead of waiting for good.
    const int fd = OpenAsTheModule(path);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    return Keep(fd, path, kLargestInput, true, error, outOfMemory);
}

bool SpooledInput::SpoolFrom(int fd, const std::string& name, uint64_t limit, std::string* error,
                             bool* outOfMemory) {
    return Keep(fd, name, limit, false, error, outOfMemory);
}

bool SpooledInput::Keep(int fd, const std::string& name, uint64_t limit, bool endWhenDry,
                        std::string* error, bool* outOfMemory) {
    *outOfMemory = false;
    fd_ = memfd_create("tolvane-load input", MFD_CLOEXEC);
    if (fd_ < 0) {
        *outOfMemory = errno == ENOMEM;
        *error = "cannot keep " + name + ": " + std::strerror(errno);
        return false;
    }
    auto keepFailed = [&](int reason) {
        *outOfMemory = reason == ENOMEM || reason == ENOSPC;
        *error = "cannot keep " + name + ": " + std::strerror(reason);
        return false;
    };
    std::vector<char> block(1 << 20);
    uint64_t total = 0;
    for (;;) {
        // Never more than one byte past the limit: that byte is enough to tell.
        const std::size_t want =
            static_cast<std::size_t>(std::min<uint64_t>(block.size(), limit - total + 1));
        const ssize_t got = read(fd, block.data(), want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN && endWhenDry) break;
        if (got < 0) {
            *error = "cannot read " + name + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(fd_, block.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return keepFailed(put < 0 ? errno : ENOSPC);
            done += put;
        }
        total += static_cast<uint64_t>(got);
        if (total > limit) {
            // Too large to load: its bytes are let go, and the module is shown a file of the
            // size it refuses with its own message, at no cost in memory.
            tooLarge_ = true;
            if (ftruncate(fd_, 0) != 0 || ftruncate(fd_, static_cast<off_t>(kLargestInput + 1)) != 0)
                return keepFailed(errno);
            break;
        }
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    return true;
}

bool IsPseudoFile(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    FileIdentity file;
    file.size = static_cast<uint64_t>(info.st_size);
    struct statfs system {};
    if (statfs(path.c_str(), &system) == 0) file.fileSystem = static_cast<unsigned long>(system.f_type);
    return IsPseudoFile(file);
}

bool IsPseudoFile(const FileIdentity& checked) {
    if (checked.size == 0) return true;
    // One the module refuses for its size (/proc/kcore) it refuses unread, as it should.
    if (checked.size > kLargestInput) return false;
    switch (checked.fileSystem) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
            return true;
        default:
            return false;
    }
}

ImageDestination DestinationOf(const std::string& output, std::string* error, NameLook* look) {
    NameLook own;
    if (look == nullptr) look = &own;
    *look = NameLook();
    struct stat out {};
    const bool stdoutOpen = fstat(STDOUT_FILENO, &out) == 0;
    bool toStdout = output == "-";
    if (!toStdout) {
        struct stat named {};
        const bool exists = stat(output.c_str(), &named) == 0;
        const int reason = errno;
        const bool isStdout = exists && stdoutOpen && named.st_dev == out.st_dev &&
                              named.st_ino == out.st_ino;
        if (NamesStreamOrDevice(output, look)) {
            // A name of a device or stream: standard output's takes the image as a stream,
            // whatever stands behind it (a file, deleted or not, a memory file, a pipe, a
            // socket); any other is refused, as no file is made or renamed there.
            if (!isStdout) {
                *error = output +
                         (exists ? std::string(": is ") + FileKind(named.st_mode) + ", not standard output"
                         : reason == ENOENT ? std::string(": no file is made there")
                                            : ": " + std::string(std::strerror(reason))) +
                         "; under /dev and /proc only standard output takes an image (-o - names "
                         "it)";
                return ImageDestination::kRefused;
            }
            toStdout = true;
        } else {
            toStdout = isStdout && !S_ISREG(out.st_mode);
        }
    }
    if (!toStdout) return ImageDestination::kFile;
    if (isatty(STDOUT_FILENO) == 1) {
        *error = "standard output is a terminal, not a place for a binary image; redirect it, or "
                 "name a file with -o";
        return ImageDestination::kRefused;
    }
    return ImageDestination::kStdout;
}

}  // namespace tolvane::host
