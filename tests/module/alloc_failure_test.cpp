// SPDX-License-Identifier: MIT
// Running out of memory, in process: while constructing a plug-in object, for the pre-fill's
// pattern chunk and for the file's buffer; and a thread cancelled inside an allocation. The program's allocation functions are replaced so
// that the n-th allocation after arming, or the next one of a given size, fails; they also
// count what is still allocated, so that a leak on the failure paths shows in every build.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/record_parser_access.h"
#include "module/prefill_rows.h"
#include "platform/input_file.h"
#include "srecord/srecord_parser.h"
#include "support/recording_host.h"
#include "support/replaced_allocation.h"
#include "support/temp_dir.h"
#include "tolvane/tolvane.h"

namespace {

int g_failAt = 0;            // 1-based number of the allocation that fails; 0: none
int g_allocations = 0;       // allocations since arming
std::size_t g_failSize = 0;  // the next allocation of this many bytes fails; 0: none
long g_live = 0;             // blocks allocated and not yet freed
int g_cancelAt = 0;          // 1-based number of the allocation that is a cancellation point

}  // namespace

// Kept out of line, where the compiler cannot pair a new with the free inside.
__attribute__((noinline)) void* TestAllocate(std::size_t size) {
    if (g_cancelAt != 0 && ++g_allocations == g_cancelAt) pthread_testcancel();
    if (g_failAt != 0 && ++g_allocations == g_failAt) return nullptr;
    if (g_failSize != 0 && size == g_failSize) {
        g_failSize = 0;
        return nullptr;
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) ++g_live;
    return block;
}

__attribute__((noinline)) void TestFree(void* block) {
    if (block == nullptr) return;
    --g_live;
    std::free(block);
}

namespace {

using Access = tolvane::CSRecordParserTestAccess;

// Allocations inside CreateFileParser, in order: the plug-in object, its parser, and the
// shared pointer's count record.
struct Row {
    const char* name;
    int failAt;
    bool object;  // an object is returned
    bool parser;  // and it holds a parser
};

TEST(PluginConstruction, AllocationFailures) {
    const Row rows[] = {
        {"nothing fails", 0, true, true},
        {"the object", 1, false, false},
        {"the parser: an object as if closed", 2, true, false},
        {"the count record: the parser is freed again, no object", 3, false, false},
    };
    // The process-wide message source is made once, on first use; make it before counting.
    tolvane::IFileParser* first = CreateFileParser();
    first->Initialize("Chinese");
    delete first;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const long live = g_live;
        g_allocations = 0;
        g_failAt = row.failAt;
        tolvane::IFileParser* parser = CreateFileParser();
        g_failAt = 0;
        ASSERT_EQ(parser != nullptr, row.object);
        if (parser != nullptr) {
            char text[16] = {};
            EXPECT_EQ(parser->GetVersion(text), 1);
            EXPECT_STREQ(text, "1.0.0.0");
            EXPECT_EQ(parser->Initialize("Chinese"), 1);
            EXPECT_EQ(parser->GetFilter(nullptr, nullptr), row.parser ? 1 : 0);
            uint64_t sum = 9;
            EXPECT_EQ(parser->GetDataSum(&sum, 0), row.parser ? 1 : 0);
            EXPECT_EQ(sum, row.parser ? 0u : 9u);
            tolvane::LoadRequest request{};
            EXPECT_EQ(parser->LoadFile("/nonexistent", nullptr, &request, nullptr), 0);
            EXPECT_EQ(parser->Reserved(0, 0, 0, 0), 0);
            EXPECT_EQ(parser->Close(), 1);
            EXPECT_EQ(parser->GetFilter(nullptr, nullptr), 0);
            delete parser;
        }
        EXPECT_EQ(g_live, live) << "blocks left allocated";
    }
}

// A host whose allocation function is a cancellation point (one that logs, say), its thread
// cancelled in the allocation of the count record: the unwind leaves CreateFileParser, which
// frees what it had made, and the thread ends.
void* CreateWithCancellationPending(void* made) {
    pthread_cancel(pthread_self());  // acted on at the count record's allocation
    g_allocations = 0;
    g_cancelAt = 3;
    *static_cast<tolvane::IFileParser**>(made) = CreateFileParser();
    return nullptr;
}

TEST(PluginConstruction, ThreadCancelledInsideAnAllocation) {
    tolvane::IFileParser* first = CreateFileParser();
    first->Initialize("Chinese");
    delete first;
    const long live = g_live;
    tolvane::IFileParser* made = nullptr;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, &CreateWithCancellationPending, &made), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    g_cancelAt = 0;
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_EQ(g_allocations, 3);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(g_live, live) << "blocks left allocated";
}

