// SPDX-License-Identifier: MIT
// The pre-fill cases, shared by the in-process tests and the tests through the loaded module.
// Each row is one request and host set-up with what the fill sends the host and leaves in the
// buffer. Every load then reads the same small file, so each row also shows that the file scan
// runs whatever became of the fill. Includes only the host SDK and the test support headers.
#ifndef TOLVANE_TESTS_MODULE_PREFILL_ROWS_H
#define TOLVANE_TESTS_MODULE_PREFILL_ROWS_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/catalogue_names.h"
#include "support/recording_host.h"
#include "tolvane/tolvane.h"

namespace tolvane {
namespace testing {

// A request uses the first fillPatternLength of these bytes.
constexpr uint8_t kPattern[4] = {0xA1, 0xB2, 0xC3, 0xD4};
// A row's region starts here unless it says otherwise, in this buffer.
constexpr uint64_t kFillOffset = 0x100;
// 2^64 - 1024: a region of 1024 bytes from here ends at the last offset there is.
constexpr uint64_t kTopKiB = 0xFFFFFFFFFFFFFC00u;
constexpr int32_t kFillBuffer = 7;

// Data bytes 12 34 at address 0, then an end record: 28 characters, data sum 0x46.
const char kScanFile[] = "S10500001234B4\r\nS9030000FC\r\n";
constexpr uint64_t kScanFileSum = 0x46;

using Calls = std::vector<std::string>;
using Memory = std::map<uint64_t, uint8_t>;

struct PreFillRow {
    const char* name;
    uint32_t patternLength;
    int64_t length;  // the request's
    std::vector<BufferDescriptor> listed;
    int refuseWrite;  // 1-based number of the write the host refuses; 0 for none
    // PreFillBuffer's result, what it sends the host (from the list call on), and how many
    // bytes from the region's start on hold the pattern afterwards.
    int32_t result;
    Calls calls;
    uint64_t filled;
    int32_t listResult = 1;
    int32_t fillBeforeLoad = 1;
    uint64_t offset = kFillOffset;  // the request's bufferOffset: where the region starts
};

inline std::string Progress(uint64_t position, uint64_t total) {
    return "progress " + std::to_string(position) + "/" + std::to_string(total);
}

inline std::string Write(uint64_t offset, uint64_t count, int32_t buffer = kFillBuffer) {
    char line[96];
    std::snprintf(line, sizeof line, "write %d @0x%llx +%llu", buffer,
                  static_cast<unsigned long long>(offset), static_cast<unsigned long long>(count));
    return line;
}

const char* const kInit = "status IDS_INIT_BUFFER";
const char* const kInitDone = "status IDS_INIT_BUFFER_DONE";
const char* const kInitFailed = "error IDS_INIT_BUFFER_FAILED";

inline const std::vector<PreFillRow>& PreFillRows() {
    const uint64_t o = kFillOffset;
    static const std::vector<PreFillRow> rows = {
        // The worked example: chunk of 2048, two full chunks and 904 bytes. The listed size
        // is not read when the request gives a length.
        {"pattern 2, 5000 bytes", 2, 5000, {Listed(7, 16)}, 0, 1,
         {"list", kInit, Progress(0, 2), Write(o, 2048), Progress(0, 2), Write(o + 2048, 2048),
          Progress(1, 2), Write(o + 4096, 904), kInitDone},
         5000},
        {"pattern 1, 3000 bytes", 1, 3000, {Listed(7, 0)}, 0, 1,
         {"list", kInit, Progress(0, 2), Write(o, 1024), Progress(0, 2), Write(o + 1024, 1024),
          Progress(1, 2), Write(o + 2048, 952), kInitDone},
         3000},
        {"pattern 3, 7000 bytes", 3, 7000, {Listed(7, 0)}, 0, 1,
         {"list", kInit, Progress(0, 2), Write(o, 3072), Progress(0, 2), Write(o + 3072, 3072),
          Progress(1, 2), Write(o + 6144, 856), kInitDone},
         7000},
        {"pattern 4, 9000 bytes", 4, 9000, {Listed(7, 0)}, 0, 1,
         {"list", kInit, Progress(0, 2), Write(o, 4096), Progress(0, 2), Write(o + 4096, 4096),
          Progress(1, 2), Write(o + 8192, 808), kInitDone},
         9000},
        {"less than one chunk", 3, 100, {Listed(7, 0)}, 0, 1,
         {"list", kInit, Progress(0, 0), Write(o, 100), kInitDone}, 100},
        {"exactly one chunk", 1, 1024, {Listed(7, 0)}, 0, 1,
         {"list", kInit, Progress(0, 1), Write(o, 1024), Progress(0, 1), kInitDone}, 1024},
        {"an exact multiple: no remainder write", 4, 8192, {Listed(7, 0)}, 0, 1,
         {"list", kInit, Progress(0, 2), Write(o, 4096), Progress(0, 2), Write(o + 4096, 4096),
          Progress(1, 2), kInitDone},
         8192},
        {"length 0: the listed size", 2, 0, {Listed(7, 2100)}, 0, 1,
         {"list", kInit, Progress(0, 1), Write(o, 2048), Progress(0, 1), Write(o + 2048, 52),
          kInitDone},
         2100},
        {"length 0 and a listed size of 0", 2, 0, {Listed(7, 0)}, 0, 1,
         {"list", kInit, Progress(0, 0), kInitDone}, 0},
        {"the first listed buffer of the number supplies the size", 1, 0,
         {Listed(3, 9000), Listed(7, 1500), Listed(7, 5000)}, 0, 1,
         {"list", kInit, Progress(0, 1), Write(o, 1024), Progress(0, 1), Write(o + 1024, 476),
          kInitDone},
         1500},

        // Refusals: nothing reported, nothing written.
        {"pattern length 0", 0, 100, {Listed(7, 0)}, 0, 0, {}, 0},
        {"pattern length 5", 5, 100, {Listed(7, 0)}, 0, 0, {}, 0},
        {"no fill asked for", 2, 100, {Listed(7, 0)}, 0, 1, {}, 0, 1, 0},
        {"no fill asked for, with a bad pattern length", 0, 100, {Listed(7, 0)}, 0, 0, {}, 0, 1, 0},
        {"the buffer is not listed", 1, 100, {Listed(3, 100), Listed(8, 100)}, 0, 0, {"list"}, 0},
        {"nothing listed", 1, 100, {}, 0, 0, {"list"}, 0},
        {"listing fails after appending", 1, 100, {Listed(7, 100), Listed(8, 100)}, 0, 0,
         {"list"}, 0, 0},

        // Failures once started: what was written stays.
        {"the first chunk is refused", 1, 5000, {Listed(7, 0)}, 1, 0,
         {"list", kInit, Progress(0, 4), Write(o, 1024), kInitFailed}, 0},
        {"the third chunk is refused: no remainder", 1, 5000, {Listed(7, 0)}, 3, 0,
         {"list", kInit, Progress(0, 4), Write(o, 1024), Progress(0, 4), Write(o + 1024, 1024),
          Progress(1, 4), Write(o + 2048, 1024), kInitFailed},
         2048},
        {"the remainder is refused", 1, 5000, {Listed(7, 0)}, 5, 0,
         {"list", kInit, Progress(0, 4), Write(o, 1024), Progress(0, 4), Write(o + 1024, 1024),
          Progress(1, 4), Write(o + 2048, 1024), Progress(2, 4), Write(o + 3072, 1024),
          Progress(3, 4), Write(o + 4096, 904), kInitFailed},
         4096},
        {"length 0 past the buffer's end: the refused write ends it", 1, 0, {Listed(7, 2048)}, 2, 0,
         {"list", kInit, Progress(0, 2), Write(o, 1024), Progress(0, 2), Write(o + 1024, 1024),
          kInitFailed},
         1024},

        // Lengths no buffer can have.
        {"length with its top bit set", 2, INT64_MIN, {Listed(7, 100)}, 0, 0,
         {"list", kInit, kInitFailed}, 0},
        {"length -1", 1, -1, {Listed(7, 100)}, 0, 0, {"list", kInit, kInitFailed}, 0},
        // Regions that would go on past offset 2^64 - 1, and those that end exactly there.
        {"4096 bytes from 2^64 - 1024 would wrap", 4, 4096, {Listed(7, 0)}, 0, 0,
         {"list", kInit, kInitFailed}, 0, 1, 1, kTopKiB},
        {"1025 bytes from 2^64 - 1024 would wrap by one", 1, 1025, {Listed(7, 0)}, 0, 0,
         {"list", kInit, kInitFailed}, 0, 1, 1, kTopKiB},
        {"a listed size that would wrap", 1, 0, {Listed(7, 1025)}, 0, 0,
         {"list", kInit, kInitFailed}, 0, 1, 1, kTopKiB},
        {"1024 bytes from 2^64 - 1024 end at the last offset", 4, 1024, {Listed(7, 0)}, 0, 1,
         {"list", kInit, Progress(0, 0), Write(kTopKiB, 1024), kInitDone}, 1024, 1, 1, kTopKiB},
        {"a listed size that ends at the last offset", 1, 0, {Listed(7, 1024)}, 0, 1,
         {"list", kInit, Progress(0, 1), Write(kTopKiB, 1024), Progress(0, 1), kInitDone}, 1024,
         1, 1, kTopKiB},
        // 2^62 bytes are 2^52 chunks: the totals clamp to 32 bits (the third write is refused
        // to keep it short).
        {"2^62 bytes: progress totals clamp", 1, int64_t{1} << 62, {Listed(7, 0)}, 3, 0,
         {"list", kInit, Progress(0, 4294967295u), Write(o, 1024), Progress(0, 4294967295u),
          Write(o + 1024, 1024), Progress(1, 4294967295u), Write(o + 2048, 1024), kInitFailed},
         2048},
    };
    return rows;
}

inline LoadRequest RowRequest(const PreFillRow& row) {
    LoadRequest request{};
    request.bufferOffset = row.offset;
    request.length = row.length;
    for (int i = 0; i < 4; ++i) request.fillPattern[i] = kPattern[i];
    request.fillPatternLength = row.patternLength;
    request.fillBeforeLoad = row.fillBeforeLoad;
    request.bufferNumber = kFillBuffer;
    return request;
}

inline void SetUpHost(RecordingHost& host, const PreFillRow& row) {
    host.names = CatalogueNames();
    host.buffers = row.listed;
    host.listResult = row.listResult;
    host.refuseWrite = row.refuseWrite;
}

// The pattern, unbroken, over the first `filled` bytes of the region.
inline Memory FilledBytes(const PreFillRow& row) {
    Memory bytes;
    for (uint64_t j = 0; j < row.filled; ++j) bytes[row.offset + j] = kPattern[j % row.patternLength];
    return bytes;
}

// A whole load of kScanFile with the row's request: the buffer-number text, the fill, then
// the scan, which writes 12 34 at the start of the region unless the window is empty.
inline Calls LoadCalls(const PreFillRow& row) {
    Calls calls = {"status Buffer No : 7"};
    if (row.fillBeforeLoad != 0) calls.insert(calls.end(), row.calls.begin(), row.calls.end());
    const Calls scanStart = {Progress(0, 28), "status IDS_PARSING_FILE"};
    calls.insert(calls.end(), scanStart.begin(), scanStart.end());
    if (row.length >= 0) {
        calls.push_back(Write(row.offset, 1));
        calls.push_back(Write(row.offset + 1, 1));
    }
    const Calls scanEnd = {Progress(0, 28), Progress(16, 28), Progress(28, 28),
                           "status IDS_PARSE_DONE"};
    calls.insert(calls.end(), scanEnd.begin(), scanEnd.end());
    return calls;
}

inline Memory LoadBytes(const PreFillRow& row) {
    Memory bytes = FilledBytes(row);
    if (row.length >= 0) {
        bytes[row.offset] = 0x12;
        bytes[row.offset + 1] = 0x34;
    }
    return bytes;
}

}  // namespace testing
}  // namespace tolvane

#endif
