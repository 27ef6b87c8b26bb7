// What the module requires of its host: the load request, the buffer list and the two
// callback interfaces. The byte layouts and slot orders below are a binary contract with
// hosts built separately from the module; every offset is pinned at compile time.
#ifndef TOLVANE_HOST_H
#define TOLVANE_HOST_H

#include <cstddef>  // offsetof
#include <cstdint>  // fixed-width fields
#include <list>     // the host-filled buffer list

namespace tolvane {

// Read-only to the module, which reads its first 48 bytes.
struct LoadRequest {
    int64_t sourceStart;         // lowest record address taken into the buffer (signed compares)
    uint64_t bufferOffset;       // buffer offset of the byte at sourceStart; start of the pre-fill
    int64_t length;              // window and pre-fill length; 0: no upper bound / whole buffer
    int32_t partialLoad;         // non-zero asks for a partial import, which is refused
    uint8_t fillPattern[4];      // the first fillPatternLength bytes are the pattern
    uint32_t fillPatternLength;  // 1 to 4
    uint32_t hostField;          // the host's own; never read
    int32_t fillBeforeLoad;      // non-zero asks for a pre-fill before parsing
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
// share one heap (libstdc++ linked dynamically on both).
using BufferList = std::list<BufferDescriptor>;
// Both sides must also agree on the list's own layout: libstdc++'s C++11 ABI, which keeps
// a size field (a host built with _GLIBCXX_USE_CXX11_ABI=0 would fail here). libc++'s list
// has the same size but another layout.
#ifdef _LIBCPP_VERSION
#error "the Tolvane module shares a std::list with its host: build the host with libstdc++"
#endif
static_assert(sizeof(BufferList) == 24, "host and module need libstdc++'s C++11 list layout");

// The host's memory buffers. No virtual destructor: it would take two slots.
class IBufferTarget {
public:
    // Slot 0: never called by the module.
    virtual int32_t Unused0() = 0;
    // Slot 1: write *byteCount bytes at *offset of buffer *bufferNumber; non-zero when written.
    // The pointers are valid only during the call.
    virtual int32_t WriteData(const uint8_t* data, const int32_t* bufferNumber,
                              const uint64_t* offset, const uint64_t* byteCount) = 0;
    // Slot 2: append the host's buffers to the module's empty list; non-zero when filled.
    virtual int32_t ListBuffers(BufferList* list) = 0;

protected:
    ~IBufferTarget() = default;
};

// The host's progress and message display.
class IProgressSink {
public:
    // Slot 0: progress of the scan (bytes of text) or of the pre-fill (chunks of pattern).
    virtual int32_t OnProgress(const uint32_t* position, const uint32_t* total) = 0;
    // Slots 1 and 2: never called by the module.
    virtual int32_t Unused1() = 0;
    virtual int32_t Unused2() = 0;
    // Slot 3: a NUL-terminated text in the process's codeset; *isError is 0 or 1.
    virtual int32_t OnMessage(const char* text, const int32_t* isError) = 0;

protected:
    ~IProgressSink() = default;
};

}  // namespace tolvane

#endif
