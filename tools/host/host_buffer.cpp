/*
 * Takes the writes that WriteData's fast path turns down, counting each one refused, and adds the
 * buffer's number and size to the caller's list.
 */
#include "host_buffer.h"

#include <new>

namespace tolvane_load {

int32_t HostBuffer::WriteOther(const uint8_t* data, const int32_t* bufferNumber,
                               const uint64_t* offset, const uint64_t* byteCount) {
    if (*bufferNumber != number_) return RefuseWrite();
    // A single byte for this buffer gets here only after StoreByteOnLastPage returned false for
    // it.
    if (*byteCount == 1) return buffer_.StoreByte(*offset, *data) ? 1 : RefuseWrite();
    return buffer_.StoreBlock(*offset, data, *byteCount) ? 1 : RefuseWrite();
}

int32_t HostBuffer::ListBuffers(tolvane::BufferList* list) {
    if (list == nullptr) return 0;
    try {
        list->push_back(tolvane::BufferDescriptor{0, buffer_.Size(), number_, 0});
    } catch (const std::bad_alloc&) {
        listOutOfMemory_ = true;  // the pre-fill is refused; the load job says why
        return 0;
    }
    return 1;
}

}  // namespace tolvane_load
