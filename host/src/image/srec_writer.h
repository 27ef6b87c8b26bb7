// SPDX-License-Identifier: MIT
// The image as S-record text: an S0 header when there is one, data records of one address
// length (S1, S2 or S3) of `recordBytes` bytes from the start of each range, an S5 count
// when there are at most 65,535 data records (never an S6: the module refuses it), and the
// termination record of that address length (S9, S8 or S7) with the entry address.
#ifndef TOLVANE_HOST_SREC_WRITER_H
#define TOLVANE_HOST_SREC_WRITER_H

#include <cstdint>  // addresses
#include <string>   // the header, error texts

#include "buffers/sparse_buffer.h"
#include "image/ihex_writer.h"  // TextImage

namespace tolvane::host {

struct SrecLayout {
    bool haveHeader = false;
    std::string header;  // the S0 record's data bytes
    unsigned addressBytes = 0;  // 2, 3 or 4; 0: the smallest that holds every address
};

// The address bytes `text` is written with under `layout` (its own, or the smallest that
// holds every data and entry address); 0 with the reason when an address does not fit, a
// record length is too long for it, or the header is longer than a record holds.
unsigned SrecAddressBytes(const TextImage& text, const SrecLayout& layout, std::string* error);

// Writes `text` (from `buffer`) into `image` and commits it. False with the reason.
bool WriteSrec(const SparseBuffer& buffer, const TextImage& text, const SrecLayout& layout,
               bool durable, ImageFile* image, std::string* error);

}  // namespace tolvane::host

#endif
