// SPDX-License-Identifier: MIT
// Memory that runs out inside a callback that the host library gives the module: the
// recorder that notes the ranges of every file after the first of a merge cannot keep a run;
// the console cannot draw its progress bar; the Python host cannot copy a text of the module.
// The failure is noted for the load to end with (the recorder also refuses the write), and
// never thrown into the module (which would report a failure of its own, "Open File
// Exception"). The program's allocation functions are replaced so that the allocation right
// after a chosen point fails.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "buffers/host_buffer.h"
#include "buffers/sparse_buffer.h"
#include "load_session.h"
#include "loading/merge.h"
#include "records/record_marks.h"
#include "reports/console.h"
#include "support/box_catcher.h"
#include "support/loaded_module.h"
#include "support/replaced_allocation.h"
#include "support/srec_writer.h"
#include "support/temp_dir.h"

namespace {

bool g_failNext = false;  // the next allocation fails
std::size_t g_failSize = 0;  // while not 0, every allocation of this size fails
std::size_t g_failedOfSize = 0;

}  // namespace

__attribute__((noinline)) void* TestAllocate(std::size_t size) {
    if (g_failNext) {
        g_failNext = false;
        return nullptr;
    }
    if (g_failSize != 0 && size == g_failSize) {
        ++g_failedOfSize;
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

__attribute__((noinline)) void TestFree(void* block) { std::free(block); }

namespace tolvane::host {
namespace {

// Passes the writes on to the buffer; after the `failAfter`-th it makes the next allocation,
// the recorder's for that write's run, fail.
class FailAfterWrite : public tolvane::IBufferTarget {
public:
    FailAfterWrite(HostBuffer* buffer, int failAfter) : buffer_(buffer), failAfter_(failAfter) {}

    int32_t Unused0() override { return 0; }
    int32_t WriteData(const uint8_t* data, const int32_t* bufferNumber, const uint64_t* offset,
                      const uint64_t* byteCount) override {
        const int32_t written = buffer_->WriteData(data, bufferNumber, offset, byteCount);
        if (++writes_ == failAfter_) g_failNext = true;
        return written;
    }
    int32_t ListBuffers(tolvane::BufferList* list) override { return buffer_->ListBuffers(list); }

private:
    HostBuffer* buffer_;
    int failAfter_;
    int writes_ = 0;
};

// 11 22 33 44 at 0: 07+11+22+33+44 = B1, FF-B1 = 4E.
const char kBoot[] = "S1070000112233444E\nS9030000FC\n";
// One byte AB at 0x10, 0x20, 0x30, 0x40, each its own run: 04+10+AB = BF, FF-BF = 40, and so on.
const char kApp[] = "S1040010AB40\nS1040020AB30\nS1040030AB20\nS1040040AB10\nS9030000FC\n";

TEST(CallbackMemory, ARunThatCannotBeKeptIsNotedNotThrownIntoTheModule) {
    struct Row {
        const char* name;
        int failAfter;  // the write whose run cannot be kept
    };
    // The runs' list grows at its first, second, third and fifth run.
    const Row rows[] = {{"the first run", 1}, {"a later run", 3}};
    tolvane::testing::TempDir dir;
    const std::string boot = dir.Write("boot.s19", kBoot), app = dir.Write("app.s19", kApp);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tolvane::testing::LoadedModule module;
        tolvane::testing::BoxCatcher boxes(module.setMessageBoxHandler);
        auto parser = module.Create();
        HostBuffer buffer(0, 1 << 20);
        tolvane::LoadRequest request{};
        request.fillPatternLength = 1;
        MergeLoad merge(parser.get(), &buffer, request);
        ASSERT_TRUE(merge.Load(boot, nullptr, nullptr, false).loaded);
        FailAfterWrite target(&buffer, row.failAfter);
        const FileLoad& file = merge.Load(app, nullptr, nullptr, false, &target);
        EXPECT_FALSE(g_failNext) << "no allocation failed";
        g_failNext = false;
        EXPECT_TRUE(file.outOfMemory);
        EXPECT_TRUE(file.rangesOutOfMemory);
        // The write was refused, which stops the load; the module met no exception.
        EXPECT_FALSE(file.loaded);
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front();
        for (const LoadNote& note : file.log.notes) EXPECT_EQ(note.text.find("Exception"), std::string::npos);
    }
}

// The record marks of a load, kept in blocks of 4 KiB and then 8 KiB, whose second block cannot
// be had for the rest of the load (as when the address space runs out): the marks of the
// records after the 4,096th are lost. The load names that as its cause, and derives nothing
// from the marks it kept: the last record kept is a data record, but the file ends with S9,
// so a termination check on them would warn falsely.
TEST(CallbackMemory, RecordMarksThatCannotBeKeptAreNamedAndNothingIsDerivedFromThem) {
    std::string text;
    for (uint64_t address = 0; address < 6000; ++address)
        text += tolvane::testing::Record(1, address, {0xAB}) + "\n";
    text += "S9030000FC\n";
    tolvane::testing::TempDir dir;
    const std::string path = dir.Write("many.s19", text);
    for (const bool readFacts : {false, true}) {
        SCOPED_TRACE(readFacts ? "with the facts read" : "without the facts");
        tolvane::testing::LoadedModule module;
        tolvane::testing::BoxCatcher boxes(module.setMessageBoxHandler);
        auto parser = module.Create();
        HostBuffer buffer(0, 1 << 20);
        tolvane::LoadRequest request{};
        request.fillPatternLength = 1;
        MergeLoad merge(parser.get(), &buffer, request);
        g_failedOfSize = 0;
        g_failSize = 8 << 10;
        const FileLoad& file = merge.Load(path, nullptr, nullptr, readFacts);
        g_failSize = 0;
        EXPECT_GT(g_failedOfSize, 0u) << "no allocation failed";
        EXPECT_TRUE(file.loaded);  // the module loaded the file whole
        EXPECT_TRUE(file.outOfMemory);
        EXPECT_FALSE(file.rangesOutOfMemory);
        ASSERT_NE(file.outOfMemoryCause, nullptr);
        EXPECT_STREQ(file.outOfMemoryCause, "noting where the file's records start");
        for (const LoadNote& note : file.log.notes) ADD_FAILURE() << "a note: " << note.text;
        EXPECT_TRUE(file.log.problems.empty());
        EXPECT_EQ(file.facts, nullptr);
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front();
    }
}

// The facts read after the load, from a file read again through a window as large as the
// file, which cannot be had: the cause is named, and no facts or warnings come of it.
TEST(CallbackMemory, FactsThatCannotBeReadAreNamedAndNothingIsDerived) {
    std::string text;
    for (uint64_t address = 0; address < 600; ++address)
        text += tolvane::testing::Record(1, address, {0xAB}) + "\n";
    // No termination record, and no bad record: the file is read again only for the facts.
    tolvane::testing::TempDir dir;
    const std::string path = dir.Write("noend.s19", text);
    tolvane::testing::LoadedModule module;
    auto parser = module.Create();
    HostBuffer buffer(0, 1 << 20);
    tolvane::LoadRequest request{};
    request.fillPatternLength = 1;
    MergeLoad merge(parser.get(), &buffer, request);
    g_failedOfSize = 0;
    g_failSize = text.size();
    const FileLoad* file = nullptr;
    EXPECT_NO_THROW(file = &merge.Load(path, nullptr, nullptr, true));
    g_failSize = 0;
    ASSERT_NE(file, nullptr);
    EXPECT_GT(g_failedOfSize, 0u) << "no allocation failed";
    EXPECT_TRUE(file->outOfMemory);
    ASSERT_NE(file->outOfMemoryCause, nullptr);
    EXPECT_STREQ(file->outOfMemoryCause, "reading the file again for its lines and records");
    EXPECT_EQ(file->facts, nullptr);
    for (const LoadNote& note : file->log.notes)
        EXPECT_FALSE(note.warning) << "a warning: " << note.text;
}

// A mark of two bytes whose second byte needs a new block that cannot be had: the mark is
// not kept, and neither is its first byte, so the marks before it read back as they were and
// a later mark, with memory again, follows them.
TEST(CallbackMemory, AMarkThatCannotBeKeptLeavesTheOthersReadable) {
    RecordMarks marks;
    std::vector<uint64_t> kept;
    for (uint64_t offset = 1; offset < 4096; ++offset) {  // 4,095 bytes of the first block
        marks.Add(offset);
        kept.push_back(offset);
    }
    g_failNext = true;
    EXPECT_THROW(marks.Add(4095 + 200), std::bad_alloc);
    EXPECT_FALSE(g_failNext) << "no allocation failed";
    g_failNext = false;
    EXPECT_EQ(marks.Count(), kept.size());
    EXPECT_EQ(marks.Last(), kept.back());
    auto readBack = [&marks] {
        std::vector<uint64_t> read;
        RecordMarks::Reader reader(marks);
        for (uint64_t offset; reader.Next(&offset);) read.push_back(offset);
        return read;
    };
    EXPECT_EQ(readBack(), kept);
    marks.Add(4095 + 300);
    kept.push_back(4095 + 300);
    EXPECT_EQ(readBack(), kept);
}

// Marks kept after their load give back the room of their last block: they read back as they
// were, more marks added afterwards follow them (in a block of their own), and a shrink that
// cannot have memory keeps the block as it was. Counts on both sides of the first block's
// 4 KiB, and marks far apart (several bytes each).
TEST(CallbackMemory, ShrunkRecordMarksReadBackAndGrow) {
    const auto readBack = [](const RecordMarks& marks) {
        std::vector<uint64_t> read;
        RecordMarks::Reader reader(marks);
        for (uint64_t offset; reader.Next(&offset);) read.push_back(offset);
        return read;
    };
    for (const uint64_t count : {0u, 1u, 13u, 4095u, 4096u, 4097u, 20000u}) {
        for (const uint64_t step : {uint64_t{40}, uint64_t{1} << 20}) {
            for (const bool failing : {false, true}) {
                SCOPED_TRACE(std::to_string(count) + " marks " + std::to_string(step) + " apart" +
                             (failing ? ", no memory for the shrink" : ""));
                RecordMarks marks;
                std::vector<uint64_t> kept;
                for (uint64_t i = 1; i <= count; ++i) {
                    marks.Add(i * step);
                    kept.push_back(i * step);
                }
                g_failNext = failing;
                marks.ShrinkToFit();
                g_failNext = false;
                EXPECT_EQ(readBack(marks), kept);
                EXPECT_EQ(marks.Count(), kept.size());
                for (uint64_t i = count + 1; i <= count + 5000; ++i) {
                    marks.Add(i * step);
                    kept.push_back(i * step);
                }
                EXPECT_EQ(readBack(marks), kept);
                marks.ShrinkToFit();
                EXPECT_EQ(readBack(marks), kept);
            }
        }
    }
}

// The window's table of segments grows with the first write into a segment: a table that
// cannot grow refuses that write and notes where, and a later write finds memory again.
TEST(CallbackMemory, ASegmentTableThatCannotGrowRefusesTheWrite) {
    const uint64_t base = 0x100, far = base + 0x08000000;  // segment 64 of the window
    SparseBuffer buffer(uint64_t{1} << 33);
    ASSERT_TRUE(buffer.MapWindow(base));
    ASSERT_TRUE(buffer.StoreByte(base, 0x11));
    g_failNext = true;
    EXPECT_FALSE(buffer.StoreByte(far, 0x22));
    EXPECT_FALSE(g_failNext) << "no allocation failed";
    g_failNext = false;
    EXPECT_TRUE(buffer.OutOfMemory());
    EXPECT_EQ(buffer.OutOfMemoryAt(), far);
    EXPECT_TRUE(buffer.StoreByte(far + 1, 0x33));
    const std::vector<Range> written = buffer.WrittenRanges();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].start, base);
    EXPECT_EQ(written[0].end, base + 1);
    EXPECT_EQ(written[1].start, far + 1);
    EXPECT_EQ(written[1].end, far + 2);
}

// Standard error on a terminal for the life of the object: a pseudo-terminal of 80 columns.
class StderrOnTerminal {
public:
    StderrOnTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const int terminal = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (terminal < 0) return;
        const winsize size{24, 80, 0, 0};
        ioctl(terminal, TIOCSWINSZ, &size);
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(terminal, STDERR_FILENO);
        close(terminal);
    }
    ~StderrOnTerminal() {
        fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
        if (master_ >= 0) close(master_);
    }
    bool Ready() const { return saved_ >= 0 && isatty(STDERR_FILENO) == 1; }

private:
    int master_ = -1;
    int saved_ = -1;
};

