#include "bench_host.h"

namespace tolvane {
namespace bench {

int32_t BenchHost::Unused0() { return 0; }

int32_t BenchHost::WriteData(const uint8_t* data, const int32_t* bufferNumber,
                             const uint64_t* offset, const uint64_t* byteCount) {
    if (*bufferNumber != bufferNumber_) return 0;
    return buffer.Write(*offset, data, *byteCount) ? 1 : 0;
}

int32_t BenchHost::ListBuffers(BufferList*) { return 0; }

int32_t BenchHost::OnProgress(const uint32_t*, const uint32_t*) {
    ++progressCount;
    return 1;
}

int32_t BenchHost::Unused1() { return 0; }
int32_t BenchHost::Unused2() { return 0; }

int32_t BenchHost::OnMessage(const char*, const int32_t* isError) {
    ++messageCount;
    errorCount += *isError != 0;
    return 1;
}

}  // namespace bench
}  // namespace tolvane
