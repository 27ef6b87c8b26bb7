// SPDX-License-Identifier: MIT
#include "image/image_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/single_threaded.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/cancellation.h"
#include "base/input_check.h"
#include "base/paths.h"
#include "image/signal_cleanup.h"

namespace tolvane::host {

namespace {

std::atomic<void (*)(const char*)> g_createdHook{nullptr};
std::atomic<void (*)(const char*)> g_linkedHook{nullptr};
std::atomic<bool> g_unnamedRefused{false};

// Whether the process has threads besides the calling one (the kernel counts a folder's
// links as two plus its threads); true when it cannot tell. A process that never started a
// thread, as C's library knows, needs no look at /proc, a process's first of which costs
// tens of microseconds.
bool OtherThreads() {
    if (__libc_single_threaded) return false;
    struct stat task {};
    return stat("/proc/self/task", &task) != 0 || task.st_nlink > 3;
}

// The temporary file's name in the target's folder: the target's name between a dot and
// six random characters, cut so that it stays a valid file name however long the target's
// name is (cut before a UTF-8 continuation byte, not inside a character).
std::string TemporaryName(const std::string& name) {
    constexpr std::size_t kAdded = 8;  // "." before, ".XXXXXX" after
    std::size_t keep = std::min(name.size(), std::size_t{NAME_MAX} - kAdded);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return "." + name.substr(0, keep) + ".XXXXXX";
}

// Gives the temporary name's last six characters new values, so that a name another file
// holds is not tried twice.
void NewSuffix(std::string* temporary) {
    static std::atomic<uint64_t> counter{0};
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = (static_cast<uint64_t>(now.tv_sec) << 30) ^ static_cast<uint64_t>(now.tv_nsec) ^
                 (static_cast<uint64_t>(getpid()) << 40) ^
                 (counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
    x ^= x >> 31, x *= 0xBF58476D1CE4E5B9u, x ^= x >> 29;  // mixed, so that each character varies
    static const char kCharacters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (std::size_t i = temporary->size() - 6; i < temporary->size(); ++i, x /= 62)
        (*temporary)[i] = kCharacters[x % 62];
}

// Whether the kernel links an unnamed file by its descriptor alone for the process that
// opened it (Linux 6.10 on; before, only with the right to search any folder), so that no
// look at /proc is needed first: a process's first one costs more than a small load's
// other lookups together.
bool LinksOwnDescriptors() {
    static const bool links = [] {
        struct utsname system {};
        unsigned major = 0, minor = 0;
        return uname(&system) == 0 &&
               std::sscanf(system.release, "%u.%u", &major, &minor) == 2 &&
               (major > 6 || (major == 6 && minor >= 10));
    }();
    return links;
}

// Gives the file open as `fd` (unnamed) the name `path`; false with errno when it cannot,
// EEXIST when the name is taken. By the descriptor itself where the kernel lets this process
// (see LinksOwnDescriptors), else through its /proc link, which any user may link from.
bool LinkDescriptor(int fd, const std::string& path) {
    if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
    // A kernel that does not let this process refuses with ENOENT, a filter of system calls
    // perhaps otherwise: any refusal but a name taken tries /proc, whose error is the one told.
    if (errno == EEXIST) return false;
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Whether an absolute path, taken as text, is /dev or /proc or lies under one of them.
bool UnderDevOrProc(const std::string& path) {
    for (const std::string top : {"/dev", "/proc"})
        if (path.compare(0, top.size(), top) == 0 &&
            (path.size() == top.size() || path[top.size()] == '/'))
            return true;
    return false;
}

// Whether a folder, as the file system resolves it, holds devices and streams: /proc, or a
// proc file system anywhere, or /dev and what lies under it, but for a RAM file system
// mounted there of its own (/dev/shm), which holds plain files.
bool DeviceFolder(const std::string& folder) {
    struct statfs system {};
    if (statfs(folder.c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC) return true;
    if (!UnderDevOrProc(folder)) return false;
    if (folder == "/dev" || folder.compare(0, 6, "/proc/") == 0 || folder == "/proc") return true;
    struct stat dev {};
    struct stat here {};
    return system.f_type != TMPFS_MAGIC || stat("/dev", &dev) != 0 ||
           stat(folder.c_str(), &here) != 0 || here.st_dev == dev.st_dev;
}

std::string Reason(int error) { return std::strerror(error); }

// Whether a file offset of `base` + `more` fits off_t.
bool FitsOffset(uint64_t base, uint64_t more) {
    return base <= static_cast<uint64_t>(INT64_MAX) && more <= static_cast<uint64_t>(INT64_MAX) - base;
}

}  // namespace

bool WriteImage(const SparseBuffer& buffer, Range extent, bool durable, ImageFile* image,
                std::string* error) {
    // Taken when first needed: most images never need it, and for a small one it would be
    // most of the heap's growth. Left uninitialised: zeroing it would fault its pages in.
    std::unique_ptr<uint8_t[]> scratch;
    for (uint64_t at = extent.start; at < extent.end;) {
        // Pages that no write reached are a hole, however many there are: straight on to the
        // page where something may lie, which is then written from the page's start.
        const uint64_t pageEnd = std::min(extent.end, (at | (SparseBuffer::kPageSize - 1)) + 1);
        const uint64_t zeros = buffer.ZerosEnd(at, extent.end);
        if (zeros >= pageEnd) {
            const uint64_t to = zeros == extent.end ? zeros : zeros & ~(SparseBuffer::kPageSize - 1);
            image->WriteZeros(to - at);
            at = to;
            continue;
        }
        Span span = buffer.View(at, extent.end - at, scratch.get());
        if (span.count == 0) {
            scratch.reset(new uint8_t[SparseBuffer::kPageSize]);
            span = buffer.View(at, extent.end - at, scratch.get());
        }
        if (!image->Write(span.bytes, static_cast<std::size_t>(span.count), error)) return false;
        at += span.count;
    }
    return image->Commit(durable, error);
}

void SetTemporaryCreatedHookForTesting(void (*hook)(const char* path)) {
    g_createdHook.store(hook);
}

void SetTemporaryLinkedHookForTesting(void (*hook)(const char* path)) {
    g_linkedHook.store(hook);
}

void SetUnnamedFilesRefusedForTesting(bool refused) {
    g_unnamedRefused.store(refused);
}

bool NamesStreamOrDevice(const std::string& path) {
    NameLook look;
    return NamesStreamOrDevice(path, &look);
}

bool NamesStreamOrDevice(const std::string& path, NameLook* look) {
    *look = NameLook();
    look->taken = true;
    // Each step of the way: the folder as the file system resolves it, and the last name in
    // it, followed while it is a symbolic link (as far as the kernel follows links).
    std::string current = path;
    for (int links = 0; links <= 40; ++links) {
        char* resolved = realpath(FolderOf(current).c_str(), nullptr);
        if (resolved == nullptr)  // a folder that is not there: the path as written
            return look->streamOrDevice =
                       !current.empty() && current[0] == '/' && UnderDevOrProc(current);
        const std::string folder = resolved;
        std::free(resolved);
        if (DeviceFolder(folder)) return look->streamOrDevice = true;
        const std::string name = NameOf(current);
        const std::string full = InFolder(folder, name);
        if (full == "/dev" || full == "/proc") return look->streamOrDevice = true;
        struct stat link {};
        const bool exists = lstat(full.c_str(), &link) == 0;
        if (links == 0 && !name.empty() && name != "." && name != "..") {
            look->lastAsked = true;
            look->lastExists = exists;
            look->last = link;
        }
        if (!exists || !S_ISLNK(link.st_mode)) return false;
        char target[PATH_MAX];
        const ssize_t length = readlink(full.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return false;
        current.assign(target, static_cast<std::size_t>(length));
        if (current[0] != '/') current = InFolder(folder, current);
    }
    return false;  // a loop of links, which no open gets through
}

bool ImageFile::Create(const std::string& path, std::string* error) {
    NameLook look;
    NamesStreamOrDevice(path, &look);
    return Create(path, look, error);
}

bool ImageFile::Create(const std::string& path, const NameLook& look, std::string* error) {
    Discard();
    target_ = path;
    stream_ = false;
    replaces_ = false;
    written_ = hole_ = 0;
    if (!look.taken) return Create(path, error);
    if (look.streamOrDevice) {
        struct stat named {};
        const std::string kind = stat(path.c_str(), &named) == 0
                                     ? std::string(" is ") + FileKind(named.st_mode) + ", and"
                                     : "";
        *error = path + ":" + kind +
                 " a name under /dev or /proc stands for a device or stream: no image file is made "
                 "or renamed there";
        return false;
    }
    // A name that is no symbolic link is what the look saw; any other is asked again.
    struct stat existing {};
    bool exists = look.lastExists;
    if (look.lastAsked && !(look.lastExists && S_ISLNK(look.last.st_mode))) {
        existing = look.last;
    } else {
        struct stat link {};
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            char* resolved = realpath(path.c_str(), nullptr);
            if (resolved == nullptr) {
                *error = path + ": a symbolic link to nowhere (" + Reason(errno) + ")";
                return false;
            }
            target_ = resolved;
            std::free(resolved);
        }
        exists = stat(target_.c_str(), &existing) == 0;
    }

    // A new image takes the mode of the one it replaces, else the usual 0666 less umask.
    const mode_t mask = umask(0);
    umask(mask);
    mode_t mode = 0666 & ~mask;
    if (exists) {
        if (!S_ISREG(existing.st_mode)) {
            *error = path + ": is " + FileKind(existing.st_mode) +
                     "; the image is written to a new file and renamed into place, which would "
                     "replace it";
            return false;
        }
        // Only the permission bits: a set-id bit must not pass to contents from elsewhere,
        // now owned by whoever runs the tool.
        mode = existing.st_mode & 0777;
        replaces_ = true;
    }

    const std::string folder = FolderOf(target_);
    const std::string name = NameOf(target_);
    if (name.size() > NAME_MAX) {  // refused now, not at the rename after the load
        *error = path + ": " + Reason(ENAMETOOLONG);
        return false;
    }
    std::string temporary = InFolder(folder, TemporaryName(name));
    if (temporary.size() > PATH_MAX) {
        *error = path + ": the path is too long";
        return false;
    }
    // An unnamed file is linked into place by its descriptor, or through /proc where the
    // kernel does not let it be: without either, the named temporary file.
    if (!g_unnamedRefused.load() && (LinksOwnDescriptors() || access("/proc/self/fd", X_OK) == 0)) {
        do {
            fd_ = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ >= 0) {
            unnamed_ = true;
            if (fchmod(fd_, mode) != 0) {  // the mode is exact, umask or not
                *error = target_ + ": " + Reason(errno);
                Discard();
                return false;
            }
            return true;
        }
        // Only a file system without unnamed files (or a kernel without them) takes the
        // named temporary file; any other failure would meet that file too.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            *error = "cannot create a file in " + folder + " for " + path + ": " + Reason(errno);
            return false;
        }
    }
    return CreateNamed(path, folder, temporary, mode, error);
}

bool ImageFile::CreateNamed(const std::string& path, const std::string& folder,
                            const std::string& name, mode_t mode, std::string* error) {
    std::string temporary = name;
    // No signal on this thread while the cleanup is being set up, nor between the file's
    // creation and its name's publication; a handler on another thread waits for the name.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    InstallSignalCleanup();
    slot_ = ClaimSlot();
    int reason = EINTR;
    if (!EndingBySignal()) {  // else the process is ending by a signal: no new file
        fd_ = mkostemp(&temporary[0], O_CLOEXEC);
        reason = errno;
    }
    if (fd_ >= 0) {
        if (void (*hook)(const char*) = g_createdHook.load()) hook(temporary.c_str());
        if (slot_ >= 0) {
            NameSlot(slot_, temporary);
            PublishSlot(slot_);
        }
    } else if (slot_ >= 0) {
        ReleaseSlot(slot_);
        slot_ = -1;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd_ < 0) {
        *error = "cannot create a file in " + folder + " for " + path + ": " + Reason(reason);
        return false;
    }
    temporary_ = temporary;
    if (fchmod(fd_, mode) != 0) {
        *error = temporary_ + ": " + Reason(errno);
        Discard();
        return false;
    }
    return true;
}

bool ImageFile::LinkIntoPlace(std::string* error) {
    const std::string folder = FolderOf(target_);
    std::string temporary = InFolder(folder, TemporaryName(NameOf(target_)));
    // The write-back of an image that replaces another starts now, not in the rename (ext4
    // and btrfs start it there), which a SIGKILL could then cut short with the file named.
    if (replaces_) sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    // No signal on this thread from the link to the rename: a handler or a default action
    // that ends the process meets the file unnamed, or in place. Only SIGKILL cannot wait:
    // it leaves the whole new image under the temporary name if it comes during the link.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    // Another thread may take a signal that ends the process meanwhile: in a process of
    // several threads the temporary name is the signal cleanup's for that span, as a named
    // temporary file's is. A process of one thread needs no cleanup at all.
    int slot = -1;
    if (replaces_ && OtherThreads()) {
        InstallSignalCleanup();
        slot = ClaimSlot();
    }
    int reason = 0;
    std::string failed;
    // No image there yet: the file takes the target's name at once, with no other name.
    bool placed = !replaces_ && LinkDescriptor(fd_, target_);
    if (!placed && !replaces_ && errno != EEXIST) {
        reason = errno;
        failed = "cannot link the image into " + folder + " as " + target_;
    }
    for (int attempt = 0; !placed && reason == 0; ++attempt) {
        NewSuffix(&temporary);
        if (slot >= 0) {
            if (EndingBySignal()) {  // the process is ending by a signal: no new name
                reason = EINTR;
                failed = "cannot link the image into " + folder;
                break;
            }
            NameSlot(slot, temporary);
        }
        if (LinkDescriptor(fd_, temporary)) {
            if (slot >= 0) PublishSlot(slot);
            if (void (*hook)(const char*) = g_linkedHook.load()) hook(temporary.c_str());
            break;
        }
        if (errno != EEXIST || attempt == 100) {
            reason = errno;
            failed = "cannot link the image into " + folder + " as " + temporary;
        }
    }
    if (!placed && reason == 0 && rename(temporary.c_str(), target_.c_str()) != 0) {
        reason = errno;
        failed = "cannot rename " + temporary + " to " + target_;
        unlink(temporary.c_str());
    }
    ReleaseSlot(slot);  // whether a link was made or not
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (reason == 0) return true;
    *error = failed + ": " + Reason(reason);
    return false;
}

void ImageFile::OpenStream(int fd, const std::string& name) {
    Discard();
    target_ = name;
    fd_ = fd;
    stream_ = true;
    unnamed_ = false;
    replaces_ = false;
    written_ = hole_ = 0;
}

void ImageFile::OpenMemory(std::string* text, const std::string& name) {
    Discard();
    target_ = name;
    memory_ = text;
    replaces_ = false;
    written_ = hole_ = 0;
}

bool ImageFile::Fail(const std::string& what, int reason, std::string* error) {
    *error = what + target_ + ": " + Reason(reason);
    Discard();
    return false;
}

bool ImageFile::WriteAll(const uint8_t* data, std::size_t count, std::string* error) {
    // No blocks are allocated ahead of the data: a rename over an existing image then makes
    // the file system write the new one out first, so a power cut leaves the old image or
    // the new one, never one of the right size that reads as zeros.
    written_ += count;
    while (count > 0) {
        const ssize_t written = write(fd_, data, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return Fail("cannot write ", written < 0 ? errno : ENOSPC, error);
        data += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ImageFile::EndHole(std::string* error) {
    if (hole_ == 0) return true;
    if (stream_) {
        static const uint8_t kZeros[SparseBuffer::kPageSize] = {};
        while (hole_ > 0) {
            const std::size_t step = static_cast<std::size_t>(std::min<uint64_t>(hole_, sizeof kZeros));
            hole_ -= step;
            if (!WriteAll(kZeros, step, error)) return false;
        }
        return true;
    }
    if (!FitsOffset(written_, hole_)) return Fail("cannot write ", EFBIG, error);
    if (lseek(fd_, static_cast<off_t>(written_ + hole_), SEEK_SET) < 0)
        return Fail("cannot write ", errno, error);
    written_ += hole_;
    hole_ = 0;
    return true;
}

void ImageFile::WriteZeros(uint64_t count) {
    if (memory_ != nullptr) {
        memory_->append(static_cast<std::size_t>(count), '\0');
        written_ += count;
        return;
    }
    hole_ += count;
}

bool ImageFile::Write(const uint8_t* data, std::size_t count, std::string* error) {
    if (memory_ != nullptr) {
        memory_->append(reinterpret_cast<const char*>(data), count);
        written_ += count;
        return true;
    }
    // Runs of bytes between whole zero blocks go out in one write each.
    const uint8_t* run = data;
    std::size_t runLength = 0;
    while (count > 0) {
        const uint64_t at = written_ + hole_ + runLength;
        const std::size_t step =
            static_cast<std::size_t>(std::min<uint64_t>(count, kHoleBlock - at % kHoleBlock));
        const bool zeros = step == kHoleBlock && data[0] == 0 &&
                           std::memcmp(data, data + 1, kHoleBlock - 1) == 0;
        if (zeros) {
            if (runLength > 0 && !(EndHole(error) && WriteAll(run, runLength, error))) return false;
            runLength = 0;
            hole_ += kHoleBlock;
        } else {
            if (runLength == 0) run = data;
            runLength += step;
        }
        data += step;
        count -= step;
    }
    return runLength == 0 || (EndHole(error) && WriteAll(run, runLength, error));
}

bool ImageFile::Commit(bool durable, std::string* error) {
    if (memory_ != nullptr) {
        memory_ = nullptr;
        return true;
    }
    if (stream_) {
        if (!EndHole(error)) return false;
        // A pipe cannot be synced (EINVAL); the stream stays the caller's, nothing to rename.
        if (durable && fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
            return Fail("cannot write ", errno, error);
        fd_ = -1;
        return true;
    }
    // An image that ends in a hole gets its size here.
    if (hole_ > 0) {
        if (!FitsOffset(written_, hole_)) return Fail("cannot write ", EFBIG, error);
        if (ftruncate(fd_, static_cast<off_t>(written_ + hole_)) != 0)
            return Fail("cannot write ", errno, error);
        written_ += hole_;
        hole_ = 0;
    }
    if (durable && fsync(fd_) != 0) {
        *error = "cannot write " + target_ + ": " + Reason(errno);
        Discard();
        return false;
    }
    if (unnamed_) {
        if (!LinkIntoPlace(error)) {
            Discard();
            return false;
        }
        // The image is in place; a file system that reports a late write failure only now
        // (at close, which needed the file open for the link) still has it said.
        const int fd = fd_;
        fd_ = -1;
        unnamed_ = false;
        if (close(fd) != 0) {
            *error = "cannot write " + target_ + ": " + Reason(errno);
            return false;
        }
    } else {
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) {
            *error = "cannot write " + target_ + ": " + Reason(errno);
            Discard();
            return false;
        }
        if (rename(temporary_.c_str(), target_.c_str()) != 0) {
            *error = "cannot rename " + temporary_ + " to " + target_ + ": " + Reason(errno);
            Discard();
            return false;
        }
        ReleaseSlot(slot_);
        slot_ = -1;
        temporary_.clear();
    }
    if (!durable) return true;
    // The rename itself reaches the disk with the folder.
    const int folder = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

void ImageFile::Discard() {
    // Runs whole, also in the destructor: the temporary file never stays behind.
    CancellationDeferred deferred;
    memory_ = nullptr;
    if (fd_ >= 0 && !stream_) close(fd_);  // an unnamed file goes with its last descriptor
    fd_ = -1;
    unnamed_ = false;
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());  // before the slot goes, so that no signal misses the file
        ReleaseSlot(slot_);
        slot_ = -1;
        temporary_.clear();
    }
}

}  // namespace tolvane::host
