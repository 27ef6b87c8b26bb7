// SPDX-License-Identifier: MIT
// Hostile input files: damaged and degenerate contents, and paths that are not plain files
// (huge, FIFO, directory, devices, symlink loop, locked), and reads that come back short.
// Each case has its expected verdict and messages; none may crash, hang or read too much.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/input_file.h"
#include "srecord/srecord_parser.h"
#include "support/catalogue_names.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using testing::RecordingHost;
using testing::TempDir;
using Lines = std::vector<std::string>;

// Checksums of these records worked out by hand and checked with srec_cat.
const std::string kRecord = "S10500001234B4";  // 12 34 at 0
const std::string kRecord10 = "S1050010AABB85";  // AA BB at 0x10
const std::string kEnd = "S9030000FC";

// Kills the test process if a load blocks, so that a hang fails instead of stalling ctest.
class Watchdog {
public:
    explicit Watchdog(unsigned seconds) { alarm(seconds); }
    ~Watchdog() { alarm(0); }
};

struct Outcome {
    int32_t result;
    Lines messages;  // status and error lines, in order
    RecordingHost host;
};

// Seconds a load may take before it counts as a hang: far above what a small file needs even
// on a machine whose every core is busy.
constexpr unsigned kHangSeconds = 120;

Outcome LoadPath(const std::string& path, LoadRequest request = LoadRequest{},
                 unsigned hangSeconds = kHangSeconds) {
    if (request.bufferNumber == 0) request.bufferNumber = 1;
    Outcome out{};
    out.host.names = testing::CatalogueNames();
    CSRecordParser parser;
    Watchdog watchdog(hangSeconds);
    out.result = parser.Load(path.c_str(), &out.host, &request, &out.host);
    for (const std::string& call : out.host.calls)
        if (call.rfind("status ", 0) == 0 || call.rfind("error ", 0) == 0) out.messages.push_back(call);
    return out;
}

// The messages of a load that reaches the scan, around what the records report.
Lines Scanned(Lines middle, const std::string& verdict) {
    Lines lines{"status Buffer No : 1", "status IDS_PARSING_FILE"};
    lines.insert(lines.end(), middle.begin(), middle.end());
    lines.push_back(verdict);
    return lines;
}
const std::string kFailed = "error IDS_PARSE_FAILED";
const std::string kDone = "status IDS_PARSE_DONE";
const Lines kSilent{"status Buffer No : 1"};  // refused before the scan, without a message

