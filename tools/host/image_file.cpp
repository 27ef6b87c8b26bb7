/*
 * Builds an image under a temporary name and moves it over the target in one rename. Create must
 * succeed before Write, and Commit ends the sequence; once the temporary file exists, a failure in
 * any of the three runs Discard, which closes and removes it. The file-wide path and flag mirror
 * temporary_, because the signal handler cannot reach the object.
 */
#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace tolvane_load {

namespace {

// The temporary file that a signal handler removes before the process dies.
char g_pendingPath[PATH_MAX + 1];
volatile std::sig_atomic_t g_pending = 0;

extern "C" void RemovePendingAndDie(int signal) {
    if (g_pending != 0) unlink(g_pendingPath);
    // Without the default action back in place, raise would lead into this handler again.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void InstallSignalCleanup() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        std::signal(signal, RemovePendingAndDie);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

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

bool ImageFile::Create(const std::string& path, std::string* error) {
    Discard();
    target_ = path;
    replaces_ = false;
    struct stat link {};
    // rename would replace the link itself, not the file it points to, so the resolved path
    // becomes the target.
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            *error = path + ": a symbolic link to nowhere (" + Reason(errno) + ")";
            return false;
        }
        target_ = resolved;
        std::free(resolved);
    }

    // A new image takes the mode of the one it replaces, else the usual 0666 less umask.
    const mode_t mask = umask(0);
    // umask can be read only by setting it, so the old value goes straight back. With 022, a new
    // image gets 0666 & ~022 = 0644.
    umask(mask);
    mode_t mode = 0666 & ~mask;
    struct stat existing {};
    if (stat(target_.c_str(), &existing) == 0) {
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
    const std::size_t slash = target_.find_last_of('/');
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string temporary = (folder == "/" ? "" : folder) + "/." + name + ".XXXXXX";
    // The limit makes the path and its end zero fit the PATH_MAX + 1 bytes of g_pendingPath. A
    // target out/a.bin gives the template out/.a.bin.XXXXXX, in the same folder because rename
    // cannot cross file systems.
    if (temporary.size() > PATH_MAX) {
        *error = path + ": the path is too long";
        return false;
    }
    InstallSignalCleanup();
    fd_ = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd_ < 0) {
        *error = "cannot create a file in " + folder + " for " + path + ": " + Reason(errno);
        return false;
    }
    temporary_ = temporary;
    std::memcpy(g_pendingPath, temporary_.c_str(), temporary_.size() + 1);
    // Set only after the copy, so that the handler does not unlink a half-written path.
    g_pending = 1;
    // mkostemp creates the file with mode 0600, whatever the target had.
    if (fchmod(fd_, mode) != 0) {
        *error = temporary_ + ": " + Reason(errno);
        // The message is made first: Discard clears temporary_, and its close and unlink may
        // change errno.
        Discard();
        return false;
    }
    return true;
}

bool ImageFile::Write(const uint8_t* data, std::size_t count, std::string* error) {
    while (count > 0) {
        const ssize_t written = write(fd_, data, count);
        if (written < 0 && errno == EINTR) continue;
        // A count of zero sets no errno, so it is reported as a full disk.
        if (written <= 0) {
            *error = "cannot write " + target_ + ": " + Reason(written < 0 ? errno : ENOSPC);
            Discard();
            return false;
        }
        data += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ImageFile::Commit(bool durable, std::string* error) {
    // The contents go to disk before the rename, else a power cut could leave the target's name on
    // an incomplete file.
    if (durable && fsync(fd_) != 0) {
        *error = "cannot write " + target_ + ": " + Reason(errno);
        Discard();
        return false;
    }
    // fd_ is cleared before close, so that Discard after a failed close does not close the same
    // number again.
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
    g_pending = 0;
    temporary_.clear();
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
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        g_pending = 0;
        unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace tolvane_load
