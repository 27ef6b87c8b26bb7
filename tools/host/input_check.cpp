#include "input_check.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "image_file.h"

namespace tolvane_load {

namespace {

// The kind of a file that cannot be opened for reading (a socket, say), when it is not a
// regular one; null otherwise.
const char* KindIfNotRegular(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return nullptr;
    return FileKind(info.st_mode);
}

std::string NotRegular(const std::string& path, const char* kind) {
    return path + ": is " + kind + ", not a regular file";
}

}  // namespace

bool CheckInput(const std::string& path, FileIdentity* identity, std::string* error) {
    int fd;
    do {
        // O_NONBLOCK: a FIFO without a writer must not hold the check up; it is refused below.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int reason = errno;
        const char* kind = KindIfNotRegular(path);
        *error = kind != nullptr ? NotRegular(path, kind) : path + ": " + std::strerror(reason);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        *error = path + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = NotRegular(path, FileKind(info.st_mode));
        close(fd);
        return false;
    }
    // Any number of readers may hold the file at once; a writer's exclusive lock keeps the
    // module out, and so this check.
    int locked;
    do {
        locked = flock(fd, LOCK_SH | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    const int reason = errno;
    close(fd);
    if (locked != 0) {
        *error = reason == EWOULDBLOCK ? path + ": is locked by another process"
                                       : path + ": cannot be locked: " + std::strerror(reason);
        return false;
    }
    identity->device = info.st_dev;
    identity->inode = info.st_ino;
    return true;
}

bool IsSameFile(const std::string& path, const FileIdentity& identity) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && info.st_dev == identity.device &&
           info.st_ino == identity.inode;
}

}  // namespace tolvane_load
