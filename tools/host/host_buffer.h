// The host buffer target that the module writes into: one numbered buffer, listed with its
// number and size, its bytes kept in a sparse buffer.
#ifndef TOLVANE_HOST_HOST_BUFFER_H
#define TOLVANE_HOST_HOST_BUFFER_H

#include <cstdint>  // buffer numbers, offsets, counts

#include "sparse_buffer.h"
#include "tolvane/tolvane.h"

namespace tolvane_load {

class HostBuffer : public tolvane::IBufferTarget {
public:
    HostBuffer(int32_t number, uint64_t size) : number_(number), buffer_(size) {}

    int32_t Unused0() override { return 0; }
    // Called once per data byte, tens of millions of times a load. The common case, one byte
    // on the page last used, needs no saved registers; everything else is handed on to
    // WriteOther in tail position.
    int32_t WriteData(const uint8_t* data, const int32_t* bufferNumber, const uint64_t* offset,
                      const uint64_t* byteCount) override {
        if (*byteCount == 1 && *bufferNumber == number_ && buffer_.StoreByteOnLastPage(*offset, *data))
            return 1;
        return WriteOther(data, bufferNumber, offset, byteCount);
    }
    int32_t ListBuffers(tolvane::BufferList* list) override;

    SparseBuffer& Buffer() { return buffer_; }
    const SparseBuffer& Buffer() const { return buffer_; }
    uint64_t RefusedWrites() const { return refused_; }
    // Whether a write or the buffer list failed for want of memory.
    bool OutOfMemory() const { return listOutOfMemory_ || buffer_.OutOfMemory(); }

private:
    int32_t WriteOther(const uint8_t* data, const int32_t* bufferNumber, const uint64_t* offset,
                       const uint64_t* byteCount);
    int32_t RefuseWrite() {
        ++refused_;
        return 0;
    }

    int32_t number_;
    SparseBuffer buffer_;
    uint64_t refused_ = 0;
    bool listOutOfMemory_ = false;
};

}  // namespace tolvane_load

#endif
