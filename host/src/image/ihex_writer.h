// SPDX-License-Identifier: MIT
// The image as Intel HEX text, record for record as objcopy -O ihex writes the same data:
// data records of `recordBytes` bytes (16 by default) from the start of each range, none
// across a 64 KiB boundary; segment address records (type 02) while every address is below
// 1 MiB, extended linear address records (type 04) above; the entry address (type 03 below
// 1 MiB, type 05 above) when there is one other than 0; and the end record.
#ifndef TOLVANE_HOST_IHEX_WRITER_H
#define TOLVANE_HOST_IHEX_WRITER_H

#include <cstdint>  // addresses
#include <string>   // error texts
#include <vector>   // ranges

#include "buffers/sparse_buffer.h"
#include "image/image_file.h"

namespace tolvane::host {

struct TextImage {
    std::vector<Range> ranges;  // buffer offsets to write, ascending, apart
    uint64_t addressShift = 0;  // record address = offset + addressShift (mod 2^64)
    bool haveEntry = false;
    uint32_t entry = 0;
    unsigned recordBytes = 16;
    // Offsets, ascending, where a record starts even inside a range: where the files' runs
    // of records start.
    std::vector<uint64_t> splits;
};

// Whether every address of `text` fits 32 bits; else false with the reason.
bool FitsIntelHex(const TextImage& text, std::string* error);

// Writes `text` (from `buffer`) into `image` and commits it. False with the reason.
bool WriteIntelHex(const SparseBuffer& buffer, const TextImage& text, bool durable,
                   ImageFile* image, std::string* error);

}  // namespace tolvane::host

#endif
