// SPDX-License-Identifier: MIT
// What a load asks of the module, built from the option texts, and the image it gives.
#ifndef TOLVANE_HOST_LOAD_REQUEST_H
#define TOLVANE_HOST_LOAD_REQUEST_H

#include <cstdint>  // sizes and offsets
#include <string>   // option texts and error texts
#include <vector>   // written ranges

#include "base/option_values.h"
#include "buffers/sparse_buffer.h"
#include "tolvane/host/request.h"
#include "tolvane/tolvane.h"

namespace tolvane::host {

struct Request {
    tolvane::LoadRequest load{};
    uint64_t size = 0;
    bool window = false;  // the image starts at the offset
    bool haveLength = false;
};

// Reads and checks the options: the window must lie inside the buffer, a fill with an
// offset needs a length. False with the reason.
bool BuildRequest(const RequestOptions& options, Request* request, std::string* error);

// The image's extent in the buffer. Without a window: the lowest to the highest byte
// written, as objcopy -O binary writes it. With one: from the offset, the window's length,
// or up to the highest byte written when no length was given.
Range ImageExtent(const Request& request, const std::vector<Range>& written);

// What turns a buffer offset back into its record address: offset + AddressShift(load) is
// offset - bufferOffset + sourceStart, modulo 2^64.
inline uint64_t AddressShift(const tolvane::LoadRequest& load) {
    return static_cast<uint64_t>(load.sourceStart) - load.bufferOffset;
}

}  // namespace tolvane::host

#endif