std::string RandomBinary(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

struct ContentCase {
    const char* name;
    std::string contents;
    int32_t result;
    Lines messages;
    bool finalProgress;  // the closing "size of size" progress report is sent
};

TEST(HostileFiles, DamagedContents) {
    const std::string crlf = "\r\n";
    std::string nulInRecord = "S105000012";
    nulInRecord += '\0';
    nulInRecord += "4B4" + crlf + kRecord10 + crlf;
    std::string nulType = "S";
    nulType += '\0';
    nulType += "030000FC" + crlf + kRecord + crlf;
    const std::vector<ContentCase> cases = {
        // A NUL byte ends a field early: "\0" "4" reads as 00, the checksum no longer fits,
        // the echo stops at the NUL, and the next record still loads.
        {"NUL inside a data field", nulInRecord, 0,
         Scanned({"error IDS_INVALID_SRECORD", "error S105000012"}, kFailed), true},
        {"NUL as the type digit", nulType, 0,
         Scanned({"error IDS_INVALID_SRECORD", "error S"}, kFailed), true},
        {"0xB9 as the type digit", "S\xB9" "030000FC" + crlf + kRecord + crlf, 0,
         Scanned({"error IDS_INVALID_SRECORD", "error S\xB9" "030000FC"}, kFailed), true},
        {"0xFF as the type digit", "S\xFF" "030000FC" + crlf, 0,
         Scanned({"error IDS_INVALID_SRECORD", "error S\xFF" "030000FC", "error IDS_NO_VALID_RECORD"},
                 kFailed),
         false},
        // A mark with 4 or fewer characters left is malformed without a message.
        {"S as the last byte", kRecord + crlf + "S", 0, Scanned({}, kFailed), false},
        {"S in the last two bytes", kRecord + crlf + "S1", 0, Scanned({}, kFailed), false},
        {"S in the last three bytes", kRecord + crlf + "S10", 0, Scanned({}, kFailed), false},
        {"S in the last four bytes", kRecord + crlf + "S105", 0, Scanned({}, kFailed), false},
        {"S in the last five bytes", kRecord + crlf + "S1050", 0,
         Scanned({"error IDS_FORMAT_ERROR"}, kFailed), false},
        {"byte count FF at the end", kRecord + crlf + "S1FF", 0, Scanned({}, kFailed), false},
        {"byte count FF at the end with an address", kRecord + crlf + "S1FF0000", 0,
         Scanned({"error IDS_FORMAT_ERROR"}, kFailed), false},
        {"record running past the end", kRecord + crlf + "S113000000010203", 0,
         Scanned({"error IDS_FORMAT_ERROR"}, kFailed), false},
        {"only a header marker", "$$]", 0, Scanned({"error IDS_NO_VALID_RECORD"}, kFailed), true},
        {"marks only", std::string(4096, 'S'), 0, Scanned({"error IDS_NO_VALID_RECORD"}, kFailed),
         false},
        {"valid records after a NUL", std::string("\0\0", 2) + kRecord + crlf + kEnd + crlf, 1,
         Scanned({}, kDone), true},
        // Pseudo-random bytes (a fixed seed): no record is accepted.
        {"random binary", RandomBinary(64 * 1024, 20261222), 0,
         Scanned({"error IDS_NO_VALID_RECORD"}, kFailed), false},
    };
    TempDir dir;
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write("case.s19", c.contents);
        Outcome out = LoadPath(path);
        EXPECT_EQ(out.result, c.result);
        if (std::string(c.name) == "random binary") {
            // Whatever the first mark's damage is, it is reported first and the verdict last.
            ASSERT_GE(out.messages.size(), 4u);
            EXPECT_EQ(Lines(out.messages.end() - 2, out.messages.end()),
                      Lines({"error IDS_NO_VALID_RECORD", kFailed}));
            continue;
        }
        EXPECT_EQ(out.messages, c.messages);
        const std::string last = "progress " + std::to_string(c.contents.size()) + "/" +
                                 std::to_string(c.contents.size());
        bool sawFinal = false;
        for (const std::string& call : out.host.calls) sawFinal = sawFinal || call == last;
        EXPECT_EQ(sawFinal, c.finalProgress);
    }
}

TEST(HostileFiles, NulInsideARecordWritesWhatItRead) {
    std::string contents = "S105000012";
    contents += '\0';
    contents += "4B4\r\n" + kRecord10 + "\r\n";
    TempDir dir;
    Outcome out = LoadPath(dir.Write("nul.s19", contents));
    // 12 and the 00 read from "\0" "4" are written before the checksum fails; AA BB follow.
    EXPECT_EQ(out.host.Bytes(0, 2, 0xEE), (std::vector<uint8_t>{0x12, 0x00}));
    EXPECT_EQ(out.host.Bytes(0x10, 2, 0xEE), (std::vector<uint8_t>{0xAA, 0xBB}));
}

