// Repeated use through the loaded module: a thousand objects created, loaded with a pre-fill,
// closed and destroyed. Nothing may stay behind; LeakSanitizer (the sanitizer build) and
// valgrind check the whole run, and the ordinary build compares the heap in use before and
// after.
#include <malloc.h>

#include <string>

#include <gtest/gtest.h>

#include "module/loaded_module.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// 12 34 at 0 (sum 0x46), a count record and an end record.
const std::string kFile = "S10500001234B4\r\nS5030001FB\r\nS9030000FC\r\n";

// One object's life. `listResult` 0 makes the host append buffers and report failure, which
// the module must free all the same; `close` false leaves the release to the destructor.
void Cycle(const testing::LoadedModule& module, const std::string& path, int32_t listResult,
           bool close) {
    IFileParser* parser = module.create();
    ASSERT_NE(parser, nullptr);
    testing::RecordingHost host;
    host.buffers = {testing::Listed(1, 64), testing::Listed(2, 3000), testing::Listed(2, 8)};
    host.listResult = listResult;
    LoadRequest request{};
    request.fillPattern[0] = 0xFF;
    request.fillPattern[1] = 0x00;
    request.fillPatternLength = 2;
    request.fillBeforeLoad = 1;
    request.bufferNumber = 2;
    ASSERT_EQ(parser->LoadFile(path.c_str(), &host, &request, &host), 1);
    ASSERT_EQ(host.memory.size(), listResult != 0 ? 3000u : 2u);
    uint64_t sum = 0;
    ASSERT_EQ(parser->GetDataSum(&sum, 0), 1);
    ASSERT_EQ(sum, 0x46u);
    if (close) {
        ASSERT_EQ(parser->Close(), 1);
    }
    delete parser;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

TEST(ModuleCycles, AThousandObjectsLeaveNothingBehind) {
    testing::LoadedModule module;
    testing::TempDir dir;
    const std::string path = dir.Write("a.s19", kFile);
    // One cycle first, so that whatever the runtime sets up once is in place.
    Cycle(module, path, 1, true);
    const size_t before = HeapInUse();
    for (int i = 0; i < 1000; ++i) {
        Cycle(module, path, i % 4 == 3 ? 0 : 1, i % 8 != 7);
        if (::testing::Test::HasFatalFailure()) return;
    }
    const size_t after = HeapInUse();
    // Under a sanitizer or valgrind the C library's heap is not the one in use and both read
    // alike; otherwise one list element lost in a quarter of the cycles alone shows as 10 KiB.
    EXPECT_LT(after > before ? after - before : 0, 4096u) << before << " bytes before, " << after
                                                          << " after";
}

}  // namespace
}  // namespace tolvane
