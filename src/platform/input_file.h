// SPDX-License-Identifier: MIT
// Reading one whole input file under a shared lock (other readers welcome, a writer that
// locks kept out): open, size, a read of every byte, close.
#ifndef TOLVANE_PLATFORM_INPUT_FILE_H
#define TOLVANE_PLATFORM_INPUT_FILE_H

#include <cstdint>

namespace tolvane {
namespace platform {

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { Close(); }

    // Opens a regular file for reading and takes a shared lock on it without waiting: any
    // number of readers at once, while a file that another opener holds under an exclusive
    // lock (a writer that locks) is refused. False for a missing or unreadable file,
    // anything but a regular file (directory, FIFO, device, socket; a FIFO never blocks the
    // open) and such a locked file. With `locked` false no lock is taken at all.
    bool Open(const char* path, bool locked = true);
    // The size in bytes, as found when the file was opened.
    uint64_t Size() const { return size_; }
    // Reads exactly `size` bytes from the start; false on an error or a short read.
    bool ReadAll(char* buffer, uint64_t size);
    // Called after each step of ReadAll with `context` and the end of what has been read so
    // far: buffer[0, end - buffer) holds the file's first bytes.
    using StepRead = void (*)(void* context, char* end);
    // ReadAll in steps of at most `step` bytes, with `afterStep` called after each, while the
    // bytes just read are still in the processor's cache.
    bool ReadAll(char* buffer, uint64_t size, uint64_t step, StepRead afterStep, void* context);
    // Releases the lock and the descriptor; harmless when nothing is open.
    void Close();

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// One block of `size` + 1 bytes for a whole file and the NUL after it, released with the
// object. Below 1 MiB it comes from the heap like any small allocation; from 1 MiB up it is
// a page-aligned mapping of its own, because the kernel copies file data about three times
// slower into a destination whose page offset differs from the file's. Null data when the
// memory cannot be had.
class FileBuffer {
public:
    // Buffers of at least this many bytes (size + 1) are mappings of their own.
    static constexpr uint64_t kMappedFrom = uint64_t{1} << 20;

    explicit FileBuffer(uint64_t size);
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;
    ~FileBuffer() { Reset(); }

    char* data() const { return data_; }
    // Releases the memory now; data() is null afterwards.
    void Reset();

    // Gives the memory of the text before `end` back to the system in whole 2 MiB steps
    // from the start of a mapped buffer, for a reader going forward that never looks back: it reads as
    // zeros afterwards. Nothing for a heap block.
    void ReleaseBefore(const char* end);
    // The address from which ReleaseBefore has a block to give back (as a number, since it
    // may lie past the buffer); the largest number when it never will.
    uintptr_t NextRelease() const;

private:
    char* data_ = nullptr;
    uint64_t mapped_ = 0;    // the mapping's length; 0 for a heap block
    uint64_t released_ = 0;  // the bytes from the start given back so far
};

// The read call behind ReadAll, replaceable so tests can force short or failing reads.
// Returns the previous one.
using ReadCall = long (*)(int fd, void* buffer, unsigned long count);
ReadCall SetReadCallForTesting(ReadCall call);

// The call that maps a FileBuffer of `length` bytes (fresh, private, anonymous memory;
// MAP_FAILED when there is none), replaceable so tests can make it fail. Returns the
// previous one.
using MapCall = void* (*)(unsigned long length);
MapCall SetMapCallForTesting(MapCall call);

}  // namespace platform
}  // namespace tolvane

#endif