namespace tt = tolvane::testing;

// The chunk of 1024 repetitions cannot be allocated: the start message only, no write, 0;
// the load goes on with the file scan.
TEST(PreFillChunk, AllocationFailure) {
    tt::TempDir dir;
    const std::string path = dir.Write("a.s19", tt::kScanFile);
    const tt::PreFillRow row = {"pattern 3", 3, 5000, {tt::Listed(7, 0)}, 0, 0, {}, 0};
    const tolvane::LoadRequest request = tt::RowRequest(row);

    tolvane::CSRecordParser parser;
    const long live = g_live;
    {
        tt::RecordingHost host;
        tt::SetUpHost(host, row);
        g_failSize = 3 * 1024;
        EXPECT_EQ(Access::PreFillBuffer(parser, &host, &request, &host), 0);
        EXPECT_EQ(g_failSize, 0u) << "the chunk was not allocated";
        EXPECT_EQ(host.calls, (tt::Calls{"list", tt::kInit}));
        EXPECT_TRUE(host.memory.empty());
    }
    EXPECT_EQ(g_live, live) << "blocks left allocated";

    tt::RecordingHost loaded;
    tt::SetUpHost(loaded, row);
    g_failSize = 3 * 1024;
    EXPECT_EQ(parser.Load(path.c_str(), &loaded, &request, &loaded), 1);
    g_failSize = 0;
    EXPECT_EQ(loaded.calls,
              (tt::Calls{"status Buffer No : 7", "list", tt::kInit, tt::Progress(0, 28),
                              "status IDS_PARSING_FILE", tt::Write(0x100, 1),
                              tt::Write(0x101, 1), tt::Progress(0, 28),
                              tt::Progress(16, 28), tt::Progress(28, 28),
                              "status IDS_PARSE_DONE"}));
}

// The file's buffer of size + 1 bytes cannot be had, on the heap (small files) or as a
// mapping of its own (from 1 MiB up): IDS_ALLOC_FAILED, nothing read, nothing left allocated.
void* NoMapping(unsigned long) { return MAP_FAILED; }
int g_reads = 0;
long CountingRead(int fd, void* buffer, unsigned long count) {
    ++g_reads;
    return ::read(fd, buffer, count);
}

TEST(FileBuffer, AllocationFailures) {
    struct Row {
        const char* name;
        uint64_t fileSize;
        bool mapped;
    };
    const Row rows[] = {
        {"a small file: the heap", 100, false},
        {"1 MiB - 2 bytes: the heap's largest", (uint64_t{1} << 20) - 2, false},
        {"1 MiB - 1 bytes: the smallest mapping", (uint64_t{1} << 20) - 1, true},
        {"3 MiB", uint64_t{3} << 20, true},
    };
    tt::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.File("sized.s19");
        {
            std::FILE* f = std::fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(::ftruncate(fileno(f), static_cast<off_t>(row.fileSize)), 0);
            std::fclose(f);
        }
        const long live = g_live;
        {
            tolvane::CSRecordParser parser;
            tt::RecordingHost host;
            host.names = tt::CatalogueNames();
            tolvane::LoadRequest request{};
            g_reads = 0;
            const tolvane::platform::ReadCall read =
                tolvane::platform::SetReadCallForTesting(CountingRead);
            const tolvane::platform::MapCall map =
                tolvane::platform::SetMapCallForTesting(row.mapped ? NoMapping : nullptr);
            if (!row.mapped) g_failSize = row.fileSize + 1;
            EXPECT_EQ(parser.Load(path.c_str(), &host, &request, &host), 0);
            tolvane::platform::SetMapCallForTesting(map);
            tolvane::platform::SetReadCallForTesting(read);
            EXPECT_EQ(g_failSize, 0u) << "no buffer of size + 1 bytes was asked for on the heap";
            g_failSize = 0;
            EXPECT_EQ(host.calls, (tt::Calls{"status Buffer No : 0", "error IDS_ALLOC_FAILED"}));
            EXPECT_EQ(g_reads, 0);
        }
        EXPECT_EQ(g_live, live) << "blocks left allocated";
    }
}

