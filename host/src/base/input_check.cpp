// SPDX-License-Identifier: MIT
#include "base/input_check.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/cancellation.h"

namespace tolvane::host {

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

// Takes a shared lock without waiting, as the module does; errno tells why it failed.
bool ShareLock(int fd) {
    int locked;
    do {
        locked = flock(fd, LOCK_SH | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked == 0;
}

std::string LockFailure(const std::string& path, int reason) {
    return reason == EWOULDBLOCK ? path + ": is locked by another process"
                                 : path + ": cannot be locked: " + std::strerror(reason);
}


// A stream that was opened without waiting, as one opened to be read to its end by blocking
// reads, as an open that waits would have left it; -1 with errno when it cannot be. A FIFO
// that no writer has opened yet is waited for (the kernel reports no hang-up on one opened
// so before a writer has come and gone), and then blocks. A device is opened again as one
// that waits does (a terminal line waits for its carrier, say), before the first descriptor
// is closed.
int ReadyForBlockingReads(HeldDescriptor* opened, const std::string& path, unsigned mode) {
    if (S_ISCHR(mode)) {
        int fd;
        do {
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }
    pollfd waiting{opened->Get(), POLLIN, 0};
    int ready;
    do {
        ready = poll(&waiting, 1, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    const int flags = fcntl(opened->Get(), F_GETFL);
    if (flags < 0 || fcntl(opened->Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    return opened->Release();
}

enum class Checked { kFile, kStream, kRefused };

// The rest of the check of `path`, open as `fd` (which it takes over), with `info` from its
// fstat; `error` (when given) gets the reason of a refusal. With `stream` given, a FIFO or
// character device is handed back open there.
Checked CheckOpened(const std::string& path, int fd, const struct stat& info,
                    FileIdentity* identity, std::string* error, FileTail* tail, int* stream) {
    if (!S_ISREG(info.st_mode)) {
        if (stream != nullptr && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) {
            HeldDescriptor opened(fd);
            *stream = ReadyForBlockingReads(&opened, path, info.st_mode);
            if (*stream >= 0) return Checked::kStream;
            if (error != nullptr) *error = path + ": " + std::strerror(errno);
            return Checked::kRefused;
        }
        if (error != nullptr) *error = NotRegular(path, FileKind(info.st_mode));
        close(fd);
        return Checked::kRefused;
    }
    // Any number of readers may hold the file at once; a writer's exclusive lock keeps the
    // module out, and so this check.
    const bool locked = ShareLock(fd);
    const int reason = errno;
    if (!locked) {
        close(fd);
        if (error != nullptr) *error = LockFailure(path, reason);
        return Checked::kRefused;
    }
    *identity = IdentityOf(info);
    // Which file system, for telling pseudo-files, whose sizes say nothing of what they hold;
    // those take no blocks, and a file that does is none (a call spared per input).
    struct statfs system {};
    if (info.st_blocks == 0 && fstatfs(fd, &system) == 0)
        identity->fileSystem = static_cast<unsigned long>(system.f_type);
    if (tail != nullptr) tail->length = 0;
    // Only a hint for the report, and only of a file that takes blocks: reading a pseudo-file
    // may take what it holds from whoever reads it next.
    if (tail != nullptr && info.st_blocks != 0 && identity->size != 0) {
        const uint64_t wanted = std::min<uint64_t>(identity->size, FileTail::kCapacity);
        tail->offset = identity->size - wanted;
        ssize_t got;
        do {
            got = pread(fd, tail->bytes, static_cast<std::size_t>(wanted),
                        static_cast<off_t>(tail->offset));
        } while (got < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(wanted)) tail->length = static_cast<std::size_t>(got);
    }
    close(fd);
    return Checked::kFile;
}

// CheckInput, and with `stream` given, CheckInputOrStream; `opened`: the path already open.
Checked Check(const std::string& path, FileIdentity* identity, std::string* error,
              FileTail* tail, int* stream, int opened) {
    const int fd = opened >= 0 ? opened : OpenAsTheModule(path);
    if (fd < 0) {
        const int reason = errno;
        const char* kind = KindIfNotRegular(path);
        *error = kind != nullptr ? NotRegular(path, kind) : path + ": " + std::strerror(reason);
        return Checked::kRefused;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        *error = path + ": " + std::strerror(errno);
        close(fd);
        return Checked::kRefused;
    }
    return CheckOpened(path, fd, info, identity, error, tail, stream);
}

// The processors this thread may run on (its affinity mask, which a container or taskset
// narrows); 1 when that cannot be told.
unsigned UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

std::atomic<void (*)(const char*)> g_aheadHook{nullptr};

// The work of CheckFilesAhead, shared by its threads, which take the inputs in chunks.
struct AheadWork {
    static constexpr std::size_t kChunk = 32;
    const std::vector<std::string>* paths;
    std::vector<FileIdentity>* identities;
    std::vector<FileTail>* tails;
    CheckedAhead* results;
    std::atomic<std::size_t> next{0};

    // Takes no memory from the heap: a thread's first allocation would give it an arena of
    // its own, 64 MiB of address space kept to the process's end.
    void Run() {
        const std::size_t count = paths->size();
        for (;;) {
            const std::size_t first = next.fetch_add(kChunk, std::memory_order_relaxed);
            if (first >= count) return;
            for (std::size_t i = first; i < count && i < first + kChunk; ++i) {
                const std::string& path = (*paths)[i];
                struct stat info {};
                if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
                if (void (*hook)(const char*) = g_aheadHook.load()) hook(path.c_str());
                const int fd = OpenAsTheModule(path);
                if (fd < 0 || fstat(fd, &info) != 0) {
                    if (fd >= 0) close(fd);
                    continue;
                }
                // Replaced since the stat by something else (a FIFO, whose waiting writer a
                // close would let through to no reader): the check in turn takes it as open.
                if (!S_ISREG(info.st_mode)) {
                    results->opened[i] = fd;
                    continue;
                }
                results->passed[i] = CheckOpened(path, fd, info, &(*identities)[i], nullptr,
                                                 &(*tails)[i], nullptr) == Checked::kFile;
            }
        }
    }
    static void* Thread(void* work) {
        static_cast<AheadWork*>(work)->Run();
        return nullptr;
    }
};

}  // namespace

CheckedAhead::~CheckedAhead() {
    CancellationDeferred deferred;
    for (const int fd : opened)
        if (fd >= 0) close(fd);
}

void SetCheckAheadHookForTesting(void (*hook)(const char* path)) { g_aheadHook.store(hook); }

void CheckFilesAhead(const std::vector<std::string>& paths, std::vector<FileIdentity>* identities,
                     std::vector<FileTail>* tails, CheckedAhead* results) {
    const std::size_t count = paths.size();
    if (count < kAheadFrom) return;
    // A thread for every 32 inputs, up to 8 with this one: more gain little over the file
    // system's own work. (Starting threads costs about a millisecond here, which 256 inputs
    // just repay.)
    constexpr std::size_t kMostThreads = 8;
    const std::size_t threads = std::min<std::size_t>(
        {UsableProcessors(), kMostThreads, (count + AheadWork::kChunk - 1) / AheadWork::kChunk});
    if (threads < 2) return;
    AheadWork work;
    work.paths = &paths;
    work.identities = identities;
    work.tails = tails;
    work.results = results;
    // The threads are joined before anything here can unwind: no cancellation is acted on
    // meanwhile (a check waits only on a slow file system), and a thread that cannot be
    // started leaves its share to the others. They block every signal, which this thread
    // takes as before, and run on small stacks (a check needs a few KiB).
    CancellationDeferred deferred;
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    pthread_attr_t small;
    const bool attributes = pthread_attr_init(&small) == 0;
    if (attributes) pthread_attr_setstacksize(&small, 64 * 1024);
    pthread_t helpers[kMostThreads];
    std::size_t started = 0;
    for (std::size_t i = 1; i < threads; ++i)
        if (pthread_create(&helpers[started], attributes ? &small : nullptr, &AheadWork::Thread,
                           &work) == 0)
            ++started;
    if (attributes) pthread_attr_destroy(&small);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    work.Run();
    for (std::size_t i = 0; i < started; ++i) pthread_join(helpers[i], nullptr);
}

bool CheckInput(const std::string& path, FileIdentity* identity, std::string* error,
                FileTail* tail, int opened) {
    return Check(path, identity, error, tail, nullptr, opened) == Checked::kFile;
}

bool CheckInputOrStream(const std::string& path, FileIdentity* identity, std::string* error,
                        FileTail* tail, int* stream, int opened) {
    *stream = -1;
    return Check(path, identity, error, tail, stream, opened) != Checked::kRefused;
}

const char* FileKind(unsigned mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR: return "a directory";
        case S_IFIFO: return "a FIFO";
        case S_IFSOCK: return "a socket";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFREG: return "a regular file";
        default: return "not a regular file";
    }
}

int OpenAsTheModule(const std::string& path) {
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

FileIdentity IdentityOf(const struct stat& info) {
    FileIdentity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = static_cast<uint64_t>(info.st_size);
    identity.changedSeconds = info.st_mtim.tv_sec;
    identity.changedNanoseconds = info.st_mtim.tv_nsec;
    return identity;
}

bool IdentityNow(const std::string& path, FileIdentity* identity) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    *identity = IdentityOf(info);
    return true;
}

bool IdentityNow(int fd, FileIdentity* identity) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    *identity = IdentityOf(info);
    return true;
}

bool DescriptorIdentity(int fd, FileIdentity* identity) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    *identity = IdentityOf(info);
    return true;
}

std::string DiagnoseSilentRefusal(const std::string& path, const FileIdentity& checked) {
    struct stat now {};
    if (stat(path.c_str(), &now) != 0) {
        return errno == ENOENT ? path + ": vanished while being read"
                               : path + ": can no longer be reached: " + std::strerror(errno);
    }
    if (now.st_dev != checked.device || now.st_ino != checked.inode)
        return path + ": was replaced by another file while being read";
    if (!S_ISREG(now.st_mode)) return path + ": is now " + FileKind(now.st_mode);
    if (static_cast<uint64_t>(now.st_size) != checked.size)
        return path + ": changed size while being read (" + std::to_string(checked.size) +
               " -> " + std::to_string(now.st_size) + " bytes)";
    const int fd = OpenAsTheModule(path);
    if (fd < 0) return path + ": became unreadable: " + std::strerror(errno);
    const bool locked = ShareLock(fd);
    const int lockReason = errno;
    // The last byte read back: a file that cannot be read any more says so here.
    char last = 0;
    const ssize_t read =
        now.st_size > 0 ? pread(fd, &last, 1, static_cast<off_t>(now.st_size - 1)) : 0;
    const int readReason = errno;
    close(fd);
    if (!locked) return LockFailure(path, lockReason);
    if (read < 0) return path + ": cannot be read: " + std::strerror(readReason);
    if (now.st_mtim.tv_sec != checked.changedSeconds ||
        now.st_mtim.tv_nsec != checked.changedNanoseconds)
        return path + ": changed while being read";
    return path + ": not loaded, and the module gave no reason";
}

}  // namespace tolvane::host
