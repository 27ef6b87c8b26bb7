// SPDX-License-Identifier: MIT
// A host thread cancelled (pthread_cancel) at a random moment while it loads through the
// module. The cancellation takes effect at the next cancellation point inside the load: the
// module's open and read of the file, or a host callback that makes one (progress, a
// message, a write, the message box), or the read of a translation in Initialize. The
// thread's stack then unwinds through the module, which must let the unwind pass: a handler
// that swallows it makes the process abort. Each run cancels one thread and joins it; the
// thread must end as cancelled, and the module must load as before afterwards.
//
// 100 runs (20 under TOLVANE_TEST_LIGHT=1, as valgrind sets it), the moment of each drawn
// from a fixed seed.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "buffers/host_buffer.h"
#include "loading/load_watcher.h"
#include "loading/merge.h"
#include "support/loaded_module.h"
#include "support/srec_writer.h"
#include "support/temp_dir.h"
#include "tolvane/tolvane.h"

namespace tolvane {
namespace {

bool Light() {
    const char* light = std::getenv("TOLVANE_TEST_LIGHT");
    return light != nullptr && *light != '\0' && *light != '0';
}

// What the cancelled thread does, over and over until it is cancelled.
enum class Work {
    kCallbacks,  // loads into a host whose every callback is a cancellation point
    kQuietHost,  // the same with a host that makes none: only the module's open and read are
    kHostLibrary,  // loads as the hosts do, through the host library, its display writing out
    kHostThrows,   // the host throws from a write, and the message box is a cancellation point
    kInitialize,   // Initialize, which reads a translation, between quiet loads
};
constexpr Work kWorks[] = {Work::kCallbacks, Work::kQuietHost, Work::kHostLibrary,
                           Work::kHostThrows, Work::kInitialize};

const char* Name(Work work) {
    switch (work) {
        case Work::kCallbacks: return "callbacks";
        case Work::kQuietHost: return "quiet host";
        case Work::kHostLibrary: return "host library";
        case Work::kHostThrows: return "host throws";
        case Work::kInitialize: return "Initialize";
    }
    return "?";
}

// A host that takes every byte and keeps none. `testCancel`: every callback is a
// cancellation point. `throwAtWrite`: that write (from 1) throws.
class Host final : public IBufferTarget, public IProgressSink {
public:
    Host(bool testCancel, uint64_t throwAtWrite) : testCancel_(testCancel), throwAt_(throwAtWrite) {}

    int32_t Unused0() override { return 0; }
    int32_t WriteData(const uint8_t*, const int32_t*, const uint64_t*, const uint64_t*) override {
        Point();
        if (++writes_ == throwAt_) throw std::runtime_error("host failure");
        return 1;
    }
    int32_t ListBuffers(BufferList*) override { return 0; }
    int32_t OnProgress(const uint32_t*, const uint32_t*) override {
        Point();
        return 1;
    }
    int32_t Unused1() override { return 0; }
    int32_t Unused2() override { return 0; }
    int32_t OnMessage(const char*, const int32_t*) override {
        Point();
        return 1;
    }

private:
    void Point() const {
        if (testCancel_) pthread_testcancel();
    }
    bool testCancel_;
    uint64_t throwAt_;
    uint64_t writes_ = 0;
};

// A display as a host's would be: it writes a line for every 64th progress report and for
// every message, and write(2) is a cancellation point.
class WritingDisplay final : public IProgressSink {
public:
    explicit WritingDisplay(int fd) : fd_(fd) {}
    int32_t OnProgress(const uint32_t*, const uint32_t*) override {
        if (++reports_ % 64 == 0) Write();
        return 1;
    }
    int32_t Unused1() override { return 0; }
    int32_t Unused2() override { return 0; }
    int32_t OnMessage(const char*, const int32_t*) override {
        Write();
        return 1;
    }

private:
    void Write() const {
        if (::write(fd_, "progress\n", 9) < 0) std::abort();
    }
    int fd_;
    uint64_t reports_ = 0;
};

// Message boxes from any thread: counted, and each a cancellation point, as a handler that
// shows or logs the text makes one.
std::atomic<int> g_boxes{0};
void CountBox(void*, const char*) {
    g_boxes.fetch_add(1);
    pthread_testcancel();
}

struct Thread {
    testing::LoadedModule* module;
    Work work;
    std::string path;  // the file to load
    int devNull;
    std::atomic<bool> started{false};
};

void LoadInHostLibrary(IFileParser* parser, const std::string& path, int devNull) {
    LoadRequest request{};
    request.fillPatternLength = 1;
    tolvane::host::HostBuffer buffer(0, uint64_t{1} << 24);
    tolvane::host::MergeLoad merge(parser, &buffer, request);
    WritingDisplay display(devNull);
    merge.Load(path, &display, nullptr, true);
}

void* RunThread(void* argument) {
    Thread& thread = *static_cast<Thread*>(argument);
    std::unique_ptr<IFileParser> parser = thread.module->Create();
    LoadRequest request{};
    request.fillPatternLength = 1;
    thread.started.store(true);
    for (uint64_t round = 0;; ++round) {
        switch (thread.work) {
            case Work::kCallbacks:
            case Work::kQuietHost:
            case Work::kHostThrows: {
                Host host(thread.work != Work::kQuietHost,
                          thread.work == Work::kHostThrows ? 1 + round % 5000 : 0);
                parser->LoadFile(thread.path.c_str(), &host, &request, &host);
                break;
            }
            case Work::kHostLibrary:
                LoadInHostLibrary(parser.get(), thread.path, thread.devNull);
                break;
            case Work::kInitialize: {
                // The quiet host leaves a cancellation during the load to the next read of
                // the translation.
                parser->Initialize("English");
                Host host(false, 0);
                parser->LoadFile(thread.path.c_str(), &host, &request, &host);
                break;
            }
        }
    }
    return nullptr;
}

// About 1 MB of S3 records, a damaged one among them (a message and the echoed record).
std::string LoadedFile(const testing::TempDir& dir) {
    std::mt19937 random(7);
    std::string text = testing::Record(0, 0, {'c', 'a', 'n', 'c', 'e', 'l'}) + "\n";
    for (uint64_t r = 0; r < 12000; ++r) {
        std::vector<uint8_t> data(32);
        for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
        testing::RecordStyle style;
        style.badChecksum = r == 6000;
        text += testing::Record(3, r * 32, data, style) + "\n";
    }
    return dir.Write("cancel.s19", text + testing::Record(7, 0) + "\n");
}

TEST(Cancel, AThreadCancelledDuringALoadUnwindsThroughTheModuleAndEnds) {
    testing::TempDir dir;
    const std::string path = LoadedFile(dir);
    testing::LoadedModule module;
    module.setMessageBoxHandler(&CountBox, nullptr);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);

