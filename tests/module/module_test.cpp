// SPDX-License-Identifier: MIT
// The module as a host sees it: reached through dlopen only, driven through the ten operations
// of IFileParser with a host buffer and sink of the test's own.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/prefill_rows.h"
#include "support/box_catcher.h"
#include "support/catalogue_names.h"
#include "support/loaded_module.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "support/throwing_host.h"

namespace tolvane {
namespace {

using testing::Callback;
using testing::Calls;
using testing::LoadedModule;
using testing::RecordingHost;
using testing::ThrowingHost;
using testing::Thrown;

// The label before the bar lists four patterns and the part after it five: *.s* stands only after
// the bar.
const char kFilter[] = "S-record File(*.s19;*.mot;*.srec;*.mhx)|*.s19;*.mot;*.srec;*.s*;*.mhx";
const char kFormatName[] = "Motorola S-Record";
// The checksum is the complement of 05+00+00+12+34 = 4B, so B4. With CR LF the line takes 16
// bytes, which sets the progress offsets expected below.
const std::string kData0 = "S10500001234B4\r\n";  // 12 34 at 0, sum 0x46
// 05+00+08+AB+CD is 185 hex; its low byte 85 complements to 7A.
const std::string kData8 = "S1050008ABCD7A\r\n";  // AB CD at 8, sum 0x178
// Has to differ from the last byte a callee writes, or Written would count short. The expected
// texts end in a NUL, so it does.
constexpr char kSentinel = 0x5A;

// A caller's text buffer, filled with a sentinel so that every byte written shows.
struct TextBuffer {
    // The longest text expected, kFilter, takes 70 bytes with its terminator, which leaves 26
    // sentinel bytes to show an overrun.
    char bytes[96];
    TextBuffer() { std::memset(bytes, kSentinel, sizeof bytes); }
    // The text up to its terminator, and whether nothing after the terminator was touched.
    bool Holds(const char* text) const {
        // Counting the terminator makes the comparison fail for a longer text that merely begins
        // with the expected one.
        const size_t n = std::strlen(text) + 1;
        if (std::memcmp(bytes, text, n) != 0) return false;
        for (size_t i = n; i < sizeof bytes; ++i)
            if (bytes[i] != kSentinel) return false;
        return true;
    }
    bool Untouched() const { return Written() == 0; }
    // How many bytes the callee wrote: up to the last one that is not the sentinel.
    size_t Written() const {
        size_t n = sizeof bytes;
        while (n > 0 && bytes[n - 1] == kSentinel) --n;
        return n;
    }
};

// Gives each test its own module handle and directory. Parsers are locals of the test bodies, so
// they are destroyed before these members; a parser kept in a fixture member would have to be
// declared after module to keep that order.
class ModuleTest : public ::testing::Test {
protected:
    LoadedModule module;
    testing::TempDir dir;
};

TEST_F(ModuleTest, IdentityTexts) {
    struct Row {
        const char* name;
        int32_t (IFileParser::*operation)(char*);
        const char* text;
    };
    const Row rows[] = {{"GetVersion", &IFileParser::GetVersion, "1.0.0.0"},
                        {"GetAuthor", &IFileParser::GetAuthor, "Tolvane"},
                        {"GetDescription", &IFileParser::GetDescription, "Open File"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row closes its object, so each needs a new one.
        auto parser = module.Create();
        ASSERT_NE(parser, nullptr);
        TextBuffer text;
        EXPECT_EQ(((*parser).*row.operation)(text.bytes), 1);
        EXPECT_TRUE(text.Holds(row.text)) << text.bytes;
        EXPECT_EQ(((*parser).*row.operation)(nullptr), 1);
        // Unchanged once the parser is gone.
        parser->Close();
        TextBuffer after;
        // The same call as before Close, with the same result: these three operations do not
        // depend on the parser that Close releases, unlike GetFilter.
        EXPECT_EQ(((*parser).*row.operation)(after.bytes), 1);
        EXPECT_TRUE(after.Holds(row.text));
        EXPECT_EQ(((*parser).*row.operation)(nullptr), 1);
        EXPECT_EQ(parser->Initialize("Chinese"), 1);
    }
}

TEST_F(ModuleTest, FilterTexts) {
    auto parser = module.Create();
    TextBuffer filter, name;
    EXPECT_EQ(parser->GetFilter(filter.bytes, name.bytes), 1);
    EXPECT_TRUE(filter.Holds(kFilter)) << filter.bytes;
    EXPECT_TRUE(name.Holds(kFormatName)) << name.bytes;
    // What a host must make room for: 69 and 17 characters and their terminators.
    EXPECT_EQ(filter.Written(), 70u);
    EXPECT_EQ(name.Written(), 18u);

    TextBuffer onlyFilter, onlyName;
    // Either pointer may be null on its own; the other text is still written in full.
    EXPECT_EQ(parser->GetFilter(onlyFilter.bytes, nullptr), 1);
    EXPECT_TRUE(onlyFilter.Holds(kFilter));
    EXPECT_EQ(parser->GetFilter(nullptr, onlyName.bytes), 1);
    EXPECT_TRUE(onlyName.Holds(kFormatName));
    EXPECT_EQ(parser->GetFilter(nullptr, nullptr), 1);
}

TEST_F(ModuleTest, LoadsIntoTheHostsBufferAndKeepsTheSum) {
    const std::string path = dir.Write("a.s19", kData0 + kData8 + "S9030000FC\r\n");
    auto parser = module.Create();
    RecordingHost host;
    host.names = testing::CatalogueNames();
    LoadRequest request{};
    // The window starts at source address 8, so 12 34 at 0 is read but not written. AB at 8 goes
    // to 0x20 + (8 - 8) = 0x20, and CD at 9 to 0x21.
    request.sourceStart = 8;
    request.bufferOffset = 0x20;
    request.bufferNumber = 3;
    EXPECT_EQ(parser->LoadFile(path.c_str(), &host, &request, &host), 1);
    // The file is 16 + 16 + 12 = 44 bytes. In the scan, progress gives the offset where a record
    // starts and follows that record's writes, so both writes come before 16/44. The final 44/44
    // is the end of the file.
    EXPECT_EQ(host.calls, (Calls{"status Buffer No : 3", "progress 0/44", "status IDS_PARSING_FILE",
                                 "progress 0/44", "write 3 @0x20 +1", "write 3 @0x21 +1",
                                 "progress 16/44", "progress 32/44", "progress 44/44",
                                 "status IDS_PARSE_DONE"}));
    EXPECT_EQ(host.memory, (testing::Memory{{0x20, 0xAB}, {0x21, 0xCD}}));

    // The sum covers every data byte read, in the window or not, whatever the second argument.
    for (int32_t second : {0, 1, -1, INT32_MIN, INT32_MAX}) {
        // Zeroed each time round, so a call that returned 1 without storing the sum would show.
        uint64_t sum = 0;
        EXPECT_EQ(parser->GetDataSum(&sum, second), 1);
        EXPECT_EQ(sum, 0x46u + 0x178u) << second;
    }
    EXPECT_EQ(parser->GetDataSum(nullptr, 0), 0);

    // A load that fails still leaves its own sum, and the next load starts afresh.
    const std::string bad = dir.Write("bad.s19", "S10500001234B5\r\n");
    // The checksum should be B4, so the load fails, yet its two data bytes are already in the sum.
    // Had the earlier sum been kept, the result would be 0x1BE + 0x46 = 0x204.
    EXPECT_EQ(parser->LoadFile(bad.c_str(), &host, &request, nullptr), 0);
    uint64_t sum = 0;
    EXPECT_EQ(parser->GetDataSum(&sum, 0), 1);
    EXPECT_EQ(sum, 0x46u);

    // Without a sink the same file loads the same bytes.
    RecordingHost quiet;
    EXPECT_EQ(parser->LoadFile(path.c_str(), &quiet, &request, nullptr), 1);
    // The failed load holds only addresses 0 and 1, below the window, so host.memory is still what
    // the first load left.
    EXPECT_EQ(quiet.memory, host.memory);
    EXPECT_EQ(quiet.calls, (Calls{"write 3 @0x20 +1", "write 3 @0x21 +1"}));
}

TEST_F(ModuleTest, NullArgumentsOfALoad) {
    const std::string file = dir.Write("a.s19", kData0);
    auto parser = module.Create();
    LoadRequest fill{};  // fill the whole listed buffer with zeros
    fill.fillBeforeLoad = 1;
    fill.fillPatternLength = 1;
    struct Row {
        const char* name;
        bool path, target, request, sink;
        int32_t result;
        Calls calls;  // seen by the host, as target or sink or both
    };
    // Buffer 0 is listed with 64 bytes and the one-byte pattern is zero, so the fill is a single
    // write of 64.
    const Calls fillCalls = {"list", "status IDS_INIT_BUFFER", "progress 0/0", "write 0 @0x0 +64",
                             "status IDS_INIT_BUFFER_DONE"};
    // A load returns 1 only where path, target and request are all given. Without a request even
    // the sink hears nothing; without a target it gets the buffer number and no more.
    const Row rows[] = {
        {"no path: the fill runs, the scan does not", false, true, true, true, 0,
         {"status Buffer No : 0", fillCalls[0], fillCalls[1], fillCalls[2], fillCalls[3],
          fillCalls[4]}},
        {"no target", true, false, true, true, 0, {"status Buffer No : 0"}},
        {"no request", true, true, false, true, 0, {}},
        {"nothing at all", false, false, false, false, 0, {}},
        {"no sink: loads in silence", true, true, true, false, 1,
         {"list", "write 0 @0x0 +64", "write 0 @0x0 +1", "write 0 @0x1 +1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingHost host;
        host.names = testing::CatalogueNames();
        host.buffers = {testing::Listed(0, 64)};
        // One host serves as target and sink, so writes and messages are recorded in one sequence.
        EXPECT_EQ(parser->LoadFile(row.path ? file.c_str() : nullptr, row.target ? &host : nullptr,
                                   row.request ? &fill : nullptr, row.sink ? &host : nullptr),
                  row.result);
        EXPECT_EQ(host.calls, row.calls);
        // Starts at 7, which no row expects, so a sum left unwritten shows. The rows share one
        // parser, and only the last row reads the file.
        uint64_t sum = 7;
        EXPECT_EQ(parser->GetDataSum(&sum, 0), 1);
        EXPECT_EQ(sum, row.result == 1 ? 0x46u : 0u);
    }
    EXPECT_EQ(parser->Initialize(nullptr), 1);
}

TEST_F(ModuleTest, AfterCloseTheForwardingOperationsTouchNothing) {
    const std::string path = dir.Write("a.s19", kData0);
    auto parser = module.Create();
    RecordingHost host;
    LoadRequest request{};
    // Loads first, so that there is a sum of 0x46 which GetDataSum must no longer give out after
    // Close.
    ASSERT_EQ(parser->LoadFile(path.c_str(), &host, &request, nullptr), 1);

    EXPECT_EQ(parser->Close(), 1);
    TextBuffer filter, name;
    EXPECT_EQ(parser->GetFilter(filter.bytes, name.bytes), 0);
    EXPECT_TRUE(filter.Untouched());
    EXPECT_TRUE(name.Untouched());
    // With both pointers null the call writes nothing and its result only tells whether a parser
    // is held: 1 before Close, 0 after. Other tests use it as a probe.
    EXPECT_EQ(parser->GetFilter(nullptr, nullptr), 0);

    RecordingHost after;
    // A listed buffer and a requested fill give a load something to do at once, so an empty call
    // list shows that it never began.
    after.buffers = {testing::Listed(0, 64)};
    LoadRequest fill{};
    fill.fillBeforeLoad = 1;
    fill.fillPatternLength = 1;
    EXPECT_EQ(parser->LoadFile(path.c_str(), &after, &fill, &after), 0);
    EXPECT_TRUE(after.calls.empty());
    EXPECT_EQ(parser->LoadFile(nullptr, nullptr, nullptr, nullptr), 0);

    uint64_t sum = 0x5A5A5A5A5A5A5A5Au;
    EXPECT_EQ(parser->GetDataSum(&sum, 0), 0);
    EXPECT_EQ(sum, 0x5A5A5A5A5A5A5A5Au);
    EXPECT_EQ(parser->GetDataSum(nullptr, 1), 0);

    EXPECT_EQ(parser->Reserved(1, 2, 3, 4), 0);
    EXPECT_EQ(parser->Initialize("Chinese"), 1);
    EXPECT_EQ(parser->Close(), 1) << "a second Close";
    EXPECT_EQ(parser->GetFilter(filter.bytes, name.bytes), 0);
    parser.reset();  // destruction after Close: ASan and valgrind see any second release
}

TEST_F(ModuleTest, ReservedIsAlwaysZero) {
    auto parser = module.Create();
    for (int32_t v : {0, 1, -1, INT32_MIN, INT32_MAX}) EXPECT_EQ(parser->Reserved(v, v, v, v), 0);
    EXPECT_EQ(parser->GetFilter(nullptr, nullptr), 1) << "Reserved closes nothing";
}

TEST_F(ModuleTest, TwoObjectsHaveSeparateParsers) {
    const std::string first = dir.Write("a.s19", kData0);
    const std::string second = dir.Write("b.s19", kData8);
    auto a = module.Create();
    auto b = module.Create();
    ASSERT_NE(a.get(), b.get());
    RecordingHost hostA, hostB;
    LoadRequest request{};
    ASSERT_EQ(a->LoadFile(first.c_str(), &hostA, &request, nullptr), 1);
    // Both files are loaded before either sum is read; with a shared parser, both objects would
    // report the second sum.
    ASSERT_EQ(b->LoadFile(second.c_str(), &hostB, &request, nullptr), 1);
    uint64_t sumA = 0, sumB = 0;
    EXPECT_EQ(a->GetDataSum(&sumA, 0), 1);
    EXPECT_EQ(b->GetDataSum(&sumB, 0), 1);
    EXPECT_EQ(sumA, 0x46u);
    EXPECT_EQ(sumB, 0x178u);

    EXPECT_EQ(a->Close(), 1);
    EXPECT_EQ(a->GetDataSum(&sumA, 0), 0);
    // Cleared so that the 0x178 read earlier cannot pass for a new answer.
    sumB = 0;
    EXPECT_EQ(b->GetDataSum(&sumB, 0), 1);
    EXPECT_EQ(sumB, 0x178u) << "closing one leaves the other";
    EXPECT_EQ(b->LoadFile(first.c_str(), &hostB, &request, nullptr), 1);
    EXPECT_EQ(b->GetDataSum(&sumB, 0), 1);
    EXPECT_EQ(sumB, 0x46u);
    a.reset();
    EXPECT_EQ(b->GetFilter(nullptr, nullptr), 1) << "destroying one leaves the other";
}

TEST_F(ModuleTest, PreFillThroughTheModule) {
    const std::string path = dir.Write("a.s19", testing::kScanFile);
    // One parser serves all rows, so anything a fill leaves behind would disturb the rows after
    // it.
    auto parser = module.Create();
    for (const testing::PreFillRow& row : testing::PreFillRows()) {
        SCOPED_TRACE(row.name);
        const LoadRequest request = testing::RowRequest(row);
        RecordingHost host;
        testing::SetUpHost(host, row);
        EXPECT_EQ(parser->LoadFile(path.c_str(), &host, &request, &host), 1);
        EXPECT_EQ(host.calls, testing::LoadCalls(row));
        EXPECT_EQ(host.memory, testing::LoadBytes(row));
        uint64_t sum = 0;
        EXPECT_EQ(parser->GetDataSum(&sum, 0), 1);
        // The sum is the same for every row, because it counts bytes read from the file and not
        // those written by the fill.
        EXPECT_EQ(sum, testing::kScanFileSum);
    }
}

TEST_F(ModuleTest, HostExceptionsNeverLeaveALoad) {
    const std::string path = dir.Write("a.s19", kData0);
    auto parser = module.Create();
    LoadRequest request{};
    // The fill makes every kind of callback happen before the scan: without it the buffer list is
    // not asked for, and the first write would come from a record. That is why the sum below is 0
    // in all eight cases.
    request.fillBeforeLoad = 1;
    request.fillPatternLength = 2;
    for (Callback where : {Callback::Write, Callback::List, Callback::Progress, Callback::Message}) {
        for (Thrown what : {Thrown::StdException, Thrown::Integer}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(where)) + " " +
                         std::to_string(static_cast<int>(what)));
            testing::BoxCatcher catcher(module.setMessageBoxHandler);
            ThrowingHost host(where, what);  // on every call
            host.listed = {testing::Listed(0, 4096), testing::Listed(1, 16)};
            // Neither 0 nor 1, so the check below also fails if no result was assigned.
            int32_t result = -1;
            EXPECT_NO_THROW(result = parser->LoadFile(path.c_str(), &host, &request, &host));
            EXPECT_EQ(result, 0);
            // One box for each load, although the host throws on every call of the chosen kind:
            // the first exception ends the load.
            EXPECT_EQ(catcher.boxes, (std::vector<std::string>{"Open File Exception"}));
            uint64_t sum = 1;
            EXPECT_EQ(parser->GetDataSum(&sum, 0), 1);
            EXPECT_EQ(sum, 0u) << "no record was read";
        }
    }
    // The object is still whole afterwards.
    RecordingHost host;
    // The same parser went through all eight unwound loads, so damage left by one of them would
    // show here.
    EXPECT_EQ(parser->LoadFile(path.c_str(), &host, &request, nullptr), 1);
}

}  // namespace
}  // namespace tolvane
