// SPDX-License-Identifier: MIT
// What a load asks of the module, built from the option texts, and the image it gives.
#ifndef TOLVANE_HOST_LOAD_REQUEST_H
#define TOLVANE_HOST_LOAD_REQUEST_H

#include <cstdint>  // sizes and offsets
#include <string>   // option texts and error texts
#include <vector>   // written ranges

#include "buffers/sparse_buffer.h"
#include "loading/option_values.h"
#include "tolvane/host/job.h"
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

}  // namespace tolvane::host

#endif
