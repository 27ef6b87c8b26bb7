// SPDX-License-Identifier: MIT
// One input file loaded by several readers at once, as parallel builds do: eight processes
// and eight threads, each with a plug-in object of its own, through the dlopened module. The
// test holds a lock of its own on the file while they load: a shared one, which keeps no
// reader out (every load succeeds with the bytes objcopy decodes and the same data sum), and
// an exclusive one, which keeps every load out (each refused silently, like a file that
// cannot be opened).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/loaded_module.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using testing::LoadedModule;
using testing::RecordingHost;

constexpr int kReaders = 8;
// The example's data start at this address; its S0 record holds the text "app.srec".
constexpr uint64_t kBase = 0x08000000;
const char* const kExample = TOLVANE_TEST_DATA "/../../examples/app_stm32.srec";

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What every load must give: objcopy's image and the data sum of the image plus the S0
// record's data bytes.
struct Expected {
    std::vector<uint8_t> image;
    uint64_t sum = 0;
};

Expected ExpectedLoad(const testing::TempDir& dir, const std::string& input) {
    const std::string image = dir.File("objcopy.bin");
    const std::string command = "objcopy -I srec -O binary '" + input + "' '" + image + "'";
    Expected out;
    if (std::system(command.c_str()) != 0) return out;
    out.image = ReadFile(image);
    for (uint8_t b : out.image) out.sum += b;
    for (char c : std::string("app.srec")) out.sum += static_cast<uint8_t>(c);
    return out;
}

// One load by a new plug-in object: 'y' when it loaded the expected bytes and sum, 'r' when
// it was refused without a message, anything else a fault.
char LoadOnce(const LoadedModule& module, const std::string& path, const Expected& expected) {
    auto parser = module.Create();
    if (!parser) return 'c';
    RecordingHost host;
    host.recordByteWrites = false;
    LoadRequest request{};
    const int32_t result = parser->LoadFile(path.c_str(), &host, &request, &host);
    uint64_t sum = 0;
    parser->GetDataSum(&sum, 0);
    if (result == 0)
        return host.calls == std::vector<std::string>{"status Buffer No : 0"} ? 'r' : 'm';
    if (host.memory.empty() || host.memory.begin()->first != kBase ||
        host.memory.rbegin()->first >= kBase + expected.image.size())
        return 'o';
    if (host.Bytes(kBase, expected.image.size()) != expected.image) return 'b';
    return sum == expected.sum ? 'y' : 's';
}

// Holds a flock of `operation` on the file through a descriptor of its own.
class HeldLock {
public:
    HeldLock(const std::string& path, int operation) : fd_(::open(path.c_str(), O_RDONLY)) {
        locked_ = fd_ >= 0 && ::flock(fd_, operation | LOCK_NB) == 0;
    }
    ~HeldLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool locked() const { return locked_; }

private:
    int fd_;
    bool locked_ = false;
};

struct LockCase {
    const char* name;
    int heldLock;    // LOCK_SH or LOCK_EX, held by the test during the loads
    char outcome;    // of every one of the eight loads
};

const LockCase kLockCases[] = {
    {"the test holds a shared lock: every reader loads", LOCK_SH, 'y'},
    {"the test holds an exclusive lock: every reader is refused", LOCK_EX, 'r'},
};

class ParallelLoads : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<uint8_t> text = ReadFile(kExample);
        ASSERT_FALSE(text.empty()) << kExample;
        path = dir.Write("shared.srec", std::string(text.begin(), text.end()));
        expected = ExpectedLoad(dir, path);
        ASSERT_FALSE(expected.image.empty()) << "objcopy gave no image";
    }
    testing::TempDir dir;
    std::string path;
    Expected expected;
};

// Eight processes, released together; each dlopens the module and reports its outcome.
TEST_F(ParallelLoads, EightProcesses) {
    for (const LockCase& c : kLockCases) {
        SCOPED_TRACE(c.name);
        HeldLock held(path, c.heldLock);
        ASSERT_TRUE(held.locked());
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<std::pair<pid_t, int>> children;
        for (int k = 0; k < kReaders; ++k) {
            int report[2];
            ASSERT_EQ(::pipe(report), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(go[1]);
                char outcome = 'd';
                try {
                    LoadedModule module;
                    char start;
                    if (::read(go[0], &start, 1) != 0) _exit(2);  // EOF: all are released
                    outcome = LoadOnce(module, path, expected);
                } catch (...) {
                    outcome = 'x';
                }
                _exit(::write(report[1], &outcome, 1) == 1 ? 0 : 3);
            }
            ::close(report[1]);
            children.emplace_back(child, report[0]);
        }
        ::close(go[0]);
        ::close(go[1]);  // releases every child at once
        for (const auto& [child, report] : children) {
            char outcome = 0;
            EXPECT_EQ(::read(report, &outcome, 1), 1);
            EXPECT_EQ(outcome, c.outcome) << "process " << child;
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            ::close(report);
        }
    }
}

// Eight threads, released together, each with a plug-in object of its own.
TEST_F(ParallelLoads, EightThreads) {
    LoadedModule module;
    // The first message lookup in a process builds its message source; a load on this
    // thread first keeps this test about the file lock alone.
    ASSERT_EQ(LoadOnce(module, path, expected), 'y');
    for (const LockCase& c : kLockCases) {
        SCOPED_TRACE(c.name);
        HeldLock held(path, c.heldLock);
        ASSERT_TRUE(held.locked());
        std::mutex mutex;
        std::condition_variable released;
        bool go = false;
        std::vector<char> outcomes(kReaders, 0);
        std::vector<std::thread> threads;
        for (int k = 0; k < kReaders; ++k) {
            threads.emplace_back([&, k] {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    released.wait(lock, [&] { return go; });
                }
                outcomes[k] = LoadOnce(module, path, expected);
            });
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            go = true;
        }
        released.notify_all();
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(outcomes, std::vector<char>(kReaders, c.outcome));
    }
}

}  // namespace
}  // namespace tolvane
