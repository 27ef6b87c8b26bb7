// SPDX-License-Identifier: MIT
// Streams kept in a memory file for the module: a pipe is read to its end or only just past
// the limit, never further; pseudo-files are known by their file system or their size.
#include "image/standard_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace tolvane::host {
namespace {

// A pipe fed by a thread with `total` bytes (byte i is i % 251), then closed.
class FedPipe {
public:
    explicit FedPipe(uint64_t total) : total_(total) {
        std::signal(SIGPIPE, SIG_IGN);  // a failed case closes the read end early
        EXPECT_EQ(pipe(fds_), 0);
        writer_ = std::thread([this] {
            std::vector<char> block(1 << 16);
            for (uint64_t sent = 0; sent < total_;) {
                const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(block.size(), total_ - sent));
                for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<char>((sent + i) % 251);
                std::size_t done = 0;
                while (done < n) {
                    const ssize_t put = write(fds_[1], block.data() + done, n - done);
                    if (put <= 0) break;
                    done += static_cast<std::size_t>(put);
                }
                if (done < n) break;
                sent += n;
            }
            close(fds_[1]);
        });
    }
    ~FedPipe() {
        if (fds_[0] >= 0) close(fds_[0]);
        if (writer_.joinable()) writer_.join();
    }

    int ReadEnd() const { return fds_[0]; }
    // Reads what is left in the pipe to its end (the writer ends then): the bytes the spool
    // did not take.
    uint64_t Rest() {
        uint64_t rest = 0;
        char block[1 << 16];
        ssize_t got;
        while ((got = read(fds_[0], block, sizeof block)) > 0) rest += static_cast<uint64_t>(got);
        writer_.join();
        return rest;
    }

private:
    uint64_t total_;
    int fds_[2] = {-1, -1};
    std::thread writer_;
};

struct SpoolFacts {
    uint64_t size;
    uint64_t allocated;
    std::string head;  // the first bytes, up to 64
};

SpoolFacts FactsOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    SpoolFacts facts{static_cast<uint64_t>(info.st_size), static_cast<uint64_t>(info.st_blocks) * 512, ""};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char head[64];
    const ssize_t got = fd >= 0 ? read(fd, head, sizeof head) : -1;
    if (got > 0) facts.head.assign(head, static_cast<std::size_t>(got));
    if (fd >= 0) close(fd);
    return facts;
}

