// The image file: zero blocks become holes, bytes read back unchanged, and the final size
// holds also when the image ends in a hole; on a stream, every zero is written out. A fatal
// signal removes the temporary file of every image being written, on every thread.
#include "image_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tolvane_load {
namespace {

constexpr std::size_t kBlock = ImageFile::kHoleBlock;

// One step of writing an image: bytes (Write) or a count of zeros (WriteZeros).
struct Step {
    std::string bytes;
    uint64_t zeros = 0;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Row {
    const char* name;
    std::vector<Step> steps;
    std::string expected;  // the image's bytes
    bool sparse;           // whether a hole of at least 64 KiB must be left unallocated
};

std::vector<Row> Rows() {
    const std::string block0(kBlock, '\0');
    const std::string big0(32 * kBlock, '\0');
    return {
        {"bytes only", {{"abc", 0}}, "abc", false},
        {"a zero block written as bytes", {{"x" + block0 + big0 + "y", 0}},
         "x" + block0 + big0 + "y", true},
        {"zeros counted", {{"a", 0}, {"", 32 * kBlock}, {"b", 0}}, "a" + big0 + "b", true},
        {"ending in a hole", {{"a", 0}, {"", 32 * kBlock}}, "a" + big0, true},
        {"only zeros", {{"", 32 * kBlock}}, big0, true},
        {"zeros shorter than a block", {{std::string("a\0\0b", 4), 0}},
         std::string("a\0\0b", 4), false},
        {"unaligned zero block", {{"a" + block0, 0}, {"b", 0}}, "a" + block0 + "b", false},
        {"nothing", {}, "", false},
    };
}

void WriteSteps(const Row& row, ImageFile* image) {
    std::string error;
    for (const Step& step : row.steps) {
        if (step.zeros > 0)
            image->WriteZeros(step.zeros);
        else
            ASSERT_TRUE(image->Write(reinterpret_cast<const uint8_t*>(step.bytes.data()),
                                     step.bytes.size(), &error))
                << row.name << ": " << error;
    }
}

TEST(ImageFile, ZeroBlocksBecomeHolesAndReadBackAsZeros) {
    tolvane::testing::TempDir dir;
    for (const Row& row : Rows()) {
        const std::string path = dir.File("image.bin");
        ImageFile image;
        std::string error;
        ASSERT_TRUE(image.Create(path, &error)) << row.name << ": " << error;
        WriteSteps(row, &image);
        EXPECT_EQ(image.Size(), row.expected.size()) << row.name;
        ASSERT_TRUE(image.Commit(false, &error)) << row.name << ": " << error;
        EXPECT_EQ(ReadAll(path), row.expected) << row.name;
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(static_cast<uint64_t>(info.st_size), row.expected.size()) << row.name;
        // st_blocks counts 512-byte units; a hole of 128 KiB leaves at least 64 KiB out.
        if (row.sparse) {
            EXPECT_LE(static_cast<uint64_t>(info.st_blocks) * 512 + 16 * kBlock,
                      row.expected.size() + kBlock)
                << row.name << ": " << info.st_blocks << " blocks";
        }
    }
}

TEST(ImageFile, AStreamGetsEveryZero) {
    tolvane::testing::TempDir dir;
    for (const Row& row : Rows()) {
        const std::string path = dir.File("stream.bin");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ImageFile image;
        image.OpenStream(fd, "standard output");
        std::string error;
        WriteSteps(row, &image);
        ASSERT_TRUE(image.Commit(false, &error)) << row.name << ": " << error;
        // The stream stays open for its owner, and holds the bytes in full.
        EXPECT_NE(fcntl(fd, F_GETFD), -1) << row.name;
        close(fd);
        EXPECT_EQ(ReadAll(path), row.expected) << row.name;
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_GE(static_cast<uint64_t>(info.st_blocks) * 512 + kBlock, row.expected.size())
            << row.name;
    }
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void Pause(long milliseconds) {
    const struct timespec step {milliseconds / 1000, milliseconds % 1000 * 1000000};
    nanosleep(&step, nullptr);
}

struct SignalCase {
    const char* name;
    int signal;
    int savers;
    bool toProcess;     // kill() to the process, which any thread may take; else to saver 0
    bool nameInMaking;  // the last saver has made its file but not yet published its name
};

constexpr SignalCase kSignalCases[] = {
    {"eight savers, SIGTERM to one of them", SIGTERM, 8, false, false},
    {"eight savers, SIGUSR1 to the process", SIGUSR1, 8, true, false},
    {"two savers, SIGHUP to the process", SIGHUP, 2, true, false},
    {"a name in the making when SIGTERM comes", SIGTERM, 4, false, true},
    {"a name in the making when SIGALRM comes to the process", SIGALRM, 4, true, true},
};

// The temporary file of saver 0, which the signal handler removes before it meets the last
// saver's slot (claimed later, so after it in the table); the last saver holds its name back
// until then, so the handler must wait for it.
std::string g_firstTemporary;
std::atomic<bool> g_inMaking{false};
// The savers' threads, kept where a leak check at the child's end finds them.
pthread_t g_savers[8];

void HoldNameUntilFirstIsRemoved(const char*) {
    g_inMaking.store(true);
    for (int i = 0; i < 20000 && access(g_firstTemporary.c_str(), F_OK) == 0; ++i) Pause(1);
}

// In a child process: every saver creates its image and writes to it, then waits; once all
// temporary files exist (one name perhaps not yet published), the signal comes. Never returns.
[[noreturn]] void SaveAndBeSignalled(const tolvane::testing::TempDir& dir, const SignalCase& c) {
    static std::atomic<int> ready{0};
    for (int k = 0; k < c.savers; ++k) {
        const bool last = k == c.savers - 1;
        if (c.nameInMaking && last) {
            while (ready.load() < k) Pause(1);
            for (const std::string& name : Entries(dir.path()))
                if (name.rfind(".image0.bin.", 0) == 0) g_firstTemporary = dir.File(name);
            SetTemporaryCreatedHook(&HoldNameUntilFirstIsRemoved);
        }
        std::thread([&dir, k] {
            g_savers[k] = pthread_self();
            ImageFile image;
            std::string error;
            if (!image.Create(dir.File("image" + std::to_string(k) + ".bin"), &error)) _exit(3);
            const uint8_t data[] = {1, 2, 3};
            if (!image.Write(data, sizeof data, &error)) _exit(3);
            ready.fetch_add(1);
            for (;;) pause();
        }).detach();
    }
    if (c.nameInMaking) {
        while (ready.load() < c.savers - 1 || !g_inMaking.load()) Pause(1);
    } else {
        while (ready.load() < c.savers) Pause(1);
    }
    if (c.toProcess)
        kill(getpid(), c.signal);
    else
        pthread_kill(g_savers[0], c.signal);
    Pause(5000);
    _exit(0);  // not ended by the signal
}

TEST(ImageFile, AFatalSignalRemovesTheTemporaryFileOfEverySaver) {
    for (const SignalCase& c : kSignalCases) {
        SCOPED_TRACE(c.name);
        tolvane::testing::TempDir dir;
        // Half the images exist already, and must stay as they were.
        std::vector<std::string> before;
        for (int k = 0; k < c.savers; k += 2) {
            dir.Write("image" + std::to_string(k) + ".bin", "previous image");
            before.push_back("image" + std::to_string(k) + ".bin");
        }
        std::sort(before.begin(), before.end());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) SaveAndBeSignalled(dir, c);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
            << "status " << status;
        EXPECT_EQ(Entries(dir.path()), before);
        for (const std::string& name : before) EXPECT_EQ(ReadAll(dir.File(name)), "previous image");
    }
}

// A child made by fork while an image is being written inherits the signal cleanup; a signal
// that ends the child leaves the parent's temporary file alone, and the parent's image lands.
TEST(ImageFile, ASignalToAForkedChildLeavesTheParentsImage) {
    tolvane::testing::TempDir dir;
    ImageFile image;
    std::string error;
    ASSERT_TRUE(image.Create(dir.File("image.bin"), &error)) << error;
    const uint8_t data[] = {'a', 'b', 'c'};
    ASSERT_TRUE(image.Write(data, sizeof data, &error)) << error;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        raise(SIGTERM);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    ASSERT_TRUE(image.Commit(false, &error)) << error;
    EXPECT_EQ(ReadAll(dir.File("image.bin")), "abc");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"image.bin"});
}

}  // namespace
}  // namespace tolvane_load
