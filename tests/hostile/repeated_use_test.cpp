// SPDX-License-Identifier: MIT
// Repeated use in one process, through the loadable module. Memory must stay flat over each
// workload: the heap in use and the resident size after a warm-up and at the end are printed,
// and growth beyond a workload's bound fails the test as a leak would. LeakSanitizer (the
// sanitizer build) and valgrind check the whole run besides. TOLVANE_TEST_LIGHT=1 (used
// under valgrind) runs a tenth of the loads and leaves the resident-size verdict to the
// memory checker.
#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/module_fixture.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif
#else
constexpr bool kUnderAsan = false;
#endif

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

// Bytes of the C library's heap in use. Under a sanitizer or valgrind that heap is not the
// one in use and both readings are alike.
long HeapBytes() { return static_cast<long>(mallinfo2().uordblks); }

bool Light() {
    const char* light = std::getenv("TOLVANE_TEST_LIGHT");
    return light != nullptr && *light != '\0' && *light != '0';
}

// Checksums worked out by hand and checked with srec_cat.
// 12 34 at 0 (sum 0x46), a count record and an end record.
const std::string kCounted = "S10500001234B4\r\nS5030001FB\r\nS9030000FC\r\n";

class RepeatedUse : public testing::ModuleTest {
protected:
    // One object's life: created, loaded with a pre-fill, closed (unless `close` is false,
    // which leaves the release to the destructor) and destroyed. `listResult` 0 makes the
    // host append buffers and report failure, which the module must free all the same.
    void Cycle(const std::string& path, int32_t listResult, bool close) {
        IFileParser* parser = Create();
        ASSERT_NE(parser, nullptr);
        RecordingHost host;
        host.buffers = {Listed(1, 64), Listed(2, 3000), Listed(2, 8)};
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
};

TEST_F(RepeatedUse, MemoryStaysFlat) {
    TempDir dir;
    const std::string counted = dir.Write("counted.s19", kCounted);
    std::string good;
    for (int k = 0; k < 50; ++k) good += "S10500001234B4\r\nS1050010AABB85\r\n";
    good += "S9030000FC\r\n";
    const std::vector<std::string> paths = {
        dir.Write("good.s19", good),
        dir.Write("damaged.s19", "S10500001234B5\r\nS1FF00\r\n"),
        dir.File("missing.s19"),
    };
    const int32_t expected[] = {1, 0, 0};
    const char* const languages[] = {"English", "Chinese", "NoSuchLanguage", "Chinese"};

    // Loads, damaged and missing files, pre-fills, with a fresh object now and then and 1,000
    // Initialize calls cycling through the built-in language, a shipped translation and a
    // missing one (in the full run).
    IFileParser* parser = nullptr;
    LoadRequest request{};
    request.bufferNumber = 1;
    request.fillPatternLength = 2;
    request.fillPattern[0] = 0x5A;
    int initializations = 0;
    auto load = [&](int i) {
        if (parser == nullptr) parser = Create();
        ASSERT_NE(parser, nullptr);
        if (i % 10 == 0) {
            EXPECT_EQ(parser->Initialize(languages[(i / 10) % 4]), 1);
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
    };
    auto finishLoads = [&] {
        EXPECT_EQ(parser->Initialize("Chinese"), 1);
        ++initializations;
        delete parser;
        parser = nullptr;
    };

    struct Workload {
        const char* name;
        int steps;   // after the warm-up
        int warmUp;  // steps before the first measure
        std::function<void(int)> step;
        std::function<void()> finish;
        long heapBound;      // growth allowed in the heap in use (0: not judged)
        long residentBound;  // growth allowed in the resident size (0: not judged)
    };
    const int loads = Light() ? 1000 : 10000;
    const Workload workloads[] = {
        // A lost list element in a quarter of the cycles alone would show as 10 KiB.
        {"a thousand objects created, pre-filled, closed and destroyed", 1000, 1,
         [&](int i) {
             if (i == 0) return Cycle(counted, 1, true);  // what the runtime sets up once
             Cycle(counted, (i - 1) % 4 == 3 ? 0 : 1, (i - 1) % 8 != 7);
         },
         [] {}, 4096, 0},
        // The address sanitizer holds freed blocks in quarantine, so its resident size grows
        // without a leak; there its own leak check gives the verdict.
        {"loads and Initialize calls", loads - loads / 10, loads / 10, load, finishLoads, 0,
         Light() || kUnderAsan ? 0 : 4L << 20},
    };
    for (const Workload& w : workloads) {
        SCOPED_TRACE(w.name);
        long heap = 0, resident = 0;
        for (int i = 0; i < w.warmUp + w.steps; ++i) {
            if (i == w.warmUp) {
                heap = HeapBytes();
                resident = ResidentBytes();
            }
            w.step(i);
            if (HasFatalFailure()) return;
        }
        w.finish();
        const long heapGrowth = HeapBytes() - heap, residentGrowth = ResidentBytes() - resident;
        std::printf("repeated use, %s: %d steps after %d; heap in use %+ld bytes, resident "
                    "%ld KiB then %+ld KiB\n",
                    w.name, w.steps, w.warmUp, heapGrowth, resident / 1024, residentGrowth / 1024);
        if (w.heapBound != 0) {
            EXPECT_LT(heapGrowth, w.heapBound) << "the heap grew";
        }
        if (w.residentBound != 0) {
            EXPECT_LT(residentGrowth, w.residentBound) << "memory grew over repeated use";
        }
    }
    std::printf("repeated use: %d loads, %d Initialize calls\n", loads, initializations);
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace tolvane
