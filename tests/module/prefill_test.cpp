// SPDX-License-Identifier: MIT
// The pre-fill in process: PreFillBuffer on its own and inside whole loads, over the rows that
// the module test also runs through the loaded module; then regions of 4 GiB and more.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/record_parser_access.h"
#include "module/prefill_rows.h"
#include "srecord/srecord_parser.h"
#include "support/catalogue_names.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using Access = CSRecordParserTestAccess;

using testing::Calls;
using testing::PreFillRow;
using testing::RecordingHost;

void Verify(const PreFillRow& row, const std::string& path) {
    SCOPED_TRACE(row.name);
    const LoadRequest request = testing::RowRequest(row);
    {
        RecordingHost host;
        testing::SetUpHost(host, row);
        CSRecordParser parser;
        Access::DataSum(parser) = 99;
        EXPECT_EQ(Access::PreFillBuffer(parser, &host, &request, &host), row.result);
        EXPECT_EQ(host.calls, row.calls);
        EXPECT_EQ(host.memory, testing::FilledBytes(row));
        EXPECT_EQ(Access::DataSum(parser), 99u) << "the fill leaves the data sum alone";
    }
    {
        // Without a sink: the same host calls and bytes, no progress and no message.
        RecordingHost host;
        testing::SetUpHost(host, row);
        CSRecordParser parser;
        EXPECT_EQ(Access::PreFillBuffer(parser, &host, &request, nullptr), row.result);
        Calls expected;
        for (const std::string& call : row.calls)
            if (call == "list" || call.rfind("write", 0) == 0) expected.push_back(call);
        EXPECT_EQ(host.calls, expected);
        EXPECT_EQ(host.memory, testing::FilledBytes(row));
    }
    {
        // A whole load: the scan runs after the fill, whatever its outcome.
        RecordingHost host;
        testing::SetUpHost(host, row);
        CSRecordParser parser;
        EXPECT_EQ(parser.Load(path.c_str(), &host, &request, &host), 1);
        EXPECT_EQ(host.calls, testing::LoadCalls(row));
        EXPECT_EQ(host.memory, testing::LoadBytes(row));
        EXPECT_EQ(Access::DataSum(parser), testing::kScanFileSum);
    }
}

TEST(PreFill, Rows) {
    testing::TempDir dir;
    const std::string path = dir.Write("a.s19", testing::kScanFile);
    for (const PreFillRow& row : testing::PreFillRows()) Verify(row, path);
}

