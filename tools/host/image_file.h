// The image written atomically: a temporary file beside the target, filled, made to reach
// the disk only when asked (--sync), and renamed over the target. Until the rename any
// existing image stays as it was; on every failure, and on every signal whose default action
// ends the process, the temporary file is removed (the process then dies by that signal).
// Runs of zero bytes of a block or more become holes, so that a sparse image costs on disk
// what its data costs. The blocks of the data are allocated as they are written, so that the
// rename over an existing image does not have to start their write-back first (ext4 does,
// for a replacing file's blocks still unallocated). Or the image goes straight to an open stream (standard output), with
// no temporary file and its zeros written out.
#ifndef TOLVANE_HOST_IMAGE_FILE_H
#define TOLVANE_HOST_IMAGE_FILE_H

#include <cstddef>  // sizes
#include <cstdint>  // bytes
#include <string>   // paths and error texts

#include "sparse_buffer.h"

namespace tolvane_load {

class ImageFile {
public:
    ImageFile() = default;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile() { Discard(); }

    // Checks the target (a directory or anything but a regular file is refused: renaming
    // over it would replace it) and creates the temporary file in its folder. A symbolic
    // link is followed, so the image lands where it points. False with the reason. Images
    // may be created and written on several threads at once, each covered by the signal
    // cleanup (up to 64 at a time; more are written, but may be left behind by a signal).
    bool Create(const std::string& path, std::string* error);

    // Writes the image to `fd` as it comes (a pipe, say), calling it `name` in messages;
    // the descriptor stays open.
    void OpenStream(int fd, const std::string& name);

    // Appends bytes; whole blocks of zeros (kHoleBlock, aligned in the image) become holes.
    bool Write(const uint8_t* data, std::size_t count, std::string* error);
    // Appends `count` zero bytes, a hole where the file can have one (written with what
    // follows, or by Commit).
    void WriteZeros(uint64_t count);

    // Sets the final size (the image may end in a hole), closes the file and renames it into
    // place; with `durable`, first makes the image and then the rename reach the disk
    // (fsync), as a power cut must not take them away. False with the reason; the temporary
    // file is then gone and the target untouched.
    bool Commit(bool durable, std::string* error);

    // Removes the temporary file, if any.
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

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    int slot_ = -1;  // the signal cleanup's slot for the temporary file; -1: none
    bool stream_ = false;
    bool replaces_ = false;
    uint64_t written_ = 0;  // bytes up to the pending hole
    uint64_t hole_ = 0;     // zero bytes after them, not yet written
};

// Copies `extent` of `buffer` into the image (pages that hold only zeros no write put there
// as holes, long stretches of data straight from the buffer's memory) and commits it.
bool WriteImage(const SparseBuffer& buffer, Range extent, bool durable, ImageFile* image,
                std::string* error);

// Whether a signal is ending the process: its cleanup has begun, and a save that fails now
// failed because of it (the process dies by the signal in a moment).
bool EndingBySignal();

// `notice(signal, saves)` is called by the signal cleanup before the process dies by
// `signal`, when `saves` images were being written (their temporary files now removed, or
// renamed into place just before); null: nothing is called. It runs in the signal handler:
// async-signal-safe calls only.
void SetSignalNotice(void (*notice)(int signal, unsigned saves));

// For tests: `hook` is called on the saving thread, signals blocked there, once a temporary
// file exists and before the signal cleanup knows its name (null: no hook).
void SetTemporaryCreatedHook(void (*hook)(const char* path));

// Describes what kind of file `mode` names ("a directory", "a FIFO", ...).
const char* FileKind(unsigned mode);

}  // namespace tolvane_load

#endif
