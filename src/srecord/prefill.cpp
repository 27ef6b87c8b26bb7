// SPDX-License-Identifier: MIT
// The pre-fill: the request's region of the host buffer written with its 1- to 4-byte
// pattern, one host call per chunk of 1024 repetitions.
#include <cstdint>
#include <memory>
#include <new>

#include "messages/catalogue.h"
#include "srecord/reporting.h"
#include "srecord/srecord_parser.h"

namespace tolvane {

namespace {

constexpr uint32_t kRepetitionsPerChunk = 1024;

uint32_t ClampTo32(uint64_t value) {
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

}  // namespace

int32_t CSRecordParser::PreFillBuffer(IBufferTarget* target, const LoadRequest* request,
                                      IProgressSink* sink) {
    if (target == nullptr || request == nullptr || request->fillPatternLength == 0 ||
        request->fillPatternLength > 4)
        return 0;
    if (request->fillBeforeLoad == 0) return 1;

    BufferList buffers;  // the host appends; destroyed here on every way out
    if (target->ListBuffers(&buffers) == 0) return 0;
    const BufferDescriptor* descriptor = nullptr;
    for (const BufferDescriptor& listed : buffers) {
        if (listed.bufferNumber == request->bufferNumber) {
            descriptor = &listed;
            break;
        }
    }
    if (descriptor == nullptr) return 0;

    ReportMessage(sink, IDS_INIT_BUFFER, 1);
    const uint64_t regionLength =
        request->length != 0 ? static_cast<uint64_t>(request->length) : descriptor->size;
    // A negative length names a region that cannot exist, and so does a region whose last
    // byte would lie past offset 2^64 - 1: both are refused before any write (a fill never
    // goes on from offset 0).
    const bool wraps =
        regionLength != 0 && regionLength - 1 > UINT64_MAX - request->bufferOffset;
    if (request->length < 0 || wraps) {
        ReportMessage(sink, IDS_INIT_BUFFER_FAILED, 0);
        return 0;
    }

    const uint32_t patternLength = request->fillPatternLength;
    const uint64_t chunkLength = uint64_t{patternLength} * kRepetitionsPerChunk;
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[chunkLength]);
    if (!chunk) return 0;
    for (uint64_t i = 0; i < chunkLength; ++i) chunk[i] = request->fillPattern[i % patternLength];

    // 64-bit counts: regions of 4 GiB and more are filled in full.
    const uint64_t chunks = regionLength / chunkLength;
    const uint64_t remainder = regionLength % chunkLength;
    int32_t outcome = 1;
    ReportProgress(sink, ClampTo32(chunks), 0);
    for (uint64_t k = 0; k < chunks; ++k) {
        const uint64_t offset = request->bufferOffset + k * chunkLength;
        if (target->WriteData(chunk.get(), &request->bufferNumber, &offset, &chunkLength) == 0) {
            outcome = 0;
            break;
        }
        // The position after chunk k is k, not k + 1.
        ReportProgress(sink, ClampTo32(chunks), ClampTo32(k));
    }
    if (remainder > 0 && outcome != 0) {
        const uint64_t offset = request->bufferOffset + regionLength - remainder;
        outcome = target->WriteData(chunk.get(), &request->bufferNumber, &offset, &remainder);
    }
    chunk.reset();

    if (outcome != 0)
        ReportMessage(sink, IDS_INIT_BUFFER_DONE, 1);
    else
        ReportMessage(sink, IDS_INIT_BUFFER_FAILED, 0);
    return outcome;
}

}  // namespace tolvane
