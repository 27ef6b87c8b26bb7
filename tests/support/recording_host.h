// SPDX-License-Identifier: MIT
// A host double for the tests: it implements both host interfaces, keeps every call in order
// as one line of text, stores what is written, and can be told to refuse the k-th write or to
// list given buffers. It includes only the host SDK, so it serves in-process tests and the
// tests that reach the module through dlopen alike.
#ifndef TOLVANE_TESTS_RECORDING_HOST_H
#define TOLVANE_TESTS_RECORDING_HOST_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tolvane/tolvane.h"

namespace tolvane {
namespace testing {

class RecordingHost final : public IBufferTarget, public IProgressSink {
public:
    // Every call, in order: "write 3 @0x10 +1", "list", "progress 5/42", "status TEXT",
    // "error TEXT". Message texts are given names by `names` when they match one.
    std::vector<std::string> calls;
    // The bytes written, by offset (the buffer number is in the call line).
    std::map<uint64_t, uint8_t> memory;
    // Refuse the write with this 1-based number (0: refuse none); refuse all from it on
    // when refuseAllFrom is set.
    int refuseWrite = 0;
    bool refuseAllFrom = false;
    // What ListBuffers appends, and what it returns.
    std::vector<BufferDescriptor> buffers;
    int32_t listResult = 1;
    // Message texts that calls should show by name (for example, catalogue text -> "IDS_...").
    std::map<std::string, std::string> names;
    // Record only the first line of writes of one byte (keeps large loads cheap to record).
    bool recordByteWrites = true;

    int writeCount = 0;
    int progressCount = 0;

    int32_t Unused0() override { throw std::logic_error("slot 0 of IBufferTarget called"); }
    int32_t WriteData(const uint8_t* data, const int32_t* bufferNumber, const uint64_t* offset,
                      const uint64_t* byteCount) override {
        ++writeCount;
        if (*byteCount != 1 || recordByteWrites) {
            char line[96];
            std::snprintf(line, sizeof line, "write %d @0x%llx +%llu", *bufferNumber,
                          static_cast<unsigned long long>(*offset),
                          static_cast<unsigned long long>(*byteCount));
            calls.push_back(line);
        }
        if (refuseWrite != 0 && (writeCount == refuseWrite || (refuseAllFrom && writeCount > refuseWrite)))
            return 0;
        for (uint64_t i = 0; i < *byteCount; ++i) memory[*offset + i] = data[i];
        return 1;
    }
    int32_t ListBuffers(BufferList* list) override {
        calls.push_back("list");
        for (const BufferDescriptor& d : buffers) list->push_back(d);
        return listResult;
    }

    int32_t OnProgress(const uint32_t* position, const uint32_t* total) override {
        ++progressCount;
        calls.push_back("progress " + std::to_string(*position) + "/" + std::to_string(*total));
        return 1;
    }
    int32_t Unused1() override { throw std::logic_error("slot 1 of IProgressSink called"); }
    int32_t Unused2() override { throw std::logic_error("slot 2 of IProgressSink called"); }
    int32_t OnMessage(const char* text, const int32_t* isError) override {
        std::string shown = text;
        auto named = names.find(shown);
        if (named != names.end()) shown = named->second;
        calls.push_back((*isError == 0 ? "status " : *isError == 1 ? "error " : "flag? ") + shown);
        return 1;
    }

    // The bytes at [from, from + count), with `gap` where nothing was written.
    std::vector<uint8_t> Bytes(uint64_t from, uint64_t count, uint8_t gap = 0) const {
        std::vector<uint8_t> out(count, gap);
        for (auto it = memory.lower_bound(from); it != memory.end() && it->first < from + count; ++it)
            out[it->first - from] = it->second;
        return out;
    }
};

// A buffer descriptor as a host fills it in.
inline BufferDescriptor Listed(int32_t number, uint64_t size) {
    BufferDescriptor d{};
    d.bufferNumber = number;
    d.size = size;
    return d;
}

}  // namespace testing
}  // namespace tolvane

#endif
