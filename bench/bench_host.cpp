// SPDX-License-Identifier: MIT
#include "bench_host.h"

#include <sys/mman.h>

#include <cstring>

#include "buffers/host_buffer.h"
#include "buffers/sparse_buffer.h"
#include "reports/summary.h"

namespace tolvane {
namespace bench {

namespace {

// Until a mapping succeeds size_ stays 0, so after a failed Map every WriteData returns 0 and
// bytes_ is never dereferenced.
class FlatTarget final : public IBufferTarget {
public:
    explicit FlatTarget(uint64_t size) {
        if (!mapping_.Map(size)) return;
        bytes_ = static_cast<uint8_t*>(mapping_.Address());
        size_ = size;
        // Only a hint: if the kernel declines it, the mapping still works with ordinary pages, so
        // the result is not checked.
        madvise(bytes_, size, MADV_HUGEPAGE);
    }

    int32_t Unused0() override { return 0; }
    int32_t WriteData(const uint8_t* data, const int32_t*, const uint64_t* offset,
                      const uint64_t* byteCount) override {
        // With a count of 1, offset < size_ is the whole bounds check. A single byte out of range
        // falls through to WriteBlock, which refuses it.
        if (*byteCount == 1 && *offset < size_) {
            bytes_[*offset] = *data;
            return 1;
        }
        return WriteBlock(data, *offset, *byteCount);
    }
    int32_t ListBuffers(BufferList* list) override {
        if (list == nullptr) return 0;
        list->push_back(BufferDescriptor{0, size_, 0, 0});
        return 1;
    }

private:
    [[gnu::noinline]] int32_t WriteBlock(const uint8_t* data, uint64_t offset, uint64_t count) {
        // Testing offset first keeps size_ - offset from wrapping, and no sum of offset and count
        // is formed that could overflow. With size_ 16 and offset 12, a count of 4 fits and 5 is
        // refused.
        if (offset >= size_ || count > size_ - offset) return 0;
        std::memcpy(bytes_ + offset, data, count);
        return 1;
    }

    tolvane::host::LazyMapping mapping_;
    uint8_t* bytes_ = nullptr;
    uint64_t size_ = 0;
};

class CountingSink final : public IProgressSink {
public:
    int32_t OnProgress(const uint32_t*, const uint32_t*) override {
        ++progress;
        return 1;
    }
    int32_t Unused1() override { return 0; }
    int32_t Unused2() override { return 0; }
    int32_t OnMessage(const char*, const int32_t* isError) override {
        ++messages;
        // Adds 1 for any nonzero flag, so an error counts in both messages and errors.
        errors += *isError != 0;
        return 1;
    }

    uint64_t progress = 0;
    uint64_t messages = 0;
    uint64_t errors = 0;
};

}  // namespace

// The constructor sets exactly one of flat and tool; the other stays null, and that tells the
// methods below which store is in use.
struct BenchHost::Parts {
    std::unique_ptr<FlatTarget> flat;
    std::unique_ptr<tolvane::host::HostBuffer> tool;
    CountingSink sink;
};

BenchHost::BenchHost(int32_t bufferNumber, uint64_t size, Store store) : parts_(new Parts) {
    if (store == Store::kFlat)
        parts_->flat.reset(new FlatTarget(size));
    else
        parts_->tool.reset(new tolvane::host::HostBuffer(bufferNumber, size));
}
// Defined here because unique_ptr needs the complete Parts to delete it.
BenchHost::~BenchHost() = default;

IBufferTarget* BenchHost::Target() {
    if (parts_->flat) return parts_->flat.get();
    return parts_->tool.get();
}
IProgressSink* BenchHost::Sink() { return &parts_->sink; }
uint64_t BenchHost::ProgressCount() const { return parts_->sink.progress; }
uint64_t BenchHost::MessageCount() const { return parts_->sink.messages; }
uint64_t BenchHost::ErrorCount() const { return parts_->sink.errors; }

uint64_t BenchHost::WrittenBytes() const {
    // Must return before the lines below, as tool is null for the flat store.
    if (parts_->flat) return 0;
    parts_->tool->Buffer().Settle();
    return tolvane::host::ByteCount(parts_->tool->Buffer().WrittenRanges());
}

}  // namespace bench
}  // namespace tolvane