TEST(CallbackMemory, ABarThatCannotBeDrawnIsNotedNotThrownIntoTheModule) {
    StderrOnTerminal terminal;
    ASSERT_TRUE(terminal.Ready());
    Console console(false);
    console.BeginLoad();
    // A label too long to be kept inside the string object: the bar copies it.
    const int32_t status = 0;
    console.OnMessage("Loading a file whose status text is long", &status);
    const timespec wait{0, 60 * 1000000};  // past the redraw interval
    nanosleep(&wait, nullptr);
    const uint32_t total = 1000;
    // The clock is looked at every 256th report; that one redraws.
    for (uint32_t position = 1; position < 256; ++position)
        ASSERT_EQ(console.OnProgress(&position, &total), 1);
    g_failNext = true;
    const uint32_t position = 256;
    int32_t result = 0;
    EXPECT_NO_THROW(result = console.OnProgress(&position, &total));
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(g_failNext) << "no allocation failed";
    g_failNext = false;
    EXPECT_TRUE(console.OutOfMemory());
    console.EndLoad();
}

// The Python host's report: a message box it is given, or an error message that reaches its
// sink, too long to be kept inside a string object.
TEST(CallbackMemory, AModuleTextThatCannotBeCopiedIsNotedNotThrownIntoTheModule) {
    const char kText[] = "Cannot open the file for reading";
    const int32_t isError = 1;
    for (const bool box : {true, false}) {
        SCOPED_TRACE(box ? "message box" : "error message");
        tolvane_python::LoadReport report("app.s19");
        bool stopped = false;
        tolvane_python::LoadSink sink(nullptr, &report, &stopped, 0, 0);
        g_failNext = true;
        EXPECT_NO_THROW(box ? report.AddError(0, kText) : (void)sink.OnMessage(kText, &isError));
        EXPECT_FALSE(g_failNext) << "no allocation failed";
        g_failNext = false;
        EXPECT_TRUE(report.OutOfMemory());
        // With memory, the text is kept; a box without a text is an empty error.
        report.AddError(0, kText);
        report.AddError(0, nullptr);
        ASSERT_EQ(report.Errors().size(), 2u);
        EXPECT_EQ(report.Errors()[0].text, kText);
        EXPECT_EQ(report.Errors()[1].text, "");
    }
}

}  // namespace
}  // namespace tolvane::host
