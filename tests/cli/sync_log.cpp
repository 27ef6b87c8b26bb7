// SPDX-License-Identifier: MIT
// Loaded with LD_PRELOAD into tolvane-load: writes one line for each call that makes data
// reach the disk and each call that gives a file its name, in the order they come, to the
// file that TOLVANE_SYNC_LOG names, then makes the call itself. So a test sees which file
// was synced, before or after it took its place:
//   fsync DEV:INODE, fdatasync DEV:INODE, syncfs DEV:INODE   the descriptor's file
//   place PATH                                              rename, renameat(2), linkat
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#define TOLVANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void Log(const char* line) {
    const char* path = getenv("TOLVANE_SYNC_LOG");
    if (path == nullptr) return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::size_t length = 0;
    while (line[length] != '\0') ++length;
    (void)!write(fd, line, length);
    close(fd);
}

void LogFile(const char* call, int fd) {
    struct stat facts;
    char line[128];
    if (fstat(fd, &facts) != 0)
        std::snprintf(line, sizeof line, "%s bad-descriptor\n", call);
    else
        std::snprintf(line, sizeof line, "%s %llu:%llu\n", call,
                      static_cast<unsigned long long>(facts.st_dev),
                      static_cast<unsigned long long>(facts.st_ino));
    Log(line);
}

void LogPlace(const char* path) {
    char line[4200];
    std::snprintf(line, sizeof line, "place %s\n", path);
    Log(line);
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

TOLVANE_EXPORT int fsync(int fd) {
    LogFile("fsync", fd);
    return Next<int (*)(int)>("fsync")(fd);
}

TOLVANE_EXPORT int fdatasync(int fd) {
    LogFile("fdatasync", fd);
    return Next<int (*)(int)>("fdatasync")(fd);
}

TOLVANE_EXPORT int syncfs(int fd) {
    LogFile("syncfs", fd);
    return Next<int (*)(int)>("syncfs")(fd);
}

TOLVANE_EXPORT int rename(const char* from, const char* to) {
    LogPlace(to);
    return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

TOLVANE_EXPORT int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    LogPlace(to);
    return Next<int (*)(int, const char*, int, const char*)>("renameat")(fromFolder, from,
                                                                         toFolder, to);
}

TOLVANE_EXPORT int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                             unsigned int flags) {
    LogPlace(to);
    return Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(
        fromFolder, from, toFolder, to, flags);
}

TOLVANE_EXPORT int linkat(int fromFolder, const char* from, int toFolder, const char* to,
                          int flags) {
    LogPlace(to);
    return Next<int (*)(int, const char*, int, const char*, int)>("linkat")(fromFolder, from,
                                                                          toFolder, to, flags);
}
