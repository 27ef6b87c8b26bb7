// SPDX-License-Identifier: MIT
// The job core through its face alone, as a C++ host uses it: what each job decides, the
// order in which the sink hears of a load, a stop from the sink, and the buffer the result
// keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tolvane/host_library.h"

namespace tolvane::host {
namespace {

// 16 bytes at 0x0000 (the classic example record) and its termination record.
const char kGood[] = "S1130000285F245F2212226A000424290008237C2A\nS9030000FC\n";
// The same record with its checksum off by one, then a good one at 0x0010.
const char kBadChecksum[] =
    "S1130000285F245F2212226A000424290008237C2B\n"
    "S1130010285F245F2212226A000424290008237C1A\nS9030000FC\n";

class JobTest : public ::testing::Test {
protected:
    JobResult Run(std::vector<std::string> names, JobOptions options = {},
                  JobSink* sink = nullptr) {
        for (const std::string& name : names)
            options.inputs.push_back(name[0] == '/' || name == "-" ? name : dir_.File(name));
        // A new image name each job: an image that is there already would be kept.
        if (options.makeImage && options.output.empty())
            options.output = dir_.File("out" + std::to_string(++jobs_) + ".bin");
        ModuleFile module(modulePath_, "English");
        return RunJob(options, &module, sink);
    }

    testing::TempDir dir_;
    std::string modulePath_ = TOLVANE_MODULE_PATH;
    int jobs_ = 0;
};

TEST_F(JobTest, DecidesEachJob) {
    dir_.Write("good.s19", kGood);
    dir_.Write("bad.s19", kBadChecksum);
    JobOptions later;
    later.overlapLater = true;
    JobOptions window;
    window.request.start = "0x1000";
    window.request.window = true;
    JobOptions badFill;
    badFill.request.fill = "XYZ";
    struct Row {
        const char* what;
        std::vector<std::string> inputs;
        JobOptions options;
        ExitStatus status;
        JobError error;
        std::vector<bool> loaded;
        std::size_t overlaps;
        bool emptyWindow;
        ImageOutcome image;
    };
    const std::vector<Row> rows = {
        {"one good file", {"good.s19"}, {}, kLoaded, JobError::kNone, {true}, 0, false,
         ImageOutcome::kWritten},
        {"a bad record", {"bad.s19"}, {}, kNotLoaded, JobError::kNone, {false}, 0, false,
         ImageOutcome::kNotWritten},
        {"two files on one address", {"good.s19", "good.s19"}, {}, kNotLoaded, JobError::kNone,
         {true, true}, 1, false, ImageOutcome::kNotWritten},
        {"the later one wins", {"good.s19", "good.s19"}, later, kLoaded, JobError::kNone,
         {true, true}, 1, false, ImageOutcome::kWritten},
        {"a window without data", {"good.s19"}, window, kNotLoaded, JobError::kNone, {true}, 0,
         true, ImageOutcome::kNotWritten},
        {"no input", {}, {}, kUsage, JobError::kUsage, {}, 0, false, ImageOutcome::kSkipped},
        {"a missing input", {"missing.s19"}, {}, kUsage, JobError::kInput, {}, 0, false,
         ImageOutcome::kSkipped},
        {"a fill that cannot be", {"good.s19"}, badFill, kUsage, JobError::kRequest, {}, 0, false,
         ImageOutcome::kSkipped},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const JobResult result = Run(row.inputs, row.options);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.error, row.error);
        ASSERT_EQ(result.files.size(), row.loaded.size());
        for (std::size_t i = 0; i < row.loaded.size(); ++i) EXPECT_EQ(result.files[i].loaded, row.loaded[i]);
        EXPECT_EQ(result.overlaps.size(), row.overlaps);
        EXPECT_EQ(result.emptyWindow, row.emptyWindow);
        EXPECT_EQ(result.image.outcome, row.image);
        if (row.error == JobError::kInput) {
            EXPECT_EQ(result.errorPath, dir_.File("missing.s19"));
        }
        EXPECT_EQ(result.errorText.empty(), row.error == JobError::kNone);
    }
}

TEST_F(JobTest, AModuleThatCannotBeLoadedIsItsOwnError) {
    dir_.Write("good.s19", kGood);
    modulePath_ = dir_.File("no-such-module.so");
    const JobResult result = Run({"good.s19"});
    EXPECT_EQ(result.status, kModuleMissing);
    EXPECT_EQ(result.error, JobError::kModule);
    EXPECT_EQ(result.errorPath, modulePath_);
}

// Keeps what the sink hears, in order, one line each.
class RecordingSink final : public JobSink, public LoadListener {
public:
    void Starting(bool reportOnStderr) override { Add(reportOnStderr ? "starting, stderr" : "starting"); }
    void LanguageWarning(const std::string& text) override { Add("language: " + text); }
    tolvane::IProgressSink* FileDisplay(std::size_t index, const std::string&) override {
        Add("file " + std::to_string(index));
        return nullptr;
    }
    LoadListener* FileListener(std::size_t) override { return this; }
    void OnProblem(const RecordProblem& problem) override {
        Add("problem at line " + std::to_string(problem.line) + ": " + ProblemText(problem));
    }
    void OnNote(const LoadNote& note) override { Add("note: " + note.text); }
    void FileEnded(std::size_t index, const FileLoad& file) override {
        Add("ended " + std::to_string(index) + (file.loaded ? ", loaded" : ", not loaded"));
    }

