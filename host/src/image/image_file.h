// SPDX-License-Identifier: MIT
// The image written atomically: a new file in the target's folder, filled, made to reach the
// disk only when asked (--sync), and renamed over the target. Until the rename any existing
// image stays as it was. The new file is unnamed (O_TMPFILE) while it is written, so that
// nothing of it is left however the process ends, even by SIGKILL or the OOM killer. It takes
// the target's name at once where there is no image to replace, else a temporary name for the
// rename, with signals blocked (only a SIGKILL during that one link call leaves the new image,
// whole, under the temporary name); in a process of several threads, any of which may take a
// signal, the signal cleanup (image/signal_cleanup.h) covers that temporary name until the
// rename. Where the file system has no unnamed files, the new file is a named temporary file,
// which every failure and every signal whose default action ends the process removes (the
// process then dies by that signal). No blocks are allocated ahead of the data: a rename
// over an existing image then has the file system write the new one out first, so that a
// power cut leaves the old image or the new one, never one that reads as zeros; and that
// write-back is started before the rename (ext4 and btrfs would otherwise start it inside
// it). Runs of zero bytes of a block or more become holes, so that a sparse image costs on
// disk what its data costs.
// Or the image goes straight to an open stream (standard output), with no temporary file and
// its zeros written out. No file is ever made or renamed under /dev or /proc, where names
// stand for devices and streams.
#ifndef TOLVANE_HOST_IMAGE_FILE_H
#define TOLVANE_HOST_IMAGE_FILE_H

#include <sys/stat.h>   // what a look at a name found
#include <sys/types.h>  // mode_t

#include <cstddef>  // sizes
#include <cstdint>  // bytes
#include <string>   // paths and error texts

#include "buffers/sparse_buffer.h"

namespace tolvane::host {

// What a look at an image's name found on its way, which Create can go on from: whether the
// name leads to a device or stream, and what lstat said of its last name (in its folder as
// resolved), when the look got that far and the name is not "", "." or "..".
struct NameLook {
    bool taken = false;  // a look was taken
    bool streamOrDevice = false;
    bool lastAsked = false;
    bool lastExists = false;
    struct stat last {};
};

class ImageFile {
public:
    ImageFile() = default;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile() { Discard(); }

    // Checks the target (a directory or anything but a regular file is refused: renaming
    // over it would replace it, and so is a name that leads under /dev or /proc) and
    // creates the new file in its folder. A symbolic link is followed, so the image lands
    // where it points. False with the reason. Images may be created and written on several
    // threads at once. Named temporary files (where the file system has no unnamed ones)
    // are each covered by the signal cleanup up to 64 at a time; more are written, but may
    // be left behind by a signal.
    bool Create(const std::string& path, std::string* error);
    // The same, going on from what a look at `path` found just before (NamesStreamOrDevice
    // with a look, DestinationOf) instead of looking again.
    bool Create(const std::string& path, const struct NameLook& look, std::string* error);

    // Writes the image to `fd` as it comes (a pipe, say), calling it `name` in messages;
    // the descriptor stays open.
    void OpenStream(int fd, const std::string& name);
    // Appends the image to `*text` in memory, calling it `name` in messages; Commit ends it.
    void OpenMemory(std::string* text, const std::string& name);

    // Appends bytes; whole blocks of zeros (kHoleBlock, aligned in the image) become holes.
    bool Write(const uint8_t* data, std::size_t count, std::string* error);
    // Appends `count` zero bytes, a hole where the file can have one (written with what
    // follows, or by Commit).
    void WriteZeros(uint64_t count);

    // Sets the final size (the image may end in a hole), puts the file in place under the
    // target's name and closes it; with `durable`, first makes the image and then the rename
    // reach the disk (fsync), as a power cut must not take them away. False with the reason;
    // the new file is then gone and the target untouched (but for a failure that a file
    // system reports only when an unnamed file is closed, after it is in place).
    bool Commit(bool durable, std::string* error);

    // Drops the new file, if any.
    void Discard();

    const std::string& Target() const { return target_; }
    // Whether an image was there already when Create ran.
    bool Replaces() const { return replaces_; }
    // Bytes of the image so far, holes included.
    uint64_t Size() const { return written_ + hole_; }

    static constexpr std::size_t kHoleBlock = 4096;

private:
    bool WriteAll(const uint8_t* data, std::size_t count, std::string* error);
    bool EndHole(std::string* error);  // seeks past the pending hole, or writes its zeros
    bool Fail(const std::string& what, int reason, std::string* error);
    bool CreateNamed(const std::string& path, const std::string& folder, const std::string& name,
                     mode_t mode, std::string* error);
    bool LinkIntoPlace(std::string* error);  // the unnamed file given the target's name

    std::string target_;
    std::string temporary_;  // the named temporary file; empty for an unnamed one
    int fd_ = -1;
    int slot_ = -1;  // the signal cleanup's slot for the temporary file; -1: none
    bool stream_ = false;
    std::string* memory_ = nullptr;  // the text an in-memory image goes to
    bool unnamed_ = false;  // fd_ is an unnamed file (O_TMPFILE) in the target's folder
    bool replaces_ = false;
    uint64_t written_ = 0;  // bytes up to the pending hole
    uint64_t hole_ = 0;     // zero bytes after them, not yet written
};

// Copies `extent` of `buffer` into the image (pages that hold only zeros no write put there
// as holes, stepped over from one written range to the next; long stretches of data
// straight from the buffer's memory) and commits it.
bool WriteImage(const SparseBuffer& buffer, Range extent, bool durable, ImageFile* image,
                std::string* error);

// For tests: `hook` is called on the saving thread, signals blocked there, once a named
// temporary file exists and before the signal cleanup knows its name (null: no hook).
void SetTemporaryCreatedHookForTesting(void (*hook)(const char* path));

// For tests: `hook` is called on the saving thread, signals blocked there, once an unnamed
// image that replaces another is linked under its temporary name, before the rename.
void SetTemporaryLinkedHookForTesting(void (*hook)(const char* path));

// For tests: with `refused`, Create acts as on a file system without unnamed files, with a
// named temporary file and the signal cleanup.
void SetUnnamedFilesRefusedForTesting(bool refused);

// Whether `path` leads under /dev or /proc (or onto a proc file system), where names stand
// for devices and streams (/dev/stdout, /dev/fd/N, /proc/self/fd/N): the path itself, the
// folder it resolves to, or a symbolic link on the way. No image file is made there. A RAM
// file system mounted under /dev of its own (/dev/shm) holds plain files: not refused.
bool NamesStreamOrDevice(const std::string& path);
// The same, with what the look found in `look`.
bool NamesStreamOrDevice(const std::string& path, NameLook* look);

}  // namespace tolvane::host

#endif
