// SPDX-License-Identifier: MIT
// The hosts that the floor and the module-load benchmark share: a flat buffer that only
// stores each byte, or the command-line host's own buffer (host/src/buffers/host_buffer.h); and a
// sink that only counts what it is sent. Both are reached only through the host
// interfaces: their types stay in bench_host.cpp, so no caller can inline a write, just as
// the module cannot.
#ifndef TOLVANE_BENCH_BENCH_HOST_H
#define TOLVANE_BENCH_BENCH_HOST_H

#include <cstdint>  // counts
#include <memory>   // the hidden parts

#include "tolvane/host.h"

namespace tolvane {
namespace bench {

// Where the host keeps the bytes it is sent.
enum class Store {
    // A flat buffer, fresh and lazily mapped (huge pages where the kernel gives them), that
    // each byte is stored into at its offset: the least a host can do with a byte.
    kFlat,
    // tolvane-load's buffer, with its window at offset 0: what a real host does.
    kToolBuffer,
};

class BenchHost {
public:
    // Buffer `bufferNumber` of `size` bytes.
    BenchHost(int32_t bufferNumber, uint64_t size, Store store);
    ~BenchHost();
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    IBufferTarget* Target();
    IProgressSink* Sink();

    uint64_t ProgressCount() const;
    uint64_t MessageCount() const;
    uint64_t ErrorCount() const;
    // Bytes written with data; 0 for the flat store, which keeps no record of them.
    uint64_t WrittenBytes() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace bench
}  // namespace tolvane

#endif
