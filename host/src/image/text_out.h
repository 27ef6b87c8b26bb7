// SPDX-License-Identifier: MIT
// Lines of a text image (Intel HEX, S-record), gathered in a block and handed to the image
// file a block at a time, and the buffer's bytes read out for them.
#ifndef TOLVANE_HOST_TEXT_OUT_H
#define TOLVANE_HOST_TEXT_OUT_H

#include <algorithm>  // std::min
#include <cstddef>    // sizes
#include <cstdint>    // bytes
#include <string>     // the block, error texts

#include "buffers/sparse_buffer.h"
#include "image/image_file.h"

namespace tolvane::host {

class TextOut {
public:
    TextOut(ImageFile* image, std::string* error) : image_(image), error_(error) {
        text_.reserve(kBlock + 1024);
    }

    void Char(char c) { text_ += c; }
    // Two upper-case hex digits.
    void Byte(unsigned value) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        text_ += kDigits[(value >> 4) & 0xF];
        text_ += kDigits[value & 0xF];
    }
    // Ends a line (CR LF, as objcopy ends them); the block goes out once it is full.
    void EndLine() {
        text_ += "\r\n";
        if (text_.size() >= kBlock) Flush();
    }
    // False with the reason once a write failed.
    bool Flush() {
        if (ok_ && !text_.empty())
            ok_ = image_->Write(reinterpret_cast<const uint8_t*>(text_.data()), text_.size(), error_);
        text_.clear();
        return ok_;
    }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 16;
    ImageFile* image_;
    std::string* error_;
    std::string text_;
    bool ok_ = true;
};

// Copies [offset, offset + count) of the buffer out, a page at a time.
inline void ReadBufferBytes(const SparseBuffer& buffer, uint64_t offset, uint8_t* out,
                            uint64_t count) {
    constexpr uint64_t kPage = SparseBuffer::kPageSize;
    for (uint64_t at = offset, end = offset + count; at < end;) {
        const uint64_t part = std::min(end, (at | (kPage - 1)) + 1) - at;
        buffer.Read(at, out, part);
        out += part;
        at += part;
    }
}

}  // namespace tolvane::host

#endif