TEST(HostileFiles, HundredThousandBadRecordsAreAllScanned) {
    std::string contents;
    const int bad = 100000;
    contents.reserve(bad * 12 + 32);
    for (int k = 0; k < bad; ++k) contents += "S4030000FC\r\n";  // type 4: rejected, scan goes on
    contents += kRecord10 + "\r\n";
    TempDir dir;
    Outcome out = LoadPath(dir.Write("bad.s19", contents));
    EXPECT_EQ(out.result, 0);
    ASSERT_EQ(out.messages.size(), 2u + 2u * bad + 1u);
    EXPECT_EQ(out.messages[2], "error IDS_INVALID_SRECORD");
    EXPECT_EQ(out.messages[3], "error S4030000FC");
    EXPECT_EQ(out.messages[2 * bad], "error IDS_INVALID_SRECORD");
    EXPECT_EQ(out.messages[2 * bad + 1], "error S4030000FC");
    EXPECT_EQ(out.messages.back(), kFailed);
    // The record after them all is still written.
    EXPECT_EQ(out.host.Bytes(0x10, 2), (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(out.host.progressCount, 1 + bad + 1 + 1);
}

// Counts reads and fails every one: for paths that must be refused without reading.
int g_reads = 0;
long CountingRead(int, void*, unsigned long) {
    ++g_reads;
    errno = EIO;
    return -1;
}

TEST(HostileFiles, FileOfFiveGiBIsRefusedUnread) {
    TempDir dir;
    const std::string path = dir.File("huge.s19");
    for (const uint64_t size : {uint64_t{5} << 30, uint64_t{4} << 30}) {
        SCOPED_TRACE(size);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: nothing stored
        ::close(fd);
        g_reads = 0;
        const platform::ReadCall previous = platform::SetReadCallForTesting(CountingRead);
        Outcome out = LoadPath(path);
        platform::SetReadCallForTesting(previous);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.messages, Lines({"status Buffer No : 1", "error IDS_OPEN_LARGE_FILE_FAILED"}));
        EXPECT_EQ(out.host.progressCount, 0);
        EXPECT_EQ(g_reads, 0);
    }
}

// The largest file that loads: 4 GiB - 1 bytes, mostly NUL bytes (sparse), with a record at
// the start (more than 2^31 characters before the end), one past 3 GiB and one ending at
// the last byte. Needs 4 GiB of memory for the file text; skipped in the light mode. Most of
// its time goes to the kernel zeroing fresh memory, which a busy machine slows many times
// over: ctest runs it alone (hostile_files_big) with a hang guard of its own.
TEST(HostileFiles, FileJustBelowFourGiBLoads) {
    const char* light = std::getenv("TOLVANE_TEST_LIGHT");
    if (light != nullptr && *light != '\0' && *light != '0') GTEST_SKIP() << "light mode";
    const uint64_t available = uint64_t(sysconf(_SC_AVPHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
    if (available < (uint64_t{6} << 30)) GTEST_SKIP() << "needs 6 GiB of free memory";

    TempDir dir;
    const std::string path = dir.File("big.s19");
    const uint64_t size = (uint64_t{1} << 32) - 1;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    const std::string first = kRecord + "\r\n";
    const std::string middle = kRecord10 + "\r\n";
    const uint64_t middleAt = uint64_t{3} << 30;
    ASSERT_EQ(::pwrite(fd, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
    ASSERT_EQ(::pwrite(fd, middle.data(), middle.size(), static_cast<off_t>(middleAt)),
              static_cast<ssize_t>(middle.size()));
    ASSERT_EQ(::pwrite(fd, kEnd.data(), kEnd.size(), static_cast<off_t>(size - kEnd.size())),
              static_cast<ssize_t>(kEnd.size()));
    ::close(fd);

    Outcome out = LoadPath(path, LoadRequest{}, 900);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.messages, Scanned({}, kDone));
    EXPECT_EQ(out.host.Bytes(0, 2), (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_EQ(out.host.Bytes(0x10, 2), (std::vector<uint8_t>{0xAA, 0xBB}));
    const std::string total = std::to_string(size);
    EXPECT_EQ(out.host.calls, Lines({
                                  "status Buffer No : 1",
                                  "progress 0/" + total,
                                  "status IDS_PARSING_FILE",
                                  "write 1 @0x0 +1",
                                  "write 1 @0x1 +1",
                                  "progress 0/" + total,
                                  "write 1 @0x10 +1",
                                  "write 1 @0x11 +1",
                                  "progress " + std::to_string(middleAt) + "/" + total,
                                  "progress " + std::to_string(size - kEnd.size()) + "/" + total,
                                  "progress " + total + "/" + total,
                                  "status IDS_PARSE_DONE",
                              }));
}

// Paths that name no regular file, or none that can be opened: refused silently, at once.
TEST(HostileFiles, PathsThatAreNoPlainFileAreRefusedSilently) {
    TempDir dir;
    const std::string fifo = dir.File("fifo.s19");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(dir.File("loop-b").c_str(), dir.File("loop-a").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("loop-a").c_str(), dir.File("loop-b").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.File("folder.s19").c_str(), 0755), 0);
    const std::vector<std::string> paths = {
        fifo,                       // no writer: an ordinary open would block forever
        dir.path(),                 // a directory
        dir.File("folder.s19"),     // a directory named like a file
        "/dev/zero",                // endless
        "/dev/null",                // empty device
        dir.File("loop-a"),         // symlink loop
        dir.File("missing.s19"),    // nothing there
        "",                         // empty path
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        g_reads = 0;
        const platform::ReadCall previous = platform::SetReadCallForTesting(CountingRead);
        Outcome out = LoadPath(path);
        platform::SetReadCallForTesting(previous);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.messages, kSilent);
        EXPECT_EQ(out.host.progressCount, 0);
        EXPECT_EQ(g_reads, 0);
    }
}

TEST(HostileFiles, FifoWithAWriterIsRefusedToo) {
    TempDir dir;
    const std::string fifo = dir.File("fifo.s19");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the writer open
    ASSERT_GE(reader, 0);
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string text = kRecord + "\r\n";
    ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    Outcome out = LoadPath(fifo);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.messages, kSilent);
    ::close(writer);
    ::close(reader);
}

TEST(HostileFiles, SymlinkToAFileLoadsTheFile) {
    TempDir dir;
    const std::string file = dir.Write("real.s19", kRecord + "\r\n" + kEnd + "\r\n");
    ASSERT_EQ(::symlink(file.c_str(), dir.File("link.s19").c_str()), 0);
    Outcome out = LoadPath(dir.File("link.s19"));
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.host.Bytes(0, 2), (std::vector<uint8_t>{0x12, 0x34}));
}

// A lock taken with flock() belongs to the open file description. The module takes a shared
// one: other readers never keep it out, while an exclusive lock held on another description
// does, whether another process holds it or this same process through a descriptor opened
// separately. POSIX record locks (fcntl) are a separate mechanism on Linux and keep nothing
// out.
enum class Holder { kOtherProcess, kThisProcess };
enum class Lock { kFlockExclusive, kFlockShared, kRecordLock };

// Holds a lock on `path` until destroyed: in a child process, or on a descriptor of this one.
class LockHolder {
public:
    LockHolder(const std::string& path, Holder holder, Lock lock) {
        if (holder == Holder::kThisProcess) {
            fd_ = ::open(path.c_str(), O_RDWR);
            held_ = fd_ >= 0 && Take(fd_, lock);
            return;
        }
        if (::pipe(ready_) != 0 || ::pipe(release_) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            const int fd = ::open(path.c_str(), O_RDWR);
            const char ok = fd >= 0 && Take(fd, lock) ? 'y' : 'n';
            if (::write(ready_[1], &ok, 1) != 1) _exit(2);
            char done;
            if (::read(release_[0], &done, 1) != 1) _exit(3);
            _exit(0);
        }
        char ok = 0;
        held_ = child_ > 0 && ::read(ready_[0], &ok, 1) == 1 && ok == 'y';
    }
    ~LockHolder() { Release(); }

    bool held() const { return held_; }
    // Lets the lock go; for a child, true when it ended cleanly.
    bool Release() {
        bool clean = true;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (child_ > 0) {
            int status = 0;
            clean = ::write(release_[1], "x", 1) == 1 && ::waitpid(child_, &status, 0) == child_ &&
                    WIFEXITED(status) && WEXITSTATUS(status) == 0;
            for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) ::close(fd);
            child_ = -1;
        }
        return clean;
    }

private:
    static bool Take(int fd, Lock lock) {
        if (lock == Lock::kRecordLock) {
            struct flock record {};
            record.l_type = F_WRLCK;
            record.l_whence = SEEK_SET;
            return ::fcntl(fd, F_SETLK, &record) == 0;
        }
        return ::flock(fd, lock == Lock::kFlockExclusive ? LOCK_EX : LOCK_SH) == 0;
    }
    int fd_ = -1;
    pid_t child_ = -1;
    int ready_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    bool held_ = false;
};

TEST(HostileFiles, OnlyAnExclusiveFlockKeepsTheModuleOut) {
    struct LockCase {
        const char* name;
        Holder holder;
        Lock lock;
        int32_t result;
    };
    const LockCase cases[] = {
        {"another process, exclusive flock", Holder::kOtherProcess, Lock::kFlockExclusive, 0},
        {"another descriptor of this process, exclusive flock", Holder::kThisProcess,
         Lock::kFlockExclusive, 0},
        {"another process, shared flock: readers share", Holder::kOtherProcess,
         Lock::kFlockShared, 1},
        {"another descriptor of this process, shared flock", Holder::kThisProcess,
         Lock::kFlockShared, 1},
        {"another process, POSIX record lock", Holder::kOtherProcess, Lock::kRecordLock, 1},
        {"another descriptor of this process, POSIX record lock", Holder::kThisProcess,
         Lock::kRecordLock, 1},
    };
    TempDir dir;
    const std::string path = dir.Write("locked.s19", kRecord + "\r\n" + kEnd + "\r\n");
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.name);
        LockHolder holder(path, c.holder, c.lock);
        ASSERT_TRUE(holder.held());
        Outcome locked = LoadPath(path);
        EXPECT_EQ(locked.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(locked.messages, kSilent);
        } else {
            EXPECT_EQ(locked.host.Bytes(0, 2), (std::vector<uint8_t>{0x12, 0x34}));
        }
        EXPECT_TRUE(holder.Release());
        EXPECT_EQ(LoadPath(path).result, 1) << "the lock went with its holder";
    }
}

