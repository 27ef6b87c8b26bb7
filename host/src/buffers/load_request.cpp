// SPDX-License-Identifier: MIT
#include "buffers/load_request.h"

#include <algorithm>

namespace tolvane::host {

// Turns option texts into a checked load request and later works out which part of the buffer the
// image covers. BuildRequest parses the numbers, turns an end address into a length, checks the
// window against the size and only then fills in the load; ImageExtent relies on the window,
// offset and length set there. A length of 0 stands for no length throughout. On failure the
// request may be partly filled and must not be used.
bool BuildRequest(const RequestOptions& options, Request* request, std::string* error) {
    uint64_t start = 0, offset = 0, length = 0;
    // The INT64_MAX limit lets start and length fit the signed fields of the load and keeps offset
    // plus length within 64 bits. Parsing stops at the first bad option, whose reason stays in
    // `error`.
    if (!ParseNumber(options.size, INT64_MAX, &request->size, error) ||
        !ParseNumber(options.start, INT64_MAX, &start, error) ||
        !ParseNumber(options.offset, INT64_MAX, &offset, error) ||
        !ParseNumber(options.length, INT64_MAX, &length, error) ||
        !ParseInt32(options.buffer, &request->load.bufferNumber, error))
        return false;
    // An end address is the window's length counted from its start: the image runs up to
    // it, exclusive, as objcopy's --pad-to pads it.
    if (!options.end.empty()) {
        uint64_t end = 0;
        if (!ParseNumber(options.end, INT64_MAX, &end, error)) return false;
        if (length != 0) {
            *error = "--end and --length both say where the window ends: give one of them";
            return false;
        }
        if (end <= start) {
            *error = "--end " + options.end + " lies at or below --start " + options.start;
            return false;
        }
        // Start 0x100 and end 0x180 give a length of 0x80. The check above keeps this from
        // wrapping or giving 0, which would read as no length.
        length = end - start;
    }
    if (request->size == 0) {
        *error = "--size must be at least 1";
        return false;
    }
    if (offset >= request->size) {
        *error = "--offset " + options.offset + " lies at or past the end of the buffer (--size " +
                 options.size + ")";
        return false;
    }
    // The offset is already known to be below the size, so the subtraction cannot wrap. With size
    // 100 and offset 90, length 10 passes and 11 does not.
    if (length > request->size - offset) {
        *error = "--offset + --length runs past the end of the buffer (--size " + options.size + ")";
        return false;
    }
    request->load.sourceStart = static_cast<int64_t>(start);
    request->load.bufferOffset = offset;
    request->load.length = static_cast<int64_t>(length);
    request->haveLength = length != 0;
    if (!options.fill.empty()) {
        if (!ParseFillPattern(options.fill, request->load.fillPattern,
                              &request->load.fillPatternLength, error))
            return false;
        if (offset != 0 && length == 0) {
            *error = "--fill with a non-zero --offset needs --length: without it the fill would "
                     "run --size bytes from the offset, past the end of the buffer";
            return false;
        }
        request->load.fillBeforeLoad = 1;
    } else {
        request->load.fillPatternLength = 1;  // a pattern of 00; no fill is asked for
    }
    // An end address implies a window; a length alone does not, and the image then still spans
    // just the bytes written.
    request->window = options.window || !options.end.empty();
    return true;
}

Range ImageExtent(const Request& request, const std::vector<Range>& written) {
    if (!request.window) {
        // Taking the front and back as lowest and highest needs `written` in ascending order.
        if (written.empty()) return {0, 0};
        return {written.front().start, written.back().end};
    }
    const uint64_t start = request.load.bufferOffset;
    if (request.haveLength) return {start, start + static_cast<uint64_t>(request.load.length)};
    // If all bytes written lie below the offset, max gives an empty extent at the offset instead
    // of an end before the start.
    const uint64_t end = written.empty() ? start : std::max(start, written.back().end);
    return {start, end};
}

}  // namespace tolvane::host
