// SPDX-License-Identifier: MIT
// The check of an input file before the module runs. The module refuses a file it cannot
// open without a word; this check follows the module's own rule and says why.
#ifndef TOLVANE_HOST_INPUT_CHECK_H
#define TOLVANE_HOST_INPUT_CHECK_H

#include <sys/stat.h>   // struct stat
#include <sys/types.h>  // dev_t, ino_t

#include <cstddef>  // the tail's capacity
#include <cstdint>  // sizes, times
#include <string>   // paths and error texts
#include <vector>   // the inputs checked ahead

namespace tolvane::host {

// Which file a path named when it was checked, and its size and time of change then.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t size = 0;
    int64_t changedSeconds = 0;
    long changedNanoseconds = 0;
    // The type of the file system that holds it (statfs's f_type; 0: not known, also for a
    // file that takes blocks on its disk, which no pseudo-file does), which tells the
    // kernel's pseudo-files from others.
    unsigned long fileSystem = 0;
};

// A file's last bytes as the check read them: what the report of a load reads again of
// nearly every file (its last record's type) is there without opening the file once more.
struct FileTail {
    static constexpr std::size_t kCapacity = 64;
    uint64_t offset = 0;      // where bytes[0] lay in the file
    std::size_t length = 0;   // 0: none read
    char bytes[kCapacity] = {};
};

// Opens `path` as the module does (read-only, non-blocking, no controlling terminal), takes
// and drops a shared lock without waiting, and closes it again; `identity` gets the file's
// identity and its file system's type, `tail` (when given) the file's last bytes. False,
// with the reason naming the path, for a file that cannot be opened, anything but a regular
// file, and a file that another process holds under an exclusive lock. Interrupted calls
// are retried. `opened`, when not -1: the path as already opened so, which the check takes
// over.
bool CheckInput(const std::string& path, FileIdentity* identity, std::string* error,
                FileTail* tail = nullptr, int opened = -1);

// CheckInput for a host that reads streams whole first, as standard input: a FIFO or a
// character device is not refused but handed back open in *stream (else -1), ready for
// blocking reads to its end; for a FIFO that no writer has opened yet, once one has, as an
// open that waits for it would return. True for a regular file that passes and for a stream.
bool CheckInputOrStream(const std::string& path, FileIdentity* identity, std::string* error,
                        FileTail* tail, int* stream, int opened = -1);

// What CheckFilesAhead found of each input: whether it passed (`passed`), and the
// descriptor of a path that stat found to be a regular file and that turned out to be none
// once opened (replaced meanwhile), which the check in turn takes over (`opened`, -1:
// none). Descriptors still held are closed with it.
struct CheckedAhead {
    explicit CheckedAhead(std::size_t count) : passed(count, 0), opened(count, -1) {}
    ~CheckedAhead();
    CheckedAhead(const CheckedAhead&) = delete;
    CheckedAhead& operator=(const CheckedAhead&) = delete;
    std::vector<char> passed;
    std::vector<int> opened;
};

// CheckInput of many inputs at once, on a few threads, ahead of the check of each in turn:
// of the inputs that are regular files and pass, `identities` and `tails` get what
// CheckInput gives and `results->passed` is set; everything else (a path that names nothing
// or no regular file, a file refused) is left for the check in turn, which gives its verdict
// and its reason as before. Only a path found to be a regular file is opened: an open and
// close of a FIFO would let its waiting writer through, with no reader left. Each check costs
// a few system calls, most of a large merge's start; below `kAheadFrom` inputs, or with one
// processor, nothing is done here. The vectors have an element for every path.
constexpr std::size_t kAheadFrom = 256;
void CheckFilesAhead(const std::vector<std::string>& paths, std::vector<FileIdentity>* identities,
                     std::vector<FileTail>* tails, CheckedAhead* results);
// Called on the checking thread with each path that stat found regular, before its open.
void SetCheckAheadHookForTesting(void (*hook)(const char* path));

// Opens `path` as the module does: read-only, no controlling terminal, and without waiting
// (a FIFO without a writer, a pseudo-file that waits for data, must not hold anyone up);
// interrupted calls are retried. The descriptor, or -1 with errno.
int OpenAsTheModule(const std::string& path);

// Describes what kind of file `mode` names ("a directory", "a FIFO", ...).
const char* FileKind(unsigned mode);

// The identity of whatever `path` names now, or the file open as `fd`, of any kind; false
// when it names nothing.
bool IdentityNow(const std::string& path, FileIdentity* identity);
bool IdentityNow(int fd, FileIdentity* identity);
// Whether the two are one file (device and inode).
inline bool IsSameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}
// Whether `now` is the file `checked`, unchanged: the same file, size and time of change.
inline bool IsUnchanged(const FileIdentity& now, const FileIdentity& checked) {
    return IsSameFile(now, checked) && now.size == checked.size &&
           now.changedSeconds == checked.changedSeconds &&
           now.changedNanoseconds == checked.changedNanoseconds;
}
// The identity that `info` (from stat) describes; no file system type.
FileIdentity IdentityOf(const struct stat& info);

// The identity of the regular file open as `fd` (standard input, say); false for a pipe,
// a device or anything but a regular file, and for a descriptor that is not open.
bool DescriptorIdentity(int fd, FileIdentity* identity);

// Why the module may have refused `path` without a word, found after the load by comparing
// the file with what CheckInput saw: "PATH: vanished while being read", "PATH: changed size
// while being read (A -> B bytes)", replaced, no longer a regular file, unreadable, locked.
// When nothing explains it, a plain statement that the module gave no reason.
std::string DiagnoseSilentRefusal(const std::string& path, const FileIdentity& checked);

}  // namespace tolvane::host

#endif
