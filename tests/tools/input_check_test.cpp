// SPDX-License-Identifier: MIT
// The check of an input before the module runs: the module's own rule (a regular file that
// opens read-only and takes a shared lock), each refusal with its reason.
#include "base/input_check.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace tolvane::host {
namespace {

using tolvane::testing::TempDir;

// A descriptor of its own on `path` (another open file description, so its lock conflicts
// with the check's as another process's would), holding a lock of `kind`.
class LockHolder {
public:
    LockHolder(const std::string& path, int kind) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(flock(fd_, kind | LOCK_NB), 0);
    }
    ~LockHolder() { close(fd_); }

private:
    int fd_;
};

TEST(InputCheck, RegularFilesPassEverythingElseIsRefusedWithItsReason) {
    TempDir dir;
    const std::string file = dir.Write("two.s19", "S9030000FC\n");
    const std::string empty = dir.Write("empty.s19", "");
    const std::string folder = dir.File("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string fifo = dir.File("fifo.s19");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string socketPath = dir.File("socket.s19");
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const std::string link = dir.File("link.s19");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    const std::string dangling = dir.File("dangling.s19");
    ASSERT_EQ(symlink(dir.File("gone").c_str(), dangling.c_str()), 0);

    const std::vector<std::pair<std::string, std::string>> rows = {
        {file, ""},
        {empty, ""},
        {link, ""},
        {dir.File("missing.s19"), dir.File("missing.s19") + ": No such file or directory"},
        {dangling, dangling + ": No such file or directory"},
        {folder, folder + ": is a directory, not a regular file"},
        {fifo, fifo + ": is a FIFO, not a regular file"},
        {socketPath, socketPath + ": is a socket, not a regular file"},
        {"/dev/null", "/dev/null: is a character device, not a regular file"},
    };
    for (const auto& row : rows) {
        FileIdentity identity;
        std::string error;
        EXPECT_EQ(CheckInput(row.first, &identity, &error), row.second.empty()) << row.first;
        EXPECT_EQ(error, row.second);
    }
    close(listening);
}

// A host that reads streams whole first gets a FIFO and a device back open, ready for
// blocking reads, the FIFO's writer coming only after the check has begun; a file passes
// and a folder is refused as CheckInput has them.
TEST(InputCheck, StreamsHandedBackOpenToAHostThatReadsThemWhole) {
    TempDir dir;
    const std::string text = "S9030000FC\n";
    const std::string file = dir.Write("two.s19", text);
    const std::string fifo = dir.File("fifo.s19");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::thread writer([&fifo, &text] {
        usleep(100 * 1000);
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the check's open
        if (fd < 0) return;
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    });
    FileIdentity identity;
    std::string error;
    int stream = -2;
    ASSERT_TRUE(CheckInputOrStream(fifo, &identity, &error, nullptr, &stream)) << error;
    ASSERT_GE(stream, 0);
    EXPECT_EQ(fcntl(stream, F_GETFL) & O_NONBLOCK, 0);
    std::string got;
    char block[64];
    for (ssize_t n; (n = read(stream, block, sizeof block)) > 0;)
        got.append(block, static_cast<std::size_t>(n));
    EXPECT_EQ(got, text);
    close(stream);
    writer.join();

    ASSERT_TRUE(CheckInputOrStream("/dev/null", &identity, &error, nullptr, &stream)) << error;
    ASSERT_GE(stream, 0);
    EXPECT_EQ(read(stream, block, 1), 0);
    close(stream);
    EXPECT_TRUE(CheckInputOrStream(file, &identity, &error, nullptr, &stream)) << error;
    EXPECT_EQ(stream, -1);
    EXPECT_FALSE(CheckInputOrStream(dir.path(), &identity, &error, nullptr, &stream));
    EXPECT_EQ(stream, -1);
    EXPECT_EQ(error, dir.path() + ": is a directory, not a regular file");
}

TEST(InputCheck, AnExclusiveLockKeepsTheFileOutASharedOneDoesNot) {
    TempDir dir;
    const std::string file = dir.Write("locked.s19", "S9030000FC\n");
    FileIdentity identity;
    std::string error;
    {
        LockHolder reader(file, LOCK_SH);
        LockHolder another(file, LOCK_SH);
        EXPECT_TRUE(CheckInput(file, &identity, &error)) << error;
    }
    {
        LockHolder writer(file, LOCK_EX);
        EXPECT_FALSE(CheckInput(file, &identity, &error));
        EXPECT_EQ(error, file + ": is locked by another process");
    }
    error.clear();
    EXPECT_TRUE(CheckInput(file, &identity, &error)) << "the check leaves no lock behind: " << error;
    LockHolder writer(file, LOCK_EX);  // would fail if the check had kept a lock
}

// Whether this thread may run on one processor only, where nothing is checked ahead.
bool OneProcessor() {
    cpu_set_t processors;
    return sched_getaffinity(0, sizeof processors, &processors) != 0 || CPU_COUNT(&processors) < 2;
}

// The inputs of a large merge, checked on several threads ahead of the check in turn: each
// input that passes has what the check in turn gives it; all else is left to that check, and
// a FIFO among them is never opened (its waiting writer would be let through to no reader).
TEST(InputCheck, FilesCheckedAheadAsInTurnAndNoFifoOpened) {
    if (OneProcessor()) GTEST_SKIP() << "one processor: nothing is checked ahead";
    TempDir dir;
    std::vector<std::string> paths;
    std::string text;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "in" + std::to_string(i) + ".s19";
        paths.push_back(dir.File(name));
        switch (i % 50) {
            case 7: ASSERT_EQ(mkdir(paths.back().c_str(), 0700), 0); break;
            case 8: break;  // missing
            case 9: ASSERT_EQ(mkfifo(paths.back().c_str(), 0600), 0); break;
            default: dir.Write(name, text); text += "S1040000FF\n"[i % 11]; break;
        }
    }
    LockHolder writer(dir.Write("in10.s19", "S9030000FC\n"), LOCK_EX);
    const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(events, 0);
    const int fifo = inotify_add_watch(events, paths[9].c_str(), IN_OPEN);
    const int file = inotify_add_watch(events, paths[11].c_str(), IN_OPEN);
    ASSERT_GE(fifo, 0);
    ASSERT_GE(file, 0);

    std::vector<FileIdentity> identities(paths.size());
    std::vector<FileTail> tails(paths.size());
    CheckedAhead ahead(paths.size());
    CheckFilesAhead(paths, &identities, &tails, &ahead);

    bool fileOpened = false, fifoOpened = false;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(events, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            fileOpened |= event->wd == file;
            fifoOpened |= event->wd == fifo;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(events);
    EXPECT_TRUE(fileOpened) << "a file was checked ahead";
    EXPECT_FALSE(fifoOpened);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        FileIdentity identity;
        FileTail tail;
        std::string error;
        const bool passes = CheckInput(paths[i], &identity, &error, &tail);
        ASSERT_EQ(ahead.passed[i] != 0, passes) << error;
        EXPECT_EQ(ahead.opened[i], -1);
        if (!passes) continue;
        EXPECT_TRUE(IsUnchanged(identities[i], identity));
        EXPECT_EQ(identities[i].fileSystem, identity.fileSystem);
        EXPECT_EQ(tails[i].offset, tail.offset);
        ASSERT_EQ(tails[i].length, tail.length);
        EXPECT_EQ(std::string(tails[i].bytes, tails[i].length), std::string(tail.bytes, tail.length));
    }
}