TEST(SpooledInput, AStreamUpToTheLimitIsKeptWholeOneBeyondItIsNotReadFurther) {
    // A lowered limit stands for the module's 4 GiB. Sent | kept whole | too large.
    constexpr uint64_t kLimit = (uint64_t{1} << 20) + 3;
    struct Case {
        uint64_t sent;
        bool tooLarge;
    };
    const Case cases[] = {{0, false}, {1000, false}, {kLimit, false}, {kLimit + 1, true},
                          {kLimit + 2, true}, {3 * kLimit + 12345, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("sent " + std::to_string(c.sent));
        FedPipe pipe(c.sent);
        SpooledInput spooled;
        std::string error;
        bool outOfMemory = true;
        ASSERT_TRUE(spooled.SpoolFrom(pipe.ReadEnd(), "the pipe", kLimit, &error, &outOfMemory)) << error;
        EXPECT_FALSE(outOfMemory);
        EXPECT_EQ(spooled.TooLarge(), c.tooLarge);
        // Not a byte more than it takes to tell the stream is too large.
        const uint64_t taken = c.tooLarge ? kLimit + 1 : c.sent;
        EXPECT_EQ(pipe.Rest(), c.sent - taken);
        const SpoolFacts facts = FactsOf(spooled.Path());
        if (c.tooLarge) {
            // What the module refuses for its size, and holding nothing.
            EXPECT_EQ(facts.size, kLargestInput + 1);
            EXPECT_EQ(facts.allocated, 0u);
        } else {
            EXPECT_EQ(facts.size, c.sent);
            std::string expected;
            for (uint64_t i = 0; i < std::min<uint64_t>(c.sent, 64); ++i)
                expected += static_cast<char>(i % 251);
            EXPECT_EQ(facts.head, expected);
        }
    }
}

TEST(SpooledInput, AReadErrorIsNamedAndAMissingFileToo) {
    const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    SpooledInput spooled;
    std::string error;
    bool outOfMemory = true;
    EXPECT_FALSE(spooled.SpoolFrom(fd, "the folder", kLargestInput, &error, &outOfMemory));
    EXPECT_FALSE(outOfMemory);
    EXPECT_EQ(error, "cannot read the folder: Is a directory");
    close(fd);
    SpooledInput missing;
    EXPECT_FALSE(missing.SpoolFile("/nonexistent/file.s19", &error, &outOfMemory));
    EXPECT_EQ(error, "/nonexistent/file.s19: No such file or directory");
}

TEST(SpooledInput, APseudoFileIsReadWhole) {
    // /proc/self/environ has size 0 and holds the environment.
    ASSERT_TRUE(IsPseudoFile("/proc/self/environ"));
    SpooledInput spooled;
    std::string error;
    bool outOfMemory = true;
    ASSERT_TRUE(spooled.SpoolFile("/proc/self/environ", &error, &outOfMemory)) << error;
    EXPECT_FALSE(spooled.TooLarge());
    const int fd = open("/proc/self/environ", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string direct;
    char block[4096];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0) direct.append(block, static_cast<std::size_t>(got));
    close(fd);
    ASSERT_FALSE(direct.empty());
    EXPECT_EQ(FactsOf(spooled.Path()).size, direct.size());
    EXPECT_EQ(FactsOf(spooled.Path()).head, direct.substr(0, 64));
}

TEST(SpooledInput, AFileThatWaitsForDataGivesWhatItHolds) {
    // A file whose reads wait for more (/proc/kmsg, a trace pipe; here a FIFO with a writer
    // that holds it open): what it holds now is the file, and the read does not wait.
    tolvane::testing::TempDir dir;
    const std::string fifo = dir.File("waits");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the writer open
    const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "S9030000FC\n", 11), 11);
    alarm(120);  // a read that waits fails the test instead of stalling it
    SpooledInput spooled;
    std::string error;
    bool outOfMemory = true;
    ASSERT_TRUE(spooled.SpoolFile(fifo, &error, &outOfMemory)) << error;
    alarm(0);
    EXPECT_EQ(FactsOf(spooled.Path()).size, 11u);
    close(writer);
    close(reader);
}

// Told by the path, and by what the input check learnt of the file (no look of its own).
TEST(IsPseudoFile, KnowsTheKernelsFileSystemsAndFilesOfSizeZero) {
    tolvane::testing::TempDir dir;
    std::vector<std::pair<std::string, bool>> rows = {
        {dir.Write("two.s19", "S9030000FC\n"), false},
        {dir.Write("empty.s19", ""), true},
        {"/proc/cpuinfo", true},
    };
    // Refused by the module for its size, unread, rather than read to 4 GiB first.
    struct stat core {};
    if (stat("/proc/kcore", &core) == 0 && static_cast<uint64_t>(core.st_size) > kLargestInput)
        rows.push_back({"/proc/kcore", false});
    // A /sys attribute claims a page and gives a few bytes; which ones exist varies.
    struct stat info {};
    if (stat("/sys/kernel/uevent_seqnum", &info) == 0) rows.push_back({"/sys/kernel/uevent_seqnum", true});
    for (const auto& [path, pseudo] : rows) {
        SCOPED_TRACE(path);
        EXPECT_EQ(IsPseudoFile(path), pseudo);
        FileIdentity checked;
        std::string error;
        if (!CheckInput(path, &checked, &error)) continue;  // /proc/kcore for a user, say
        EXPECT_EQ(IsPseudoFile(checked), pseudo);
    }
    EXPECT_FALSE(IsPseudoFile(dir.path()));  // no regular file
    EXPECT_FALSE(IsPseudoFile(dir.path() + "/missing.s19"));
}

}  // namespace
}  // namespace tolvane::host
