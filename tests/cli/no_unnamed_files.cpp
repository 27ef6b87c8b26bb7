// SPDX-License-Identifier: MIT
// Loaded with LD_PRELOAD into tolvane-load: open() and openat() refuse O_TMPFILE with
// EOPNOTSUPP, as a file system without unnamed files does, and pass every other open to the
// kernel; so the image takes its named temporary file and the signal cleanup.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#define TOLVANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The mode argument comes only with O_CREAT or O_TMPFILE.
int OpenAt(int folder, const char* path, int flags, va_list arguments) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(arguments, mode_t) : 0;
    return static_cast<int>(syscall(SYS_openat, folder, path, flags, mode));
}

}  // namespace

TOLVANE_EXPORT int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = OpenAt(AT_FDCWD, path, flags, arguments);
    va_end(arguments);
    return fd;
}

TOLVANE_EXPORT int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = OpenAt(AT_FDCWD, path, flags, arguments);
    va_end(arguments);
    return fd;
}

TOLVANE_EXPORT int openat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = OpenAt(folder, path, flags, arguments);
    va_end(arguments);
    return fd;
}

TOLVANE_EXPORT int openat64(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = OpenAt(folder, path, flags, arguments);
    va_end(arguments);
    return fd;
}
