// The host that the floor and the module-load benchmark share: one numbered sparse buffer
// behind IBufferTarget, and a sink that only counts what it is sent, so that reporting costs
// the module its own work and one call each.
#ifndef TOLVANE_BENCH_BENCH_HOST_H
#define TOLVANE_BENCH_BENCH_HOST_H

#include <cstdint>

#include "sparse_buffer.h"
#include "tolvane/tolvane.h"

namespace tolvane {
namespace bench {

class BenchHost final : public IBufferTarget, public IProgressSink {
public:
    explicit BenchHost(int32_t bufferNumber) : bufferNumber_(bufferNumber) {}

    // Defined in bench_host.cpp, apart from every caller, so that no caller can inline them:
    // the module, too, reaches them only through the vtable.
    int32_t Unused0() override;
    int32_t WriteData(const uint8_t* data, const int32_t* bufferNumber, const uint64_t* offset,
                      const uint64_t* byteCount) override;
    int32_t ListBuffers(BufferList* list) override;
    int32_t OnProgress(const uint32_t* position, const uint32_t* total) override;
    int32_t Unused1() override;
    int32_t Unused2() override;
    int32_t OnMessage(const char* text, const int32_t* isError) override;

    SparseBuffer buffer;
    uint64_t progressCount = 0;
    uint64_t messageCount = 0;
    uint64_t errorCount = 0;

private:
    int32_t bufferNumber_;
};

}  // namespace bench
}  // namespace tolvane

#endif