// Reads that come back in pieces are completed; failed and short-ended ones end the load
// silently with 0: nothing is parsed and nothing reported.
long ShortRead(int fd, void* buffer, unsigned long count) {
    return count > 1 ? ::read(fd, buffer, 1) : 0;  // ends one byte before the size
}
long FailingRead(int, void*, unsigned long) {
    errno = EIO;
    return -1;
}
long TrickleRead(int fd, void* buffer, unsigned long count) {
    return ::read(fd, buffer, count < 3 ? count : 3);
}
long g_pieceSize = 1;
int g_interruptions = 0;
long PieceRead(int fd, void* buffer, unsigned long count) {
    return ::read(fd, buffer, count < static_cast<unsigned long>(g_pieceSize) ? count : g_pieceSize);
}
long InterruptedRead(int fd, void* buffer, unsigned long count) {
    if (g_interruptions++ % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    return ::read(fd, buffer, count < 3 ? count : 3);
}
long EndsEarlyRead(int fd, void* buffer, unsigned long count) {
    if (count > 10) return ::read(fd, buffer, 10);
    return 0;  // the file seems to end less than 10 bytes before its size
}
long FailsLaterRead(int fd, void* buffer, unsigned long count) {
    if (count > 7) return ::read(fd, buffer, 7);
    errno = EIO;
    return -1;
}

TEST(HostileFiles, ShortReads) {
    struct ReadCase {
        const char* name;
        platform::ReadCall call;
        int32_t result;
        Lines messages;
    };
    const std::vector<ReadCase> cases = {
        {"one byte short of the size", ShortRead, 0, kSilent},
        {"failing at once", FailingRead, 0, kSilent},
        {"a few bytes per call", TrickleRead, 1, Scanned({}, kDone)},
        {"one byte per read", PieceRead, 1, Scanned({}, kDone)},
        {"interrupted every other call", InterruptedRead, 1, Scanned({}, kDone)},
        {"end of file before the size", EndsEarlyRead, 0, kSilent},
        {"error after a partial read", FailsLaterRead, 0, kSilent},
    };
    TempDir dir;
    const std::string path = dir.Write("file.s19", kRecord + "\r\n" + kRecord10 + "\r\n" + kEnd + "\r\n");
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::ReadCall previous = platform::SetReadCallForTesting(c.call);
        Outcome out = LoadPath(path);
        platform::SetReadCallForTesting(previous);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.messages, c.messages);
        if (c.result == 1) {
            EXPECT_EQ(out.host.memory.size(), 4u);
            EXPECT_EQ(out.host.Bytes(0, 2), (std::vector<uint8_t>{0x12, 0x34}));
            EXPECT_EQ(out.host.Bytes(0x10, 2), (std::vector<uint8_t>{0xAA, 0xBB}));
        } else {
            EXPECT_EQ(out.host.progressCount, 0);
            EXPECT_EQ(out.host.calls, kSilent) << "no write, no progress, no message";
        }
    }
}

// A bad digit in a data field is a malformed record, and its value is never shifted as a
// negative number (the sanitizer builds check the latter).
TEST(HostileFiles, BadDigitInADataField) {
    TempDir dir;
    Outcome out = LoadPath(dir.Write("bad-digit.s19", "S1050000G234B4"));
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.messages, Scanned({"error IDS_NO_VALID_RECORD"}, kFailed));
    EXPECT_EQ(out.host.writeCount, 0);
}

}  // namespace
}  // namespace tolvane
