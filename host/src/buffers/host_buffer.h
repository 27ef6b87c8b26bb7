// SPDX-License-Identifier: MIT
// The host buffer target that the module writes into: one numbered buffer, listed with its
// number and size, its bytes kept in a sparse buffer.
#ifndef TOLVANE_HOST_HOST_BUFFER_H
#define TOLVANE_HOST_HOST_BUFFER_H

#include <cstdint>  // buffer numbers, offsets, counts
#include <vector>   // run starts

#include "buffers/sparse_buffer.h"
#include "tolvane/tolvane.h"

namespace tolvane::host {

class HostBuffer final : public tolvane::IBufferTarget {
public:
    // Buffer `number` of `size` bytes, with its flat window from `windowBase` (the request's
    // buffer offset, when its source start is not negative): where a load's bytes land.
    HostBuffer(int32_t number, uint64_t size, uint64_t windowBase = 0)
        : number_(number), buffer_(size) {
        buffer_.MapWindow(windowBase);
    }

    int32_t Unused0() override { return 0; }
    // Called once per data byte, tens of millions of times a load. The common case, one byte
    // just after the last one, in the window, needs no saved registers; everything else is
    // handed on to WriteOther, out of line, in tail position. On a 64-byte boundary: where
    // it happens to start 32 bytes past one, a large load takes 5 % longer.
    [[gnu::aligned(64)]] int32_t WriteData(const uint8_t* data, const int32_t* bufferNumber, const uint64_t* offset,
                      const uint64_t* byteCount) override {
        if (*byteCount == 1 && *bufferNumber == number_ && buffer_.StoreByteAtRunEnd(*offset, *data))
            return 1;
        return WriteOther(data, bufferNumber, offset, byteCount);
    }
    int32_t ListBuffers(tolvane::BufferList* list) override;
    int32_t Number() const { return number_; }
    // WriteData's common case for a caller that has checked the count (1) and the buffer's
    // number: a byte just after the last one, in the window; false, with nothing stored,
    // for any other.
    bool StoreByteAtRunEnd(uint64_t offset, uint8_t value) {
        return buffer_.StoreByteAtRunEnd(offset, value);
    }

    // Makes ready for the pre-fill that `request` asks for (if any): the buffer learns its
    // pattern, so that the module's fill chunks cost no memory. A pre-fill of the whole
    // buffer (no length, from offset 0) the buffer paints itself, at no cost, and the module
    // is shown a buffer of size 0: its pre-fill then reports as before and writes nothing,
    // instead of taking a call per kilobyte of --size (hours for a buffer of terabytes).
    void PrepareFill(const tolvane::LoadRequest& request);

    SparseBuffer& Buffer() { return buffer_; }
    const SparseBuffer& Buffer() const { return buffer_; }
    // The offsets where a data write did not go on from the byte written before, in the
    // order of the writes: where a run of records starts. A text image starts a record
    // there, as objcopy starts one at each run of a file. Complete unless RunStartsLost().
    const std::vector<uint64_t>& RunStarts() const { return runStarts_; }
    bool RunStartsLost() const { return runStartsLost_; }
    uint64_t RefusedWrites() const { return refused_; }
    // Whether a write or the buffer list failed for want of memory.
    bool OutOfMemory() const { return listOutOfMemory_ || buffer_.OutOfMemory(); }

private:
    [[gnu::noinline]] int32_t WriteOther(const uint8_t* data, const int32_t* bufferNumber,
                                         const uint64_t* offset, const uint64_t* byteCount);
    int32_t RefuseWrite() {
        ++refused_;
        return 0;
    }

    void NoteRunStart(uint64_t offset);

    int32_t number_;
    SparseBuffer buffer_;
    std::vector<uint64_t> runStarts_;
    uint64_t nextOutside_ = 0;  // the offset after the last data byte stored by WriteOther
    bool runStartsLost_ = false;
    uint64_t refused_ = 0;
    bool listOutOfMemory_ = false;
    bool painted_ = false;  // the buffer holds the whole pre-fill already
};

// Where a load of `request` writes its bytes: from the buffer offset on, where the lowest
// address taken lands (address 0 for a negative source start).
uint64_t WindowBase(const tolvane::LoadRequest& request);

}  // namespace tolvane::host

#endif
