// SPDX-License-Identifier: MIT
#include "buffers/host_buffer.h"

#include <new>

namespace tolvane::host {

int32_t HostBuffer::WriteOther(const uint8_t* data, const int32_t* bufferNumber,
                               const uint64_t* offset, const uint64_t* byteCount) {
    if (*bufferNumber != number_) return RefuseWrite();
    if (*byteCount == 1) {
        // The fast path takes every byte that goes on from the last one in the window; one
        // here may too (at a segment's end), or go on from one stored here outside it.
        if (!buffer_.ContinuesRun(*offset) && *offset != nextOutside_) NoteRunStart(*offset);
        nextOutside_ = *offset + 1;
        return buffer_.StoreByte(*offset, *data) ? 1 : RefuseWrite();
    }
    return buffer_.StoreBlock(*offset, data, *byteCount) ? 1 : RefuseWrite();
}

void HostBuffer::NoteRunStart(uint64_t offset) {
    if (runStartsLost_) return;
    try {
        runStarts_.push_back(offset);
    } catch (const std::bad_alloc&) {
        runStartsLost_ = true;  // text images then start records where the bytes start
    }
}

uint64_t WindowBase(const tolvane::LoadRequest& request) {
    if (request.sourceStart >= 0) return request.bufferOffset;
    // The magnitude of a negative start, without overflow at INT64_MIN.
    const uint64_t shift = uint64_t{0} - static_cast<uint64_t>(request.sourceStart);
    return request.bufferOffset > UINT64_MAX - shift ? UINT64_MAX : request.bufferOffset + shift;
}

void HostBuffer::PrepareFill(const tolvane::LoadRequest& request) {
    if (request.fillBeforeLoad == 0 || request.fillPatternLength == 0 || request.fillPatternLength > 4)
        return;
    // The module's chunks hold whole repetitions from the region's start: the pattern's
    // byte 0 lies at the buffer offset.
    buffer_.ExpectFill(request.fillPattern, request.fillPatternLength, request.bufferOffset);
    if (request.length != 0 || request.bufferOffset != 0) return;
    buffer_.PaintFill(0, buffer_.Size());
    painted_ = true;
}

int32_t HostBuffer::ListBuffers(tolvane::BufferList* list) {
    if (list == nullptr) return 0;
    try {
        // Painted already: the pre-fill of a request without a length covers the listed size.
        list->push_back(tolvane::BufferDescriptor{0, painted_ ? 0 : buffer_.Size(), number_, 0});
    } catch (const std::bad_alloc&) {
        listOutOfMemory_ = true;  // the pre-fill is refused; the load job says why
        return 0;
    }
    return 1;
}

}  // namespace tolvane::host