    std::vector<std::string> heard;

private:
    void Add(const std::string& line) { heard.push_back(line); }
};

TEST_F(JobTest, TheSinkHearsEachFileInOrder) {
    dir_.Write("good.s19", kGood);
    dir_.Write("bad.s19", kBadChecksum);
    RecordingSink sink;
    JobOptions options;
    options.makeImage = false;
    const JobResult result = Run({"bad.s19", "good.s19"}, options, &sink);
    EXPECT_EQ(sink.heard, (std::vector<std::string>{
                              "starting",
                              "file 0",
                              "problem at line 1: Invalid S-record: checksum 2B, should be 2A",
                              "note: File parsing failed",
                              "ended 0, not loaded",
                              "file 1",
                              "ended 1, loaded",
                          }));
    EXPECT_EQ(result.status, kNotLoaded);
}

// JobOptions::maxErrors caps the bad records each file shows (0: all); each file gets the
// whole cap, and every bad record is counted. The sink hears the ones shown.
TEST_F(JobTest, TheCapOfShownBadRecordsHoldsForEachFile) {
    std::string thirty;
    for (int i = 0; i < 30; ++i) thirty += "S1070010112233443F\n";
    dir_.Write("thirty.s19", thirty);
    dir_.Write("bad.s19", kBadChecksum);
    struct Row {
        uint64_t maxErrors;
        std::size_t shown;
    };
    for (const Row& row : std::vector<Row>{{20, 20}, {3, 3}, {1, 1}, {0, 30}, {100, 30}}) {
        SCOPED_TRACE(row.maxErrors);
        RecordingSink sink;
        JobOptions options;
        options.makeImage = false;
        options.maxErrors = row.maxErrors;
        const JobResult result = Run({"thirty.s19", "bad.s19"}, options, &sink);
        ASSERT_EQ(result.files.size(), 2u);
        EXPECT_EQ(result.files[0].log.problems.size(), row.shown);
        EXPECT_EQ(result.files[0].log.badRecords, 30u);
        EXPECT_EQ(result.files[1].log.problems.size(), 1u);
        const auto heard =
            std::count_if(sink.heard.begin(), sink.heard.end(), [](const std::string& line) {
                return line.rfind("problem at line", 0) == 0;
            });
        EXPECT_EQ(static_cast<std::size_t>(heard), row.shown + 1);
    }
}

// Stops the job at the first progress report of a load.
class StoppingSink final : public JobSink, public tolvane::IProgressSink {
public:
    tolvane::IProgressSink* FileDisplay(std::size_t, const std::string&) override {
        ++files;
        return this;
    }
    const bool* StopFlag() override { return &stop_; }
    int32_t OnProgress(const uint32_t*, const uint32_t*) override {
        stop_ = true;
        return 1;
    }
    int32_t Unused1() override { return 0; }
    int32_t Unused2() override { return 0; }
    int32_t OnMessage(const char*, const int32_t*) override { return 1; }

    int files = 0;

private:
    bool stop_ = false;
};

TEST_F(JobTest, AStopFromTheSinkEndsTheJobWithoutAnImage) {
    dir_.Write("good.s19", kGood);
    StoppingSink sink;
    const JobResult result = Run({"good.s19", "good.s19"}, {}, &sink);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.status, kNotLoaded);
    EXPECT_EQ(sink.files, 1) << "no file loads after the stop";
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_FALSE(result.files[0].loaded) << "its writes were refused";
    EXPECT_EQ(result.image.outcome, ImageOutcome::kNotWritten);
    EXPECT_FALSE(std::ifstream(dir_.File("out1.bin")).good());
}

TEST_F(JobTest, TheResultKeepsTheBufferForReadsAndSaves) {
    dir_.Write("good.s19", kGood);
    JobOptions options;
    options.makeImage = false;
    JobResult copy;
    {
        const JobResult result = Run({"good.s19"}, options);
        ASSERT_EQ(result.status, kLoaded);
        copy = result;  // the buffer is shared, and outlives the first copy
    }
    EXPECT_EQ(copy.extent.start, 0u);
    EXPECT_EQ(copy.extent.end, 16u);
    EXPECT_EQ(copy.DataSum(), copy.files[0].dataSum);
    std::vector<uint8_t> bytes(16);
    ReadImage(copy, 0, bytes.data(), bytes.size());
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x28, 0x5F, 0x24, 0x5F, 0x22, 0x12, 0x22, 0x6A, 0x00,
                                           0x04, 0x24, 0x29, 0x00, 0x08, 0x23, 0x7C}));
    EXPECT_EQ(ReadByte(copy, 15), 0x7C);
    std::string error;
    ASSERT_TRUE(SaveImage(copy, copy.extent, dir_.File("saved.bin"), false, &error)) << error;
    std::ifstream saved(dir_.File("saved.bin"), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::vector<uint8_t>(text.begin(), text.end()), bytes);
}

}  // namespace
}  // namespace tolvane::host
