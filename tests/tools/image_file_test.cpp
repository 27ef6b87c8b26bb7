// SPDX-License-Identifier: MIT
// The image file: zero blocks become holes, bytes read back unchanged, and the final size
// holds also when the image ends in a hole, whether the new file is unnamed until it is in
// place or a named temporary file; on a stream, every zero is written out. A fatal signal
// leaves no new file of any image being written, on any thread, and neither does SIGKILL
// where files can be unnamed. No file is made under /dev or /proc.
#include "image/image_file.h"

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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tolvane::host {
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

// Whether `folder` takes unnamed files (O_TMPFILE).
bool UnnamedFilesWork(const std::string& folder) {
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Makes Create take the named temporary file for as long as it lives.
class NamedTemporaryFiles {
public:
    explicit NamedTemporaryFiles(bool named) { SetUnnamedFilesRefusedForTesting(named); }
    ~NamedTemporaryFiles() { SetUnnamedFilesRefusedForTesting(false); }
    NamedTemporaryFiles(const NamedTemporaryFiles&) = delete;
    NamedTemporaryFiles& operator=(const NamedTemporaryFiles&) = delete;
};

TEST(ImageFile, ZeroBlocksBecomeHolesAndReadBackAsZeros) {
    tolvane::testing::TempDir dir;
    for (const bool named : {false, true}) {
        NamedTemporaryFiles files(named);
        for (const Row& row : Rows()) {
            SCOPED_TRACE(named ? "named temporary file" : "unnamed file");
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

// Each kind of name an image may be given: a new one, an image to replace (whose mode the
// new one takes), a symbolic link (followed, so that the image lands where it points, the
// link left as it is), a name in a linked folder; and those refused: a link to nowhere, a
// folder, a name that ends in a slash.
TEST(ImageFile, EachKindOfNameLandsWhereItPointsOrIsRefused) {
    tolvane::testing::TempDir dir;
    ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("folder", dir.File("linked").c_str()), 0);
    ASSERT_EQ(symlink("missing.bin", dir.File("to_missing").c_str()), 0);
    ASSERT_EQ(symlink("folder/old.bin", dir.File("to_old").c_str()), 0);
    struct Row {
        std::string name;   // in dir
        std::string lands;  // where the image is then, in dir; empty: refused
        const char* error;  // a part of the reason when refused
        bool replaces;
    };
    const std::vector<Row> rows = {
        {"new.bin", "new.bin", "", false},
        {"folder/old.bin", "folder/old.bin", "", true},
        {"to_old", "folder/old.bin", "", true},
        {"linked/old.bin", "folder/old.bin", "", true},
        {"linked/new.bin", "folder/new.bin", "", false},
        {"to_missing", "", "a symbolic link to nowhere", false},
        {"folder", "", "is a directory", false},
        {"folder/", "", "is a directory", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string old = dir.Write("folder/old.bin", "old");
        ASSERT_EQ(chmod(old.c_str(), 0640), 0);
        unlink(dir.File("new.bin").c_str());
        unlink(dir.File("folder/new.bin").c_str());
        ImageFile image;
        std::string error;
        const bool created = image.Create(dir.File(row.name), &error);
        ASSERT_EQ(created, !row.lands.empty()) << error;
        if (!created) {
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(image.Replaces(), row.replaces);
        const std::string bytes = "new image";
        ASSERT_TRUE(image.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &error));
        ASSERT_TRUE(image.Commit(false, &error)) << error;
        EXPECT_EQ(ReadAll(dir.File(row.lands)), bytes);
        struct stat info {};
        ASSERT_EQ(lstat(dir.File(row.lands).c_str(), &info), 0);
        if (row.replaces) {
            EXPECT_EQ(info.st_mode & 0777, 0640u);
        }
        if (row.name == "to_old") {
            ASSERT_EQ(lstat(dir.File(row.name).c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode));
        }
    }
}

// An image whose data lies GiBs apart, in the buffer's window and in its pages, far above
// it: the bytes are the data at their places and zeros between, the size reaches the last
// byte, and the gaps are holes, whether the new file is unnamed or a named temporary file.
TEST(ImageFile, AGapOfGibsIsAHoleAndTheDataLandsWhereItBelongs) {
    tolvane::testing::TempDir dir;
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    struct Piece {
        uint64_t at;
        std::string bytes;
    };
    const std::vector<Piece> pieces = {
        {0x40, "head"},
        {4 * kGiB - 0x100, "top of the window"},  // the last page of a 32-bit address space
        {4 * kGiB + 0x80, "past it"},             // a record that starts below 4 GiB ends here
        {512 * kGiB + 0x12345, "far above"},      // in a page, 508 GiB on
        {512 * kGiB + 0x12345 + 3 * SparseBuffer::kPageSize, "three pages on"},
    };
    SparseBuffer buffer(uint64_t{1} << 40);
    ASSERT_TRUE(buffer.MapWindow(0));
    for (const Piece& piece : pieces)
        ASSERT_TRUE(buffer.StoreBlock(piece.at, reinterpret_cast<const uint8_t*>(piece.bytes.data()),
                                      piece.bytes.size()));
    buffer.Settle();
    const Range extent{0, pieces.back().at + pieces.back().bytes.size()};
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary file" : "unnamed file");
        NamedTemporaryFiles files(named);
        const std::string path = dir.File("gap.bin");
        ImageFile image;
        std::string error;
        ASSERT_TRUE(image.Create(path, &error)) << error;
        if (!WriteImage(buffer, extent, false, &image, &error)) {
            if (error.find(std::strerror(EFBIG)) != std::string::npos)
                GTEST_SKIP() << dir.path() << " takes no file of " << extent.end << " bytes";
            FAIL() << error;
        }
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat info {};
        ASSERT_EQ(fstat(fd, &info), 0);
        EXPECT_EQ(static_cast<uint64_t>(info.st_size), extent.end);
        EXPECT_LT(static_cast<uint64_t>(info.st_blocks) * 512, uint64_t{1} << 20)
            << info.st_blocks << " blocks on disk for " << extent.end << " bytes";
        // Each piece with 40 bytes on each side, which are zeros.
        for (const Piece& piece : pieces) {
            const uint64_t from = piece.at - 40;
            std::string got(piece.bytes.size() + 80, '?');
            const uint64_t wanted = std::min<uint64_t>(got.size(), extent.end - from);
            ASSERT_EQ(pread(fd, &got[0], got.size(), static_cast<off_t>(from)),
                      static_cast<ssize_t>(wanted));
            got.resize(wanted);
            std::string expected = std::string(40, '\0') + piece.bytes + std::string(40, '\0');
            expected.resize(wanted);
            EXPECT_EQ(got, expected) << "at 0x" << std::hex << piece.at;
        }
        close(fd);
        unlink(path.c_str());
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

// While it is written, an image that is not yet in place has no name in the folder where
// files can be unnamed (a named temporary file where they cannot); once committed, the folder
// holds the image alone, with the mode of the one it replaced; discarded, it holds what it
// held before.
TEST(ImageFile, ANewImageHasNoNameUntilItIsInPlace) {
    tolvane::testing::TempDir dir;
    if (!UnnamedFilesWork(dir.path())) GTEST_SKIP() << dir.path() << " takes no unnamed files";
    struct Case {
        bool named, replaces, durable, commits;
    };
    const std::vector<Case> cases = {
        {false, false, false, true}, {false, true, false, true}, {false, true, true, true},
        {false, false, true, true},  {false, true, false, false}, {false, false, false, false},
        {true, false, false, true},  {true, true, true, true},   {true, true, false, false},
    };
    const std::string path = dir.File("image.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.named ? "named" : "unnamed") + (c.replaces ? ", replaces" : ", new") +
                     (c.durable ? ", durable" : "") + (c.commits ? ", committed" : ", discarded"));
        NamedTemporaryFiles files(c.named);
        unlink(path.c_str());
        std::vector<std::string> before;
        if (c.replaces) {
            dir.Write("image.bin", "previous image");
            ASSERT_EQ(chmod(path.c_str(), 0604), 0);
            before.push_back("image.bin");
        }
        ImageFile image;
        std::string error;
        ASSERT_TRUE(image.Create(path, &error)) << error;
        const uint8_t data[] = {'n', 'e', 'w'};
        ASSERT_TRUE(image.Write(data, sizeof data, &error)) << error;
        image.WriteZeros(3 * kBlock);
        const std::vector<std::string> during = Entries(dir.path());
        if (c.named) {
            ASSERT_EQ(during.size(), before.size() + 1);
        } else {
            EXPECT_EQ(during, before);
        }
        if (!c.commits) {
            image.Discard();
            EXPECT_EQ(Entries(dir.path()), before);
            if (c.replaces) {
                EXPECT_EQ(ReadAll(path), "previous image");
            }
            continue;
        }
        ASSERT_TRUE(image.Commit(c.durable, &error)) << error;
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"image.bin"});
        EXPECT_EQ(ReadAll(path), "new" + std::string(3 * kBlock, '\0'));
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(info.st_mode & 0777, c.replaces ? 0604u : 0666u & ~mask);
    }
}

struct SignalCase {
    const char* name;
    int signal;
    int savers;
    bool toProcess;     // kill() to the process, which any thread may take; else to saver 0
    bool nameInMaking;  // the last saver has made its file but not yet published its name
    bool named;         // named temporary files, as where files cannot be unnamed
};

constexpr int kMostSavers = 100;
constexpr SignalCase kSignalCases[] = {
    {"eight savers, SIGTERM to one of them", SIGTERM, 8, false, false, true},
    {"eight savers, SIGUSR1 to the process", SIGUSR1, 8, true, false, true},
    {"two savers, SIGHUP to the process", SIGHUP, 2, true, false, true},
    {"a name in the making when SIGTERM comes", SIGTERM, 4, false, true, true},
    {"a name in the making when SIGALRM comes to the process", SIGALRM, 4, true, true, true},
    {"eight unnamed savers, SIGTERM to one of them", SIGTERM, 8, false, false, false},
    {"eight unnamed savers, SIGUSR1 to the process", SIGUSR1, 8, true, false, false},
    // More than the signal cleanup's 64 slots: unnamed files need none.
    {"a hundred unnamed savers, SIGTERM to the process", SIGTERM, kMostSavers, true, false, false},
};

// The temporary file of saver 0, which the signal handler removes before it meets the last
// saver's slot (claimed later, so after it in the table); the last saver holds its name back
// until then, so the handler must wait for it.
std::string g_firstTemporary;
std::atomic<bool> g_inMaking{false};
// The savers' threads, kept where a leak check at the child's end finds them.
pthread_t g_savers[kMostSavers];

void HoldNameUntilFirstIsRemoved(const char*) {
    g_inMaking.store(true);
    for (int i = 0; i < 20000 && access(g_firstTemporary.c_str(), F_OK) == 0; ++i) Pause(1);
}

// In a child process: every saver creates its image and writes to it, then waits; once all
// temporary files exist (one name perhaps not yet published), the signal comes. Never returns.
[[noreturn]] void SaveAndBeSignalled(const tolvane::testing::TempDir& dir, const SignalCase& c) {
    static std::atomic<int> ready{0};
    SetUnnamedFilesRefusedForTesting(c.named);
    for (int k = 0; k < c.savers; ++k) {
        const bool last = k == c.savers - 1;
        if (c.nameInMaking && last) {
            while (ready.load() < k) Pause(1);
            for (const std::string& name : Entries(dir.path()))
                if (name.rfind(".image0.bin.", 0) == 0) g_firstTemporary = dir.File(name);
            SetTemporaryCreatedHookForTesting(&HoldNameUntilFirstIsRemoved);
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

TEST(ImageFile, AFatalSignalLeavesNoNewFileOfAnySaver) {
    for (const SignalCase& c : kSignalCases) {
        SCOPED_TRACE(c.name);
        tolvane::testing::TempDir dir;
        if (!c.named && !UnnamedFilesWork(dir.path())) continue;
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

// In the span between the link of a replacing image under its temporary name and its
// rename, a signal that ends the process comes to another thread (the saving one blocks
// them): the temporary name goes with the process, and the image stays the previous one.
void SignalTheProcessAndWait(const char*) {
    kill(getpid(), SIGTERM);  // taken by the other thread, the only one that can
    Pause(5000);
}

TEST(ImageFile, ASignalToAnotherThreadWhileTheImageIsLinkedLeavesNoName) {
    tolvane::testing::TempDir dir;
    if (!UnnamedFilesWork(dir.path())) GTEST_SKIP() << dir.path() << " takes no unnamed files";
    dir.Write("image.bin", "previous image");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::thread([] {
            for (;;) pause();
        }).detach();
        SetTemporaryLinkedHookForTesting(&SignalTheProcessAndWait);
        ImageFile image;
        std::string error;
        const uint8_t data[] = {'a', 'b', 'c'};
        if (!image.Create(dir.File("image.bin"), &error) || !image.Write(data, sizeof data, &error))
            _exit(3);
        image.Commit(false, &error);
        _exit(0);  // not ended by the signal
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"image.bin"});
    EXPECT_EQ(ReadAll(dir.File("image.bin")), "previous image");
}

// A child made by fork while an image is being written inherits the signal cleanup; a signal
// that ends the child leaves the parent's temporary file alone, and the parent's image lands.
TEST(ImageFile, ASignalToAForkedChildLeavesTheParentsImage) {
    tolvane::testing::TempDir dir;
    NamedTemporaryFiles files(true);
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

// A child saves large images one after another and is killed by SIGKILL at a random moment:
// the folder then holds the image it held before (or none) or a whole new one, and nothing
// else, but for a kill during the one link call that names a replacing image for its rename
// (tens of microseconds a save): that leaves the whole new image under its temporary name,
// rarely. Only where files can be unnamed: a named
// temporary file cannot be removed by a process killed outright.
TEST(ImageFile, ASigkillAtAnyMomentLeavesNothingButAnImage) {
    tolvane::testing::TempDir dir;
    if (!UnnamedFilesWork(dir.path())) GTEST_SKIP() << dir.path() << " takes no unnamed files";
    constexpr std::size_t kImage = 8 << 20;  // data, a hole, data
    const int runs = std::getenv("TOLVANE_TEST_LIGHT") != nullptr ? 10 : 30;
    std::mt19937 random(7);
    const std::string path = dir.File("image.bin");
    // Whether `image` is one the child saves in full.
    const auto whole = [](const std::string& image) {
        const char fill = image.empty() ? '\0' : image[0];
        return image.size() == kImage && fill != '\0' && image.find_first_not_of(fill) == kImage / 2 &&
               image.find_first_not_of('\0', kImage / 2) == kImage * 3 / 4 &&
               image.find_first_not_of(fill, kImage * 3 / 4) == std::string::npos;
    };
    int replaced = 0, named = 0;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const bool previous = run % 3 != 0;
        for (const std::string& name : Entries(dir.path())) unlink(dir.File(name).c_str());
        if (previous) dir.Write("image.bin", "previous image");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::vector<uint8_t> data(kImage / 2);
            for (unsigned k = 1;; ++k) {
                std::fill(data.begin(), data.end(), static_cast<uint8_t>(k % 255 + 1));
                ImageFile image;
                std::string error;
                if (!image.Create(path, &error) || !image.Write(data.data(), data.size(), &error))
                    _exit(3);
                image.WriteZeros(kImage / 4);
                if (!image.Write(data.data(), kImage / 4, &error) || !image.Commit(false, &error))
                    _exit(3);
            }
        }
        Pause(std::uniform_int_distribution<long>(0, 50)(random));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        std::vector<std::string> entries = Entries(dir.path());
        if (entries.empty() && !previous) continue;  // killed before the first image was in place
        if (entries.size() == 2 && entries[0].rfind(".image.bin.", 0) == 0) {
            EXPECT_TRUE(whole(ReadAll(dir.File(entries[0])))) << "a part of an image was left";
            entries.erase(entries.begin());
            ++named;
        }
        ASSERT_EQ(entries, std::vector<std::string>{"image.bin"});
        const std::string image = ReadAll(path);
        if (image == "previous image") continue;
        EXPECT_TRUE(whole(image)) << "the image in place is not whole";
        ++replaced;
    }
    std::printf("%d of %d runs ended with a new image in place, %d with one left named\n",
                replaced, runs, named);
    // About 1 run in 100 here; a loaded disk widens the window, so the bound is loose: a
    // temporary file that lived for the whole save would be left in most runs, and mostly
    // not whole.
    EXPECT_LE(named, runs / 3);
}

// Names under /dev and /proc, and names that lead there through symbolic links, stand for
// devices and streams; Create makes no file there, and nothing elsewhere is taken for them.
TEST(ImageFile, NoImageFileIsMadeUnderDevOrProc) {
    tolvane::testing::TempDir dir;
    const std::string file = dir.Write("file.bin", "x");
    ASSERT_EQ(mkdir(dir.File("dev").c_str(), 0755), 0);
    const std::vector<std::pair<std::string, std::string>> links = {
        {"to_stdout", "/dev/stdout"},  {"to_fd", "/proc/self/fd/1"}, {"to_link", "to_stdout"},
        {"to_dev", "/dev"},            {"to_file", "file.bin"},      {"to_missing", "missing.bin"},
        {"to_proc_folder", "/proc/self/fd"},
    };
    for (const auto& link : links)
        ASSERT_EQ(symlink(link.second.c_str(), dir.File(link.first).c_str()), 0) << link.first;
    const std::vector<std::pair<std::string, bool>> rows = {
        {"/dev/stdout", true},          {"/dev/stderr", true},
        {"/dev/fd/1", true},            {"/proc/self/fd/1", true},
        {"/dev/null", true},            {"/dev", true},
        {"/dev/tolvane-new-image.bin", true}, {"/dev/no-such-folder/image.bin", true},
        {"//dev/./stdout", true},       {"/tmp/../dev/stdout", true},
        {"/proc/self/status", true},    {dir.File("to_stdout"), true},
        {dir.File("to_fd"), true},      {dir.File("to_link"), true},
        {dir.File("to_dev") + "/image.bin", true}, {dir.File("to_proc_folder") + "/1", true},
        {file, false},                  {dir.File("to_file"), false},
        {dir.File("to_missing"), false}, {dir.File("new.bin"), false},
        {dir.File("dev") + "/image.bin", false}, {dir.File("missing/image.bin"), false},
        {"/devices/image.bin", false},
    };
    struct stat stdoutBefore {};
    ASSERT_EQ(lstat("/dev/stdout", &stdoutBefore), 0);
    const std::vector<std::string> devBefore = Entries("/dev");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        EXPECT_EQ(NamesStreamOrDevice(row.first), row.second);
        if (!row.second) continue;
        ImageFile image;
        std::string error;
        EXPECT_FALSE(image.Create(row.first, &error));
        EXPECT_NE(error.find(" a name under /dev or /proc stands for a device or stream"),
                  std::string::npos)
            << error;
        image.Discard();
    }
    EXPECT_EQ(Entries("/dev"), devBefore);
    struct stat stdoutAfter {};
    ASSERT_EQ(lstat("/dev/stdout", &stdoutAfter), 0);
    EXPECT_TRUE(S_ISLNK(stdoutAfter.st_mode));
    EXPECT_EQ(stdoutAfter.st_ino, stdoutBefore.st_ino);
}

}  // namespace
}  // namespace tolvane::host