TEST(PreFill, NullArguments) {
    RecordingHost host;
    host.buffers = {testing::Listed(0, 16)};
    LoadRequest request{};
    request.fillBeforeLoad = 1;
    request.fillPatternLength = 1;
    CSRecordParser parser;
    EXPECT_EQ(Access::PreFillBuffer(parser, nullptr, &request, &host), 0);
    EXPECT_EQ(Access::PreFillBuffer(parser, &host, nullptr, &host), 0);
    EXPECT_EQ(Access::PreFillBuffer(parser, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(host.calls.empty());
}

// The remainder write's own non-zero result is the fill's result.
class TwoReturningHost final : public IBufferTarget {
public:
    int32_t Unused0() override { return 0; }
    int32_t WriteData(const uint8_t*, const int32_t*, const uint64_t*, const uint64_t*) override {
        return 2;
    }
    int32_t ListBuffers(BufferList* list) override {
        list->push_back(testing::Listed(0, 100));
        return 1;
    }
};

TEST(PreFill, ResultOfTheRemainderWrite) {
    TwoReturningHost host;
    LoadRequest request{};
    request.fillBeforeLoad = 1;
    request.fillPatternLength = 1;
    CSRecordParser parser;
    EXPECT_EQ(Access::PreFillBuffer(parser, &host, &request, nullptr), 2);
    request.length = 1024;  // no remainder
    EXPECT_EQ(Access::PreFillBuffer(parser, &host, &request, nullptr), 1);
}

// A host for regions too large to store: it checks each chunk write as it comes (contiguous
// from the region's start, the pattern in place) and counts them with their progress reports
// instead of recording them. Everything else is recorded as RecordingHost would.
class CountingHost final : public IBufferTarget, public IProgressSink {
public:
    CountingHost(uint64_t chunkLength, uint32_t fillTotal, BufferDescriptor listed)
        : chunkLength_(chunkLength), fillTotal_(fillTotal), listed_(listed) {}

    Calls calls;
    uint64_t chunkWrites = 0;
    uint64_t fillProgress = 0;
    bool chunksInOrder = true;
    bool progressInOrder = true;
    bool patternInPlace = true;

    int32_t Unused0() override { return 0; }
    int32_t WriteData(const uint8_t* data, const int32_t* bufferNumber, const uint64_t* offset,
                      const uint64_t* byteCount) override {
        if (*byteCount == chunkLength_) {
            if (*offset != testing::kFillOffset + chunkWrites * chunkLength_) chunksInOrder = false;
            // The whole first chunk; the first and last four bytes of every other one.
            for (uint64_t j = 0; j < chunkLength_; ++j) {
                if (chunkWrites != 0 && j == 4) j = chunkLength_ - 4;
                if (data[j] != testing::kPattern[j % 4]) patternInPlace = false;
            }
            ++chunkWrites;
            return 1;
        }
        if (*byteCount > 1)  // the remainder; the scan writes single bytes
            for (uint64_t j = 0; j < *byteCount; ++j)
                if (data[j] != testing::kPattern[j % 4]) patternInPlace = false;
        calls.push_back(testing::Write(*offset, *byteCount, *bufferNumber));
        return 1;
    }
    int32_t ListBuffers(BufferList* list) override {
        calls.push_back("list");
        list->push_back(listed_);
        return 1;
    }
    int32_t OnProgress(const uint32_t* position, const uint32_t* total) override {
        if (*total == fillTotal_) {
            // 0 before the first chunk, then k after chunk k.
            const uint64_t expected = fillProgress == 0 ? 0 : fillProgress - 1;
            if (*position != expected) progressInOrder = false;
            ++fillProgress;
            return 1;
        }
        calls.push_back(testing::Progress(*position, *total));
        return 1;
    }
    int32_t Unused1() override { return 0; }
    int32_t Unused2() override { return 0; }
    int32_t OnMessage(const char* text, const int32_t* isError) override {
        auto named = names_.find(text);
        calls.push_back(std::string(*isError == 0 ? "status " : "error ") +
                        (named != names_.end() ? named->second : std::string(text)));
        return 1;
    }

private:
    uint64_t chunkLength_;
    uint32_t fillTotal_;
    BufferDescriptor listed_;
    std::map<std::string, std::string> names_ = testing::CatalogueNames();
};

// Regions of 4 GiB and more are filled in full: a million chunk writes of 4 KiB each, never
// stored. A fill that kept only the low 32 bits of the length would write nothing for 2^32.
TEST(PreFill, RegionsOf4GiBAndMore) {
    testing::TempDir dir;
    const std::string path = dir.Write("a.s19", testing::kScanFile);
    const uint64_t gib4 = uint64_t{1} << 32;
    struct Row {
        const char* name;
        int64_t length;
        uint64_t listedSize;
        uint64_t chunks;      // of 4096 bytes
        Calls remainder;      // the remainder write, if any
    };
    const Row rows[] = {
        {"2^32 bytes", int64_t{1} << 32, 16, 1048576, {}},
        {"2^32 + 5000 bytes", (int64_t{1} << 32) + 5000, 16, 1048577,
         {testing::Write(testing::kFillOffset + gib4 + 4096, 904)}},
        {"a listed size of 2^32 + 5000 bytes", 0, gib4 + 5000, 1048577,
         {testing::Write(testing::kFillOffset + gib4 + 4096, 904)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoadRequest request{};
        request.bufferOffset = testing::kFillOffset;
        request.length = row.length;
        for (int i = 0; i < 4; ++i) request.fillPattern[i] = testing::kPattern[i];
        request.fillPatternLength = 4;
        request.fillBeforeLoad = 1;
        request.bufferNumber = testing::kFillBuffer;
        CountingHost host(4096, static_cast<uint32_t>(row.chunks),
                          testing::Listed(testing::kFillBuffer, row.listedSize));
        CSRecordParser parser;
        EXPECT_EQ(parser.Load(path.c_str(), &host, &request, &host), 1);

        Calls expected = {"status Buffer No : 7", "list", testing::kInit};
        expected.insert(expected.end(), row.remainder.begin(), row.remainder.end());
        const Calls scan = {testing::kInitDone, testing::Progress(0, 28), "status IDS_PARSING_FILE",
                            testing::Write(testing::kFillOffset, 1),
                            testing::Write(testing::kFillOffset + 1, 1), testing::Progress(0, 28),
                            testing::Progress(16, 28), testing::Progress(28, 28),
                            "status IDS_PARSE_DONE"};
        expected.insert(expected.end(), scan.begin(), scan.end());
        EXPECT_EQ(host.calls, expected);
        EXPECT_EQ(host.chunkWrites, row.chunks);
        EXPECT_TRUE(host.chunksInOrder);
        EXPECT_TRUE(host.patternInPlace);
        EXPECT_EQ(host.fillProgress, row.chunks + 1);
        EXPECT_TRUE(host.progressInOrder);
    }
}

}  // namespace
}  // namespace tolvane