// A file replaced by a FIFO between the ahead check's look-up and its open: the FIFO's
// writer, let through by that open, is not left without a reader; the check in turn takes
// the descriptor over and reads what the writer wrote.
std::string g_replaced, g_fifo;
void ReplaceByFifo(const char* path) {
    if (g_replaced == path) {
        EXPECT_EQ(rename(g_fifo.c_str(), path), 0);
    }
}

TEST(InputCheck, AFileReplacedByAFifoAfterItsLookUpIsTakenOverOpen) {
    if (OneProcessor()) GTEST_SKIP() << "one processor: nothing is checked ahead";
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i)
        paths.push_back(dir.Write("in" + std::to_string(i) + ".s19", "S9030000FC\n"));
    g_replaced = paths[100];
    g_fifo = dir.File("spare.fifo");
    ASSERT_EQ(mkfifo(g_fifo.c_str(), 0600), 0);
    // The writer's own name for the FIFO, which the rename leaves in place.
    const std::string writersName = dir.File("writer.fifo");
    ASSERT_EQ(link(g_fifo.c_str(), writersName.c_str()), 0);
    const std::string written = "S1050000AB0049\nS9030000FC\n";
    std::thread writer([&] {
        const int fd = open(writersName.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, written.data(), written.size()), static_cast<ssize_t>(written.size()));
        close(fd);
    });
    std::vector<FileIdentity> identities(paths.size());
    std::vector<FileTail> tails(paths.size());
    CheckedAhead ahead(paths.size());
    SetCheckAheadHookForTesting(&ReplaceByFifo);
    CheckFilesAhead(paths, &identities, &tails, &ahead);
    SetCheckAheadHookForTesting(nullptr);
    writer.join();  // it came through, as the open let it

    EXPECT_EQ(ahead.passed[100], 0);
    ASSERT_GE(ahead.opened[100], 0);
    const int opened = std::exchange(ahead.opened[100], -1);
    FileIdentity identity;
    FileTail tail;
    std::string error;
    int stream = -1;
    ASSERT_TRUE(CheckInputOrStream(paths[100], &identity, &error, &tail, &stream, opened)) << error;
    ASSERT_GE(stream, 0);
    std::string read(256, '\0');
    const ssize_t got = ::read(stream, read.data(), read.size());
    close(stream);
    EXPECT_EQ(read.substr(0, got > 0 ? static_cast<std::size_t>(got) : 0), written);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i == 100) continue;
        EXPECT_NE(ahead.passed[i], 0) << paths[i];
    }
}

