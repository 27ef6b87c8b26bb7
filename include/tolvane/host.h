// SPDX-License-Identifier: MIT
// What the module requires of its host: the load request, the buffer list and the two
// callback interfaces. The byte layouts and slot orders below are a binary contract with
// hosts built separately from the module; every offset is pinned at compile time.
#ifndef TOLVANE_HOST_H
#define TOLVANE_HOST_H

#include <cstddef>  // offsetof
#include <cstdint>  // fixed-width fields
#include <list>     // the host-filled buffer list

namespace tolvane {

// What one LoadFile asks for; read-only to the module, which reads its first 48 bytes and
// keeps no pointer to it. A data byte of an S1, S2 or S3 record at address A is in the
// window when sourceStart <= A < sourceStart + length (no upper bound for length 0, no byte
// for a negative length) and is written at offset A - sourceStart + bufferOffset; bytes
// outside the window are read, checked and summed but not written.
struct LoadRequest {
    int64_t sourceStart;         // lowest record address taken into the buffer (signed compares)
    uint64_t bufferOffset;       // buffer offset of the byte at sourceStart; start of the pre-fill
    int64_t length;              // window and pre-fill length; 0: no upper bound / whole buffer
    int32_t partialLoad;         // non-zero asks for a partial import, which is refused
    uint8_t fillPattern[4];      // the first fillPatternLength bytes are the pattern
    uint32_t fillPatternLength;  // 1 to 4; checked only when a pre-fill is asked for
    uint32_t hostField;          // the host's own; never read
    int32_t fillBeforeLoad;      // non-zero: fill [bufferOffset, +length) with the pattern first
    int32_t bufferNumber;        // which host buffer to load into
};

static_assert(offsetof(LoadRequest, sourceStart) == 0, "LoadRequest layout");
static_assert(offsetof(LoadRequest, bufferOffset) == 8, "LoadRequest layout");
static_assert(offsetof(LoadRequest, length) == 16, "LoadRequest layout");
static_assert(offsetof(LoadRequest, partialLoad) == 24, "LoadRequest layout");
static_assert(offsetof(LoadRequest, fillPattern) == 28, "LoadRequest layout");
static_assert(offsetof(LoadRequest, fillPatternLength) == 32, "LoadRequest layout");
static_assert(offsetof(LoadRequest, hostField) == 36, "LoadRequest layout");
static_assert(offsetof(LoadRequest, fillBeforeLoad) == 40, "LoadRequest layout");
static_assert(offsetof(LoadRequest, bufferNumber) == 44, "LoadRequest layout");
static_assert(sizeof(LoadRequest) == 48, "LoadRequest layout");

// One element of the buffer list; the host fills it in.
struct BufferDescriptor {
    uint64_t hostData;     // not read by the module
    uint64_t size;         // the buffer's size in bytes
    int32_t bufferNumber;  // the number a LoadRequest names it by
    uint32_t hostTag;      // not read by the module
};

static_assert(offsetof(BufferDescriptor, size) == 8, "BufferDescriptor layout");
static_assert(offsetof(BufferDescriptor, bufferNumber) == 16, "BufferDescriptor layout");
static_assert(sizeof(BufferDescriptor) == 24, "BufferDescriptor layout");

// Created empty and destroyed by the module, appended to by the host: both sides must
// share one heap (libstdc++ linked dynamically on both, as a default build does).
using BufferList = std::list<BufferDescriptor>;
// Both sides must also agree on the list's own layout: libstdc++'s C++11 ABI, which keeps
// a size field (a host built with _GLIBCXX_USE_CXX11_ABI=0 would fail here). libc++'s list
// has the same size but another layout.
#ifdef _LIBCPP_VERSION
#error "the Tolvane module shares a std::list with its host: build the host with libstdc++"
#endif
static_assert(sizeof(BufferList) == 24, "host and module need libstdc++'s C++11 list layout");

// The host's memory buffers. No virtual destructor: it would take two slots (declare the
// host's class final, see tolvane.h). Called only during LoadFile, on its thread.
class IBufferTarget {
public:
    // Slot 0: never called by the module.
    virtual int32_t Unused0() = 0;
    // Slot 1: write *byteCount bytes from `data` at *offset of buffer *bufferNumber; non-zero
    // when written, 0 to refuse. Called once per data byte of the file that lies in the
    // window (*byteCount 1, in file order), so it must be cheap, and once per pre-fill chunk
    // of 1024 pattern repetitions (1 to 4 KiB; the last one may be shorter). A refused data
    // byte stops the scan with a write-error message; a refused chunk ends the pre-fill with
    // a failure message, and the load goes on. Offsets never wrap: *offset + *byteCount never
    // passes 2^64. A data byte whose offset would wrap counts as a refused write; a pre-fill
    // region that would is refused with the failure message before any write.
    // The module does not check offsets against the listed sizes: refuse what does not fit.
    // bufferNumber points into the host's LoadRequest; the other pointers are valid only
    // during the call.
    virtual int32_t WriteData(const uint8_t* data, const int32_t* bufferNumber,
                              const uint64_t* offset, const uint64_t* byteCount) = 0;
    // Slot 2: called once per pre-fill, and only then: append a descriptor of each buffer to
    // the module's empty list (push_back); non-zero when filled. The first element whose
    // bufferNumber is the request's gives the size that a request length of 0 fills. A 0
    // result, or no such element, skips the pre-fill without a message; the module frees
    // whatever was appended.
    virtual int32_t ListBuffers(BufferList* list) = 0;

protected:
    ~IBufferTarget() = default;
};

// The host's progress and message display; LoadFile's `sink`, which may be null (then
// nothing is reported and the load runs the same). No virtual destructor, as above. The
// module ignores both results.
class IProgressSink {
public:
    // Slot 0: progress, position first. Of the scan, in bytes of file text: 0 of the file's
    // size, then the offset of each record's mark after that record, once per record, so it
    // must be cheap; then size of size, unless the last record failed. Of a pre-fill, in
    // chunks: 0 of n, then k of n after chunk k (counted from 0). Result ignored.
    virtual int32_t OnProgress(const uint32_t* position, const uint32_t* total) = 0;
    // Slots 1 and 2: never called by the module.
    virtual int32_t Unused1() = 0;
    virtual int32_t Unused2() = 0;
    // Slot 3: a status (*isError 0) or error (*isError 1) message, NUL-terminated, at most
    // 259 bytes. Message texts come in the codeset of the process's LC_CTYPE locale (UTF-8
    // under the C locale, or where a text cannot be converted), cut only between whole
    // characters. After the invalid-record message, the refused record's line follows as a
    // second error, as the file holds it (at most 256 bytes). The pointers are valid only
    // during the call. Result ignored.
    virtual int32_t OnMessage(const char* text, const int32_t* isError) = 0;

protected:
    ~IProgressSink() = default;
};

}  // namespace tolvane

#endif
