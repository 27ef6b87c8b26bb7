// Repeated use in one process, through the loadable module: 10,000 loads (good, damaged,
// missing, pre-filled) and 1,000 Initialize calls cycling through the built-in language, a
// shipped translation and a missing one. Memory must stay flat: the resident size after a
// warm-up and at the end are printed, and growth beyond a generous bound fails the test as
// a leak would. TOLVANE_TEST_LIGHT=1 (used under valgrind) runs a tenth of the iterations
// and leaves the leak verdict to the memory checker.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "hostile/module_fixture.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#define TOLVANE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVANE_UNDER_ASAN 1
#endif
#endif

namespace tolvane {
namespace {

using testing::Listed;
using testing::RecordingHost;
using testing::TempDir;

// Resident set size in bytes.
long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

bool Light() {
    const char* light = std::getenv("TOLVANE_TEST_LIGHT");
    return light != nullptr && *light != '\0' && *light != '0';
}

class RepeatedUse : public testing::ModuleTest {};

TEST_F(RepeatedUse, MemoryStaysFlat) {
    const int loads = Light() ? 1000 : 10000;
    const int initializeEvery = 10;  // 1,000 Initialize calls in the full run
    const char* const languages[] = {"English", "Chinese", "NoSuchLanguage", "Chinese"};

    // Checksums worked out by hand and checked with srec_cat.
    std::string good;
    for (int k = 0; k < 50; ++k) good += "S10500001234B4\r\nS1050010AABB85\r\n";
    good += "S9030000FC\r\n";
    TempDir dir;
    const std::vector<std::string> paths = {
        dir.Write("good.s19", good),
        dir.Write("damaged.s19", "S10500001234B5\r\nS1FF00\r\n"),
        dir.File("missing.s19"),
    };
    const int32_t expected[] = {1, 0, 0};

    IFileParser* parser = Create();
    ASSERT_NE(parser, nullptr);
    LoadRequest request{};
    request.bufferNumber = 1;
    request.fillPatternLength = 2;
    request.fillPattern[0] = 0x5A;

    long warm = 0;
    int initializations = 0;
    const int warmUp = loads / 10;
    for (int i = 0; i < loads; ++i) {
        if (i == warmUp) warm = ResidentBytes();
        if (i % initializeEvery == 0) {
            EXPECT_EQ(parser->Initialize(languages[(i / initializeEvery) % 4]), 1);
            ++initializations;
        }
        // A fresh plug-in object now and then, so that creation and destruction repeat too.
        if (i % 100 == 99) {
            delete parser;
            parser = Create();
            ASSERT_NE(parser, nullptr);
        }
        RecordingHost host;
        host.recordByteWrites = false;
        host.buffers = {Listed(1, 3000)};
        request.fillBeforeLoad = i % 7 == 0;
        const size_t which = static_cast<size_t>(i) % paths.size();
        ASSERT_EQ(parser->LoadFile(paths[which].c_str(), &host, &request, &host), expected[which])
            << "load " << i;
    }
    EXPECT_EQ(parser->Initialize("Chinese"), 1);
    delete parser;
    const long end = ResidentBytes();
    EXPECT_TRUE(boxes_.empty());

    std::printf("repeated use: %d loads, %d Initialize calls; resident %ld KiB after %d loads, "
                "%ld KiB at the end (%+ld KiB)\n",
                loads, initializations + 1, warm / 1024, warmUp, end / 1024, (end - warm) / 1024);
#ifndef TOLVANE_UNDER_ASAN
    // The address sanitizer holds freed blocks in quarantine, so its resident size grows
    // without a leak; there its own leak check gives the verdict.
    if (!Light()) {
        EXPECT_LT(end - warm, 4L << 20) << "memory grew over repeated use";
    }
#endif
}

}  // namespace
}  // namespace tolvane