// Whether `name` (a path, or a descriptor) names the file of `identity` now.
template <typename Name>
bool NamesFile(const Name& name, const FileIdentity& identity) {
    FileIdentity now;
    return IdentityNow(name, &now) && IsSameFile(now, identity);
}

TEST(InputCheck, TheIdentityNamesTheFileChecked) {
    TempDir dir;
    const std::string file = dir.Write("a.s19", "S9030000FC\n");
    const std::string other = dir.Write("b.s19", "S9030000FC\n");
    const std::string hardLink = dir.File("a-again.s19");
    ASSERT_EQ(link(file.c_str(), hardLink.c_str()), 0);
    FileIdentity identity;
    std::string error;
    ASSERT_TRUE(CheckInput(file, &identity, &error)) << error;
    EXPECT_TRUE(NamesFile(file, identity));
    EXPECT_TRUE(NamesFile(hardLink, identity));
    EXPECT_TRUE(NamesFile(dir.path() + "/./a.s19", identity));
    EXPECT_FALSE(NamesFile(other, identity));
    EXPECT_FALSE(NamesFile(dir.File("missing.bin"), identity));
    // An open descriptor (standard input or output, say), deleted or not, is known by the
    // file it has open; a pipe has no identity to compare.
    const int opened = open(hardLink.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    ASSERT_EQ(unlink(hardLink.c_str()), 0);
    EXPECT_TRUE(NamesFile(opened, identity));
    FileIdentity ofDescriptor;
    ASSERT_TRUE(DescriptorIdentity(opened, &ofDescriptor));
    EXPECT_TRUE(NamesFile(file, ofDescriptor));
    EXPECT_FALSE(NamesFile(other, ofDescriptor));
    close(opened);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_FALSE(DescriptorIdentity(ends[0], &ofDescriptor));
    EXPECT_FALSE(NamesFile(ends[1], identity));
    close(ends[0]);
    close(ends[1]);
}

// A file whose state after the load differs from what the check saw: each way it can
// differ is named with the path.
TEST(SilentRefusal, WhatChangedSinceTheCheckIsNamed) {
    TempDir dir;
    struct Row {
        const char* name;
        // Changes the checked file at `path` after the check.
        void (*change)(const std::string& path, const TempDir& dir);
        std::string reason;  // after "PATH: "
    };
    const std::vector<Row> rows = {
        {"unchanged", [](const std::string&, const TempDir&) {},
         "not loaded, and the module gave no reason"},
        {"truncated",
         [](const std::string& path, const TempDir&) { ASSERT_EQ(truncate(path.c_str(), 3), 0); },
         "changed size while being read (10 -> 3 bytes)"},
        {"grown",
         [](const std::string& path, const TempDir&) { ASSERT_EQ(truncate(path.c_str(), 20), 0); },
         "changed size while being read (10 -> 20 bytes)"},
        {"removed",
         [](const std::string& path, const TempDir&) { ASSERT_EQ(unlink(path.c_str()), 0); },
         "vanished while being read"},
        {"replaced",
         [](const std::string& path, const TempDir& dir) {
             const std::string other = dir.Write("other.s19", "0123456789");
             ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
         },
         "was replaced by another file while being read"},
        {"rewritten, same size",
         [](const std::string& path, const TempDir&) {
             const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         "changed while being read"},
    };
    for (const Row& row : rows) {
        const std::string path = dir.Write("input.s19", "0123456789");
        FileIdentity checked;
        std::string error;
        ASSERT_TRUE(CheckInput(path, &checked, &error)) << error;
        row.change(path, dir);
        EXPECT_EQ(DiagnoseSilentRefusal(path, checked), path + ": " + row.reason) << row.name;
        unlink(path.c_str());
    }

    // Locked by a writer since the check, and (where permissions count) unreadable.
    const std::string path = dir.Write("input.s19", "0123456789");
    FileIdentity checked;
    std::string error;
    ASSERT_TRUE(CheckInput(path, &checked, &error)) << error;
    {
        LockHolder writer(path, LOCK_EX);
        EXPECT_EQ(DiagnoseSilentRefusal(path, checked), path + ": is locked by another process");
    }
    if (geteuid() != 0) {  // root opens any file
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
        EXPECT_EQ(DiagnoseSilentRefusal(path, checked),
                  path + ": became unreadable: Permission denied");
    }
}

}  // namespace
}  // namespace tolvane::host