// From 1 MiB up the whole file is read into memory that starts at a page boundary, in one
// buffer (read by read, in order), and loads as usual; a buffer (file and NUL) that fills a 2 MiB block to within
// 256 KiB or more starts at a 2 MiB boundary, and is longer than the file where its last
// block is rounded up.
void* g_readInto = nullptr;    // where the first read went
char* g_readEnd = nullptr;      // where the next read must go to continue the one buffer
uint64_t g_readTotal = 0;
bool g_readsContinue = true;   // every read went on where the one before ended
long RecordingRead(int fd, void* buffer, unsigned long count) {
    if (g_readInto == nullptr) {
        g_readInto = buffer;
        g_readEnd = static_cast<char*>(buffer);
    }
    if (buffer != g_readEnd) g_readsContinue = false;
    const long got = ::read(fd, buffer, count);
    if (got > 0) {
        g_readEnd = static_cast<char*>(buffer) + got;
        g_readTotal += static_cast<uint64_t>(got);
    }
    return got;
}

TEST(FileBuffer, LargeFilesAreReadIntoPageAlignedMemory) {
    const uint64_t block = uint64_t{2} << 20;
    const uint64_t sizes[] = {
        (uint64_t{1} << 20) - 1,   // the smallest mapped buffer
        block - 4097,              // file and NUL end just past a page
        block - 1,                 // file and NUL fill 2 MiB exactly
        block,                     // the NUL alone on a last page
        (uint64_t{5} << 20) + 3,   // a tail past whole megabytes
    };
    tt::TempDir dir;
    for (const uint64_t size : sizes) {
        SCOPED_TRACE(size);
        // 12 34 at 0, line ends, and AB CD at 0x10 in a record that ends the file.
        const std::string last = "S1050010ABCD72";
        std::string text = "S10500001234B4\r\n";
        text.resize(size - last.size(), '\n');
        text += last;
        const std::string path = dir.Write("large.s19", text);
        tolvane::CSRecordParser parser;
        tt::RecordingHost host;
        tolvane::LoadRequest request{};
        g_readInto = nullptr;
        g_readTotal = 0;
        g_readsContinue = true;
        const tolvane::platform::ReadCall read =
            tolvane::platform::SetReadCallForTesting(RecordingRead);
        EXPECT_EQ(parser.Load(path.c_str(), &host, &request, nullptr), 1);
        tolvane::platform::SetReadCallForTesting(read);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(g_readInto) % 4096, 0u);
        EXPECT_EQ(g_readTotal, size) << "the whole file";
        EXPECT_TRUE(g_readsContinue) << "into one buffer, in order";
        EXPECT_EQ(host.Bytes(0, 2), (std::vector<uint8_t>{0x12, 0x34}));
        EXPECT_EQ(host.Bytes(0x10, 2), (std::vector<uint8_t>{0xAB, 0xCD}));
    }
}

// A mapped buffer gives back whole 2 MiB blocks before a point, which read as zeros after,
// and keeps the rest; a heap buffer keeps everything.
TEST(FileBuffer, ReleasesWholeBlocksBeforeAPoint) {
    const uint64_t block = uint64_t{2} << 20;
    {
        tolvane::platform::FileBuffer buffer(9 * (uint64_t{1} << 20));
        char* const text = buffer.data();
        ASSERT_NE(text, nullptr);
        std::memset(text, 'x', 9 << 20);
        EXPECT_EQ(buffer.NextRelease(), reinterpret_cast<uintptr_t>(text) + block);
        buffer.ReleaseBefore(text + block - 1);  // no whole block before it
        EXPECT_EQ(text[0], 'x');
        buffer.ReleaseBefore(text + 2 * block + 7);
        EXPECT_EQ(text[0], '\0');
        EXPECT_EQ(text[2 * block - 1], '\0');
        EXPECT_EQ(text[2 * block], 'x');
        EXPECT_EQ(text[(9 << 20) - 1], 'x');
        EXPECT_EQ(buffer.NextRelease(), reinterpret_cast<uintptr_t>(text) + 3 * block);
        buffer.ReleaseBefore(text + block);  // behind what is given back already
        EXPECT_EQ(text[2 * block], 'x');
        buffer.ReleaseBefore(text + (9 << 20));
        EXPECT_EQ(text[4 * block - 1], '\0');
        EXPECT_EQ(text[4 * block], 'x') << "the last, partial block stays";
        EXPECT_EQ(buffer.NextRelease(), UINTPTR_MAX);
    }
    {
        tolvane::platform::FileBuffer buffer(1000);
        std::memset(buffer.data(), 'x', 1000);
        EXPECT_EQ(buffer.NextRelease(), UINTPTR_MAX);
        buffer.ReleaseBefore(buffer.data() + 1000);
        EXPECT_EQ(buffer.data()[0], 'x');
    }
}

}  // namespace
