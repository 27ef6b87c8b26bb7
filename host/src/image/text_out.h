// SPDX-License-Identifier: MIT
// Lines of a text image (Intel HEX, S-record), gathered in a block and handed to the image
// file a block at a time.
#ifndef TOLVANE_HOST_TEXT_OUT_H
#define TOLVANE_HOST_TEXT_OUT_H

#include <cstddef>    // sizes
#include <cstdint>    // bytes
#include <cstring>    // std::memcpy
#include <memory>     // the block
#include <string>     // the block, error texts

#include "image/image_file.h"

namespace tolvane::host {

// The two digits of every byte value: one copy a byte instead of two look-ups.
struct HexPairs {
    char digits[512];
    constexpr HexPairs() : digits() {
        constexpr char kDigits[] = "0123456789ABCDEF";
        for (int value = 0; value < 256; ++value) {
            digits[2 * value] = kDigits[value >> 4];
            digits[2 * value + 1] = kDigits[value & 0xF];
        }
    }
};
inline constexpr HexPairs kHexPairs{};

class TextOut {
public:
    // The longest line a writer asks room for: a record of 255 data bytes and more.
    static constexpr std::size_t kLongestLine = 1024;

    TextOut(ImageFile* image, std::string* error)
        : image_(image), error_(error), text_(new char[kBlock + kLongestLine]) {}

    // Room for a line of up to kLongestLine characters; the writer fills it and hands its
    // end to EndLine.
    char* Line() { return text_.get() + used_; }
    // Two upper-case hex digits of `value` at `at`; returns the place after them.
    static char* Byte(char* at, unsigned value) {
        std::memcpy(at, kHexPairs.digits + 2 * (value & 0xFF), 2);
        return at + 2;
    }
    // Ends the line that ends at `end` (CR LF, as objcopy ends them); the block goes out once
    // it is full.
    void EndLine(char* end) {
        end[0] = '\r';
        end[1] = '\n';
        used_ = static_cast<std::size_t>(end + 2 - text_.get());
        if (used_ >= kBlock) Flush();
    }
    // False with the reason once a write failed.
    bool Flush() {
        if (ok_ && used_ != 0)
            ok_ = image_->Write(reinterpret_cast<const uint8_t*>(text_.get()), used_, error_);
        used_ = 0;
        return ok_;
    }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 16;
    ImageFile* image_;
    std::string* error_;
    std::unique_ptr<char[]> text_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

}  // namespace tolvane::host

#endif
