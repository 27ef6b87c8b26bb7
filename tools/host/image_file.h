// The image written atomically: a temporary file beside the target, filled, made to reach
// the disk only when asked (--sync), and renamed over the target. Until the rename any
// existing image stays as it was; on every failure, and on every signal whose default action
// ends the process, the temporary file is removed (the process then dies by that signal).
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
    // link is followed, so the image lands where it points. False with the reason.
    bool Create(const std::string& path, std::string* error);

    bool Write(const uint8_t* data, std::size_t count, std::string* error);

    // Closes the file and renames it into place; with `durable`, first makes the image and
    // then the rename reach the disk (fsync), as a power cut must not take them away. False
    // with the reason; the temporary file is then gone and the target untouched.
    bool Commit(bool durable, std::string* error);

    // Removes the temporary file, if any.
    void Discard();

    const std::string& Target() const { return target_; }
    // Whether an image was there already when Create ran.
    bool Replaces() const { return replaces_; }

private:
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool replaces_ = false;
};

// Copies `extent` of `buffer` into the image a page at a time and commits it.
bool WriteImage(const SparseBuffer& buffer, Range extent, bool durable, ImageFile* image,
                std::string* error);

// Describes what kind of file `mode` names ("a directory", "a FIFO", ...).
const char* FileKind(unsigned mode);

}  // namespace tolvane_load

#endif
