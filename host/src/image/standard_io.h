// SPDX-License-Identifier: MIT
// The standard streams as a command-line tool needs them: descriptors 0 to 2 held, so that
// no file opened later takes the place of a closed one, and the report on standard output
// checked, so that a full or closed stdout is an error rather than a silent loss.
#ifndef TOLVANE_HOST_STANDARD_IO_H
#define TOLVANE_HOST_STANDARD_IO_H

#include <cstdint>  // sizes
#include <string>   // error texts
#include "base/input_check.h"
#include "tolvane/host/output.h"

namespace tolvane::host {

struct NameLook;  // image/image_file.h

// The most bytes an input may hold: the module loads files below 4 GiB only.
constexpr uint64_t kLargestInput = (uint64_t{1} << 32) - 1;

// A stream copied whole into an anonymous memory file, which the module opens by its
// /proc/self/fd path like any regular file, under its usual rules: standard input ("-" as
// the file), or a pseudo-file whose size says nothing of what a read gives.
class SpooledInput {
public:
    SpooledInput() = default;
    SpooledInput(const SpooledInput&) = delete;
    SpooledInput& operator=(const SpooledInput&) = delete;
    ~SpooledInput();

    // Reads stdin to its end. False with the reason; `outOfMemory` tells a shortage of
    // memory from a failed read.
    bool Spool(std::string* error, bool* outOfMemory);
    // Reads the file at `path` to its end, the same way, or up to what it holds for now
    // where a read would wait for more; errors name the path.
    bool SpoolFile(const std::string& path, std::string* error, bool* outOfMemory);
    // Reads `fd` to its end, or until more than `limit` bytes have come: then nothing more
    // is read, nothing is kept, and the memory file is one the module refuses for its size
    // (4 GiB, all of it a hole), so that the user hears the module's own message. Read
    // errors are "cannot read NAME: reason".
    bool SpoolFrom(int fd, const std::string& name, uint64_t limit, std::string* error,
                   bool* outOfMemory);
    // The path the module opens.
    const std::string& Path() const { return path_; }
    // Whether the stream held more than the limit.
    bool TooLarge() const { return tooLarge_; }

private:
    // SpoolFrom's work; with `endWhenDry`, a read that would block ends the stream.
    bool Keep(int fd, const std::string& name, uint64_t limit, bool endWhenDry,
              std::string* error, bool* outOfMemory);

    int fd_ = -1;
    std::string path_;
    bool tooLarge_ = false;
};

// Whether `path` names a regular file whose size does not tell what a read gives, so that
// the module, which reads a file by its size, would see nothing or too little of it: a file
// of the kernel's pseudo file systems (/proc, /sys, debugfs, tracefs, securityfs),
// or any file of size 0 (a read of which may still give bytes). Such a file is read whole as
// a stream instead. One whose size is 4 GiB or more (/proc/kcore) is not: the module refuses
// it by its size without a read.
bool IsPseudoFile(const std::string& path);
// The same for the regular file that CheckInput saw, from what it learnt: no further look.
bool IsPseudoFile(const FileIdentity& checked);

// Where `output` sends the image.
enum class ImageDestination {
    kFile,      // a file, written atomically
    kStdout,    // standard output, straight through: "-", a name of stdout under /dev or
                // /proc (/dev/stdout, /dev/fd/1), or any other name of stdout when it is not
                // a regular file, such as a FIFO
    kRefused,   // standard output is a terminal, or the name is another's under /dev or /proc
};
// With `look`, what the look at the name found, for ImageFile::Create (not taken for "-").
ImageDestination DestinationOf(const std::string& output, std::string* error,
                               NameLook* look = nullptr);

}  // namespace tolvane::host

#endif
