#include "bench_host.h"

#include "host_buffer.h"

namespace tolvane {
namespace bench {

namespace {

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
        errors += *isError != 0;
        return 1;
    }

    uint64_t progress = 0;
    uint64_t messages = 0;
    uint64_t errors = 0;
};

}  // namespace

struct BenchHost::Parts {
    Parts(int32_t number, uint64_t size) : buffer(number, size) {}
    tolvane_load::HostBuffer buffer;
    CountingSink sink;
};

BenchHost::BenchHost(int32_t bufferNumber, uint64_t size)
    : parts_(new Parts(bufferNumber, size)) {}
BenchHost::~BenchHost() = default;

IBufferTarget* BenchHost::Target() { return &parts_->buffer; }
IProgressSink* BenchHost::Sink() { return &parts_->sink; }
uint64_t BenchHost::ProgressCount() const { return parts_->sink.progress; }
uint64_t BenchHost::MessageCount() const { return parts_->sink.messages; }
uint64_t BenchHost::ErrorCount() const { return parts_->sink.errors; }

uint64_t BenchHost::WrittenBytes() const {
    uint64_t n = 0;
    for (const tolvane_load::Range& r : parts_->buffer.Buffer().WrittenRanges())
        n += r.end - r.start;
    return n;
}

uint64_t BenchHost::WrittenEnd() const {
    const auto ranges = parts_->buffer.Buffer().WrittenRanges();
    return ranges.empty() ? 0 : ranges.back().end;
}

}  // namespace bench
}  // namespace tolvane