    // The file alone: how long a load takes here sets the range of moments to cancel at.
    LoadRequest request{};
    request.fillPatternLength = 1;
    Host quiet(false, 0);
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    std::unique_ptr<IFileParser> alone = module.Create();
    EXPECT_EQ(alone->LoadFile(path.c_str(), &quiet, &request, &quiet), 0)
        << "the damaged record fails the load";
    clock_gettime(CLOCK_MONOTONIC, &after);
    uint64_t aloneSum = 0;
    alone->GetDataSum(&aloneSum, 0);
    EXPECT_NE(aloneSum, 0u);
    const int64_t loadNs = (after.tv_sec - before.tv_sec) * 1000000000 + (after.tv_nsec - before.tv_nsec);

    std::mt19937_64 random(20261225);
    const int runs = Light() ? 20 : 100;
    for (int run = 0; run < runs; ++run) {
        const Work work = kWorks[run % (sizeof kWorks / sizeof kWorks[0])];
        SCOPED_TRACE(std::string("run ") + std::to_string(run) + ", " + Name(work));
        g_boxes.store(0);
        Thread thread{&module, work, path, devNull};
        pthread_t id;
        ASSERT_EQ(pthread_create(&id, nullptr, &RunThread, &thread), 0);
        while (!thread.started.load()) sched_yield();
        // Anywhere in the first two loads.
        const int64_t wait = static_cast<int64_t>(random() % static_cast<uint64_t>(2 * loadNs + 1));
        const timespec delay{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
        nanosleep(&delay, nullptr);
        ASSERT_EQ(pthread_cancel(id), 0);
        void* result = nullptr;
        ASSERT_EQ(pthread_join(id, &result), 0);
        EXPECT_EQ(result, PTHREAD_CANCELED);
        // A box comes only from the host's own exception, never from the cancellation.
        if (work != Work::kHostThrows) {
            EXPECT_EQ(g_boxes.load(), 0);
        }
        if (HasFailure()) break;
    }
    ::close(devNull);

    // The module loads as before.
    Host host(false, 0);
    std::unique_ptr<IFileParser> parser = module.Create();
    EXPECT_EQ(parser->LoadFile(path.c_str(), &host, &request, &host), 0);
    uint64_t sum = 0;
    parser->GetDataSum(&sum, 0);
    EXPECT_EQ(sum, aloneSum);
    module.setMessageBoxHandler(nullptr, nullptr);
}

}  // namespace
}  // namespace tolvane
