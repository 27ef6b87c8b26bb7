// SPDX-License-Identifier: MIT
// The job core through its face alone, as a C++ host uses it: what each job decides, the
// order in which the sink hears of a load, a stop from the sink, and the buffer the result
// keeps.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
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
// The record of kGood with its first byte 29, not 28: other bytes at the same address.
const char kOther[] = "S1130000295F245F2212226A000424290008237C29\nS9030000FC\n";
// Two data records and an S6 count record: 04+00+00+02 = 06, FF-06 = F9 (count 2); a count
// of 1 is FA, of 0 FB.
const char kS6[] =
    "S1130000285F245F2212226A000424290008237C2A\n"
    "S1130010285F245F2212226A000424290008237C1A\nS604000002F9\nS9030000FC\n";
// The count record's own checksum is valid (04+00+00+01 = 05, FF-05 = FA), so the refusal this
// file meets comes from the count of 1 against two data records, not from a damaged line.
const char kS6Wrong[] =
    "S1130000285F245F2212226A000424290008237C2A\n"
    "S1130010285F245F2212226A000424290008237C1A\nS604000001FA\nS9030000FC\n";
// The count comes before the records it would count: none lie before it.
const char kS6First[] =
    "S604000002F9\nS1130000285F245F2212226A000424290008237C2A\n"
    "S1130010285F245F2212226A000424290008237C1A\nS9030000FC\n";
// Address 0x0000 written by line 1 and again, with other bytes, by line 3.
const char kRewrite[] =
    "S1130000285F245F2212226A000424290008237C2A\n"
    "S1130010285F245F2212226A000424290008237C1A\n"
    "S1130000295F245F2212226A000424290008237C29\nS9030000FC\n";
const char kNoTermination[] = "S1130000285F245F2212226A000424290008237C2A\n";

// Every note of a file, "LINE: text" (warnings "LINE: warning: text").
std::vector<std::string> Notes(const FileLoad& file) {
    std::vector<std::string> notes;
    for (const LoadNote& note : file.log.notes)
        notes.push_back(std::to_string(note.line) + ": " + (note.warning ? "warning: " : "") + note.text);
    return notes;
}

// Runs whole jobs in a temporary folder. GoogleTest builds a new fixture object for each test, so
// files, the module path and the count of images start afresh, and a test may change them without
// touching the next one.
class JobTest : public ::testing::Test {
protected:
    // Takes the options by value and appends the inputs to its own copy, so one JobOptions can
    // serve several runs without gathering inputs. Bare names are looked up in the temporary
    // folder; a name that starts with '/' and the name "-" go through as they stand. The result is
    // returned after the module object is gone, so what the tests read from it has to stand
    // without that object.
    JobResult Run(std::vector<std::string> names, JobOptions options = {},
                  JobSink* sink = nullptr) {
        for (const std::string& name : names)
            options.inputs.push_back(name[0] == '/' || name == "-" ? name : dir_.File(name));
        // A new image name each job: an image that is there already would be kept.
        if (options.makeImage && options.output.empty())
            options.output = dir_.File("out" + std::to_string(++jobs_) + ".bin");
        // Built anew for each run from modulePath_, so a test that wants another module has to
        // change the path before it calls Run.
        ModuleFile module(modulePath_, "English");
        return RunJob(options, &module, sink);
    }

    testing::TempDir dir_;
    // AModuleThatCannotBeLoadedIsItsOwnError points this at a file that does not exist; the other
    // tests use the path the build defines.
    std::string modulePath_ = TOLVANE_MODULE_PATH;
    // Counts just the runs that are given a generated image name; a run with its own output or
    // without an image leaves it alone. It is raised before use, so the first such image of a test
    // is out1.bin, a name AStopFromTheSinkEndsTheJobWithoutAnImage relies on.
    int jobs_ = 0;
};

// Separates the three ways a job can end badly: a file that fails to load, files that load but
// cannot make an image together, and a request refused before loading. The last kind leaves no
// files in the result and an image outcome of kSkipped, while the first two keep their files and
// report kNotWritten.
TEST_F(JobTest, DecidesEachJob) {
    dir_.Write("good.s19", kGood);
    dir_.Write("bad.s19", kBadChecksum);
    dir_.Write("other.s19", kOther);
    JobOptions later;
    later.overlapLater = true;
    JobOptions window;
    window.request.start = "0x1000";
    window.request.window = true;
    JobOptions badFill;
    badFill.request.fill = "XYZ";
    // Here `loaded` has one entry for each file expected in the result, so an empty list states
    // that no file was reached. Both entries can be true while the status is kNotLoaded, as with
    // two files that disagree about address 0x0000.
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
    // The window row starts at 0x1000 while good.s19 covers only 0x0000 to 0x000F, so the file
    // loads and yet nothing of it falls inside. The fill row fails as a request because XYZ is not
    // a hexadecimal pattern.
    const std::vector<Row> rows = {
        {"one good file", {"good.s19"}, {}, kLoaded, JobError::kNone, {true}, 0, false,
         ImageOutcome::kWritten},
        {"a bad record", {"bad.s19"}, {}, kNotLoaded, JobError::kNone, {false}, 0, false,
         ImageOutcome::kNotWritten},
        {"two files on one address", {"good.s19", "other.s19"}, {}, kNotLoaded, JobError::kNone,
         {true, true}, 1, false, ImageOutcome::kNotWritten},
        {"the later one wins", {"good.s19", "other.s19"}, later, kLoaded, JobError::kNone,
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
        // Stops the row on a different count, since the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(result.files.size(), row.loaded.size());
        for (std::size_t i = 0; i < row.loaded.size(); ++i) EXPECT_EQ(result.files[i].loaded, row.loaded[i]);
        EXPECT_EQ(result.overlaps.size(), row.overlaps);
        EXPECT_EQ(result.emptyWindow, row.emptyWindow);
        EXPECT_EQ(result.image.outcome, row.image);
        if (row.error == JobError::kInput) {
            EXPECT_EQ(result.errorPath, dir_.File("missing.s19"));
        }
        // The error text goes with `error`, not with `status`: a job that fails over a bad record
        // or an overlap ends as kNotLoaded with kNone and an empty text, its reasons being in the
        // files and overlaps.
        EXPECT_EQ(result.errorText.empty(), row.error == JobError::kNone);
    }
}

// "123456789" at 0x0000: the bytes the published check values of the checksums are of.
const char kCheckBytes[] = "S10C000031323334353637383916\nS9030000FC\n";
// Bytes at 0x0000 and 0x20000: an image with a wide gap, across pages no write reached.
const char kGapped[] =
    "S1130000285F245F2212226A000424290008237C2A\n"
    "S21402000000112233445566778899AABBCCDDEEFFF1\nS9030000FC\n";

// Checks the checksum from two sides: first against known values for a gapless run of nine bytes,
// then against zlib over an image file with a gap of 0x1FFF0 bytes. The second part would notice a
// checksum taken over the data records alone.
TEST_F(JobTest, TheChecksumIsOverTheImagesBytes) {
    dir_.Write("check.s19", kCheckBytes);
    struct Row {
        const char* crc;
        uint32_t value;
        unsigned width;
    };
    // The published check values of "123456789".
    for (const Row& row : std::vector<Row>{{"crc32", 0xCBF43926u, 4},
                                           {"crc32-mpeg2", 0x0376E6E7u, 4},
                                           {"crc16-ccitt", 0x29B1u, 2}}) {
        SCOPED_TRACE(row.crc);
        JobOptions options;
        options.crc = row.crc;
        // No image is asked for, so the checksum has to come from the loaded buffer and not from a
        // file written along the way. `width` is in bytes: 4 for the 32-bit sums, 2 for the 16-bit
        // one.
        options.makeImage = false;
        const JobResult result = Run({"check.s19"}, options);
        ASSERT_EQ(result.status, kLoaded);
        EXPECT_EQ(result.crcName, row.crc);
        EXPECT_EQ(result.crcValue, row.value);
        EXPECT_EQ(result.crcWidth, row.width);
        EXPECT_NE(SummaryText(result).find(std::string("CRC (") + row.crc + "): "), std::string::npos);
        EXPECT_NE(JsonReport(result).find("\"crc\""), std::string::npos);
    }
    // Over the image as written, gaps and fill included: zlib's CRC-32 of the image file.
    dir_.Write("gapped.s28", kGapped);
    // An empty fill leaves the gap to the job's default; FF repeats one byte and DEADBEEF a
    // pattern of four. Each changes the bytes between 0x0010 and 0x20000, and the checksum has to
    // follow.
    for (const char* fill : {"", "FF", "DEADBEEF"}) {
        SCOPED_TRACE(fill);
        JobOptions options;
        options.crc = "crc32";
        options.request.fill = fill;
        // The name is the same for each fill, so every pass counts on the job to replace the image
        // of the pass before; a stale file would give zlib other bytes than the job summed.
        options.output = dir_.File("gapped.bin");
        const JobResult result = Run({"gapped.s28"}, options);
        ASSERT_EQ(result.status, kLoaded);
        std::ifstream in(options.output, std::ios::binary);
        const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The image runs from address 0 to the end of the last record: 0x20000 + 16 bytes =
        // 0x20010. Checking this first shows that the gap really is in the file before its CRC is
        // trusted to cover it.
        ASSERT_EQ(image.size(), 0x20010u);
        // The inner call with Z_NULL returns zlib's starting value, which the outer call then
        // carries over the whole image.
        const uLong expected = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(image.data()),
                                     static_cast<uInt>(image.size()));
        EXPECT_EQ(result.crcValue, expected);
    }
    // An unknown name: a usage error before anything loads, no image.
    JobOptions unknown;
    unknown.crc = "crc64";
    const JobResult refused = Run({"check.s19"}, unknown);
    EXPECT_EQ(refused.status, kUsage);
    EXPECT_EQ(refused.error, JobError::kUsage);
    EXPECT_NE(refused.errorText.find("crc64"), std::string::npos);
    EXPECT_TRUE(refused.files.empty());
}

TEST_F(JobTest, AModuleThatCannotBeLoadedIsItsOwnError) {
    dir_.Write("good.s19", kGood);
    // Set before Run, which builds its ModuleFile from this path. The input is a good one, so the
    // missing module is the only thing left to fail, and errorPath has to name the module and not
    // the input.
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
    // The index goes into `heard` and the name into `shown`, so that the expected order of events
    // can be written without the path of the temporary folder. The null return means this sink
    // offers no progress display for the file.
    tolvane::IProgressSink* FileDisplay(std::size_t index, const std::string& name) override {
        Add("file " + std::to_string(index));
        shown.push_back(name);
        return nullptr;
    }
    // One listener serves all files. Problems and notes do not say which file they belong to, so
    // they are told apart by their place between "file N" and "ended N" in `heard`.
    LoadListener* FileListener(std::size_t) override { return this; }
    void OnProblem(const RecordProblem& problem) override {
        Add("problem at line " + std::to_string(problem.line) + ": " + ProblemText(problem));
    }
    // Keeps the text alone, without the line number and the "warning:" that Notes puts in front,
    // so expectations on `heard` and on Notes differ for the same note.
    void OnNote(const LoadNote& note) override { Add("note: " + note.text); }
    void FileEnded(std::size_t index, const FileLoad& file) override {
        Add("ended " + std::to_string(index) + (file.loaded ? ", loaded" : ", not loaded"));
    }

    std::vector<std::string> heard;
    std::vector<std::string> shown;  // the name of each file, as FileDisplay heard it

private:
    void Add(const std::string& line) { heard.push_back(line); }
};

// The broken file comes first to show that its failure does not keep the second from loading. Its
// checksum: the count 13, the address and the data sum to 2D5 hex, and FF-D5 = 2A, where the
// record says 2B. The good record after it adds no event.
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
    // One failed file is enough to fail the job, although the other one loaded.
    EXPECT_EQ(result.status, kNotLoaded);
}

// A host's name for an input (data it holds in memory, say) is the name the file is shown by,
// in the result and to the sink; the others keep their paths.
TEST_F(JobTest, ShowsAnInputByTheNameTheHostGives) {
    dir_.Write("good.s19", kGood);
    dir_.Write("bad.s19", kBadChecksum);
    RecordingSink sink;
    JobOptions options;
    options.makeImage = false;
    // The list is shorter than the inputs on purpose: it is matched by position, so the first file
    // gets the given name and the second, having none, falls back to its path.
    options.shownNames = {"<bytes>"};
    const JobResult result = Run({"bad.s19", "good.s19"}, options, &sink);
    ASSERT_EQ(result.files.size(), 2u);
    EXPECT_EQ(result.files[0].path, "<bytes>");
    EXPECT_EQ(result.files[1].path, dir_.File("good.s19"));
    // The path that was really read stays available beside the shown name, for a host that needs
    // to open the file again.
    EXPECT_EQ(result.readFrom[0], dir_.File("bad.s19"));
    EXPECT_EQ(sink.shown, (std::vector<std::string>{"<bytes>", dir_.File("good.s19")}));
}

// JobOptions::maxErrors caps the bad records each file shows (0: all); each file gets the
// whole cap, and every bad record is counted. The sink hears the ones shown.
TEST_F(JobTest, TheCapOfShownBadRecordsHoldsForEachFile) {
    std::string thirty;
    // Each record sums to C1 (07+00+10+11+22+33+44), so its checksum should be 3E; 3F makes all
    // thirty of them bad.
    for (int i = 0; i < 30; ++i) thirty += "S1070010112233443F\n";
    dir_.Write("thirty.s19", thirty);
    dir_.Write("bad.s19", kBadChecksum);
    struct Row {
        uint64_t maxErrors;
        std::size_t shown;
    };
    // The pairs are a cap and the problems expected for thirty.s19: below, at and above its 30 bad
    // records, with 0 lifting the cap.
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
        // bad.s19 has a single bad record and comes second. With a cap of 1 it would show nothing
        // if the first file had used up a cap shared by the whole job.
        EXPECT_EQ(result.files[1].log.problems.size(), 1u);
        const auto heard =
            std::count_if(sink.heard.begin(), sink.heard.end(), [](const std::string& line) {
                return line.rfind("problem at line", 0) == 0;
            });
        // The sink hears the problems of both files: those shown of the first, plus the one of
        // bad.s19.
        EXPECT_EQ(static_cast<std::size_t>(heard), row.shown + 1);
    }
}

// The rules a user expects of S6 counts, overlaps, rewrites, windows, strict and check.
TEST_F(JobTest, AppliesTheRulesOfCountsOverlapsWindowsAndStrict) {
    dir_.Write("good.s19", kGood);
    dir_.Write("bad.s19", kBadChecksum);
    dir_.Write("other.s19", kOther);
    dir_.Write("s6.s19", kS6);
    dir_.Write("s6wrong.s19", kS6Wrong);
    dir_.Write("s6first.s19", kS6First);
    dir_.Write("rewrite.s19", kRewrite);
    dir_.Write("noterm.s19", kNoTermination);
    JobOptions strict;
    strict.strict = true;
    JobOptions filled;  // a window at 0x1000 that no record reaches, 16 bytes of FF
    filled.request.start = "0x1000";
    filled.request.length = "16";
    filled.request.fill = "FF";
    filled.request.window = true;
    // Copied from `filled` so that the strict rule is the only difference between the two rows
    // that use them.
    JobOptions filledStrict = filled;
    filledStrict.strict = true;
    JobOptions end;  // from 0x8 to 0x18: 16 bytes
    end.request.start = "8";
    end.request.end = "0x18";
    JobOptions endAndLength = end;
    endAndLength.request.length = "16";
    JobOptions endBelowStart = end;
    endBelowStart.request.end = "8";
    JobOptions check;
    check.check = true;
    JobOptions null;
    null.output = "/dev/null";
    // The leading 3 is the line of the S6 record, after two data records.
    const char* const kS6Note =
        "3: warning: S6 record count 2 matches the data records; loaded, though the module "
        "refuses S6 records";
    const char* const kRewriteNote =
        "3: warning: address 0x00000000 is written again (line 1 wrote it first; 16 bytes "
        "written more than once)";
    // Added after the warnings themselves, so under the strict rule a reader sees both what was
    // warned about and that this is why the file failed.
    const char* const kStrictNote = "0: not loaded: its warnings fail it under the strict rule";
    // `different` counts a part of `overlaps`, never more than it. `extent` is half open, so {0,
    // 32} means bytes 0 to 31. Only the first file's notes are compared, so a row whose warning
    // belongs to a later file expects an empty list.
    struct Row {
        const char* what;
        std::vector<std::string> inputs;
        JobOptions options;
        ExitStatus status;
        std::vector<bool> loaded;
        std::vector<std::string> notes;  // of the first file
        std::size_t overlaps;
        std::size_t different;  // of them, overlaps where the bytes differ
        ImageOutcome image;
        Range extent;
    };
    const std::vector<Row> rows = {
        {"an S6 count that matches", {"s6.s19"}, {}, kLoaded, {true}, {kS6Note}, 0, 0,
         ImageOutcome::kWritten, {0, 32}},
        {"an S6 count that matches, strict", {"s6.s19"}, strict, kNotLoaded, {false},
         {"0: File parsing failed"}, 0, 0, ImageOutcome::kNotWritten, {0, 32}},
        {"an S6 count that does not match", {"s6wrong.s19"}, {}, kNotLoaded, {false},
         {"0: File parsing failed"}, 0, 0, ImageOutcome::kNotWritten, {0, 32}},
        {"an S6 count of records that come after it", {"s6first.s19"}, {}, kNotLoaded, {false},
         {"0: File parsing failed"}, 0, 0, ImageOutcome::kNotWritten, {0, 32}},
        {"an S6 count and a bad checksum", {"s6.s19", "bad.s19"}, {}, kNotLoaded, {true, false},
         {kS6Note}, 1, 0, ImageOutcome::kNotWritten, {0, 32}},
        {"the same bytes from two files", {"good.s19", "good.s19"}, {}, kLoaded, {true, true}, {},
         1, 0, ImageOutcome::kWritten, {0, 16}},
        {"other bytes from a second file", {"good.s19", "other.s19"}, {}, kNotLoaded,
         {true, true}, {}, 1, 1, ImageOutcome::kNotWritten, {0, 16}},
        {"other bytes from a third file", {"good.s19", "good.s19", "other.s19"}, {}, kNotLoaded,
         {true, true, true}, {}, 3, 2, ImageOutcome::kNotWritten, {0, 16}},
        {"an address written twice in one file", {"rewrite.s19"}, {}, kLoaded, {true},
         {kRewriteNote}, 0, 0, ImageOutcome::kWritten, {0, 32}},
        {"an address written twice in a second file", {"other.s19", "rewrite.s19"}, {}, kNotLoaded,
         {true, true}, {}, 1, 1, ImageOutcome::kNotWritten, {0, 32}},
        {"an address written twice, strict", {"rewrite.s19"}, strict, kNotLoaded, {false},
         {kRewriteNote, kStrictNote}, 0, 0, ImageOutcome::kNotWritten, {0, 32}},
        {"no termination record", {"noterm.s19"}, {}, kLoaded, {true},
         {"1: warning: the file ends without a termination record (S7, S8 or S9)"}, 0, 0,
         ImageOutcome::kWritten, {0, 16}},
        {"no termination record, strict", {"noterm.s19"}, strict, kNotLoaded, {false},
         {"1: warning: the file ends without a termination record (S7, S8 or S9)", kStrictNote},
         0, 0, ImageOutcome::kNotWritten, {0, 16}},
        {"a window without data, filled", {"good.s19"}, filled, kLoaded, {true}, {}, 0, 0,
         ImageOutcome::kWritten, {0, 16}},
        {"a window without data, filled, strict", {"good.s19"}, filledStrict, kNotLoaded, {true},
         {}, 0, 0, ImageOutcome::kNotWritten, {0, 16}},
        {"a window up to an end address", {"s6.s19"}, end, kLoaded, {true}, {kS6Note}, 0, 0,
         ImageOutcome::kWritten, {0, 16}},
        {"check: two files on one address", {"good.s19", "other.s19"}, check, kLoaded,
         {true, true}, {}, 0, 0, ImageOutcome::kSkipped, {0, 16}},
        {"check: a bad file among good ones", {"good.s19", "bad.s19", "good.s19"}, check,
         kNotLoaded, {true, false, true}, {}, 0, 0, ImageOutcome::kSkipped, {0, 32}},
        {"an image sent to /dev/null", {"good.s19"}, null, kLoaded, {true}, {}, 0, 0,
         ImageOutcome::kSkipped, {0, 16}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const JobResult result = Run(row.inputs, row.options);
        EXPECT_EQ(result.status, row.status);
        // Every row is a job that ran to its verdict. One refused as a request or a usage error
        // would have no first file, and reading its notes below would be out of range.
        ASSERT_EQ(result.error, JobError::kNone) << result.errorText;
        ASSERT_EQ(result.files.size(), row.loaded.size());
        for (std::size_t i = 0; i < row.loaded.size(); ++i) EXPECT_EQ(result.files[i].loaded, row.loaded[i]) << i;
        std::vector<std::string> notes = Notes(result.files[0]);
        EXPECT_EQ(notes, row.notes);
        EXPECT_EQ(result.overlaps.size(), row.overlaps);
        std::size_t different = 0;
        // Overlap::Equal splits the harmless overlaps from those that fail a job: each unequal one
        // adds 1.
        for (const Overlap& overlap : result.overlaps) different += overlap.Equal() ? 0 : 1;
        EXPECT_EQ(different, row.different);
        EXPECT_EQ(result.image.outcome, row.image);
        // With a window the extent is counted from the window's start, not in file addresses: from
        // 0x8 to 0x18 gives {0, 16}, and so does the 16-byte window at 0x1000.
        EXPECT_EQ(result.extent.start, row.extent.start);
        EXPECT_EQ(result.extent.end, row.extent.end);
    }
    // The filled window's image is the pattern, and a warning says so.
    const JobResult fill = Run({"good.s19"}, filled);
    // The two flags part the cases of a window no record reaches: with a fill the job makes an
    // image of the pattern and sets filledWindow; without one it sets emptyWindow and fails, as
    // the window row of DecidesEachJob shows.
    EXPECT_TRUE(fill.filledWindow);
    EXPECT_FALSE(fill.emptyWindow);
    std::vector<uint8_t> bytes(16);
    // Position 0 is the first byte of the window, address 0x1000 in the file's terms.
    ReadImage(fill, 0, bytes.data(), bytes.size());
    EXPECT_EQ(bytes, std::vector<uint8_t>(16, 0xFF));
    ASSERT_EQ(JobWarnings(fill).size(), 1u);
    EXPECT_EQ(JobWarnings(fill)[0], "no data byte of " + dir_.File("good.s19") +
                                        " lies inside the window; the image holds the fill "
                                        "pattern alone");
    // Equal bytes: the overlap is named as such.
    const JobResult same = Run({"good.s19", "good.s19"});
    ASSERT_EQ(same.overlaps.size(), 1u);
    EXPECT_EQ(OverlapText(same.overlaps[0], same.files, same.AddressShift()),
              dir_.File("good.s19") + " and " + dir_.File("good.s19") +
                  " both write the same 16 bytes from address 0x00000000");
}

TEST_F(JobTest, RefusesAnEndThatCannotBe) {
    dir_.Write("good.s19", kGood);
    JobOptions both;
    both.request.length = "16";
    both.request.end = "0x20";
    // Start and end are equal here, the closest case that has to be refused: the end is exclusive,
    // so the window would hold no byte.
    JobOptions below;
    below.request.start = "0x20";
    below.request.end = "0x20";
    for (const JobOptions& options : {both, below}) {
        const JobResult result = Run({"good.s19"}, options);
        EXPECT_EQ(result.status, kUsage);
        EXPECT_EQ(result.error, JobError::kRequest);
    }
    EXPECT_EQ(Run({"good.s19"}, both).errorText,
              "--end and --length both say where the window ends: give one of them");
    EXPECT_EQ(Run({"good.s19"}, below).errorText, "--end 0x20 lies at or below --start 0x20");
}

TEST_F(JobTest, TheSinkHearsAnAcceptedCountInsteadOfItsRefusal) {
    dir_.Write("s6.s19", kS6);
    dir_.Write("s6wrong.s19", kS6Wrong);
    RecordingSink sink;
    JobOptions options;
    options.makeImage = false;
    Run({"s6.s19", "s6wrong.s19"}, options, &sink);
    EXPECT_EQ(sink.heard,
              (std::vector<std::string>{
                  "starting", "file 0",
                  "note: S6 record count 2 matches the data records; loaded, though the module "
                  "refuses S6 records",
                  "ended 0, loaded", "file 1",
                  "problem at line 3: S6 record counts (24-bit) are not accepted; every data record "
                  "was loaded; write the file without a count record (srec_cat "
                  "-disable=data-count) or with S5",
                  "note: File parsing failed", "ended 1, not loaded"}));
}

// A FIFO is read whole first, as standard input is, and loads like the file it carries.
TEST_F(JobTest, ReadsAFifoWholeFirst) {
    const std::string fifo = dir_.File("pipe.s19");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing waits until a reader opens it, so this needs a thread of its own,
    // started before Run. The temporary stream closes at the end of the statement, which gives the
    // job its end of input.
    std::thread writer([&] { std::ofstream(fifo) << kGood; });
    JobOptions options;
    options.makeImage = false;
    const JobResult result = Run({fifo}, options);
    // Returns only once the job has opened the FIFO; a job that gave up before doing so would
    // leave the writer waiting here.
    writer.join();
    EXPECT_EQ(result.status, kLoaded) << result.errorText;
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_TRUE(result.files[0].loaded);
    EXPECT_EQ(result.writtenBytes, 16u);
}

// A file that cannot be opened yields an empty string and no failure. Two missing files would
// therefore compare equal, so a caller has to make sure that one side is there and holds bytes, as
// TheTextOfAFinishedJobIsTheJobsOwn does with ASSERT_FALSE on the expected text.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// srec_cat writes an S6 count beyond 65,535 records: such a file loads, and its image is
// objcopy's.
TEST_F(JobTest, LoadsAnSrecCatFileOfSeventyThousandRecords) {
    if (std::system("command -v srec_cat >/dev/null && command -v objcopy >/dev/null") != 0)
        GTEST_SKIP() << "srec_cat or objcopy is missing";
    const std::string srec = dir_.File("big.srec"), oracle = dir_.File("objcopy.bin");
    // 1,120,000 bytes at 16 a record make 70,000 records, past the 65,535 that a 16-bit count can
    // hold. The pattern of 7 bytes does not divide 16, so neighbouring records hold different
    // bytes and one put in the wrong place would show in the comparison.
    const std::string make = "srec_cat -generate 0 1120000 -repeat-data 0x11 0x22 0x33 0x44 0x55 "
                             "0x66 0x77 -o '" + srec + "' -motorola -obs=16 && objcopy -I srec -O "
                             "binary '" + srec + "' '" + oracle + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string text = ReadWhole(srec);
    // 70,000 is 011170 in hex, after the S6 and its length 04. The last 7 searched for is the
    // first digit of the checksum: 04+01+11+70 = 86, FF-86 = 79.
    ASSERT_NE(text.find("\nS6040111707"), std::string::npos) << "an S6 count of 70,000";
    JobOptions options;
    options.output = dir_.File("big.bin");
    const JobResult result = Run({"big.srec"}, options);
    ASSERT_EQ(result.status, kLoaded);
    const std::vector<std::string> notes = Notes(result.files[0]);
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        "70002: warning: S6 record count 70000 matches the data records; loaded, "
                        "though the module refuses S6 records"),
              notes.end());
    const std::string image = ReadWhole(options.output);
    EXPECT_EQ(image.size(), 1120000u);
    // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two images of
    // over a megabyte.
    EXPECT_TRUE(image == ReadWhole(oracle)) << "the image is objcopy's";
    JobOptions strict = options;
    strict.strict = true;
    EXPECT_EQ(Run({"big.srec"}, strict).status, kNotLoaded);
}

// Stops the job at the first progress report of a load.
class StoppingSink final : public JobSink, public tolvane::IProgressSink {
public:
    // Hands itself out as the display of each file, so the progress calls of the load reach
    // OnProgress below; `files` counts how many loads got this far.
    tolvane::IProgressSink* FileDisplay(std::size_t, const std::string&) override {
        ++files;
        return this;
    }
    // Gives out the address of the flag, not its value, so a change made in OnProgress can be seen
    // without another call. The sink therefore has to outlive the load that holds the pointer.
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
    // The second input has no entry at all: the result lists the files a load was begun for, not
    // the inputs given.
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_FALSE(result.files[0].loaded) << "its writes were refused";
    EXPECT_EQ(result.image.outcome, ImageOutcome::kNotWritten);
    // Run was given no output, so it chose out1.bin, the first generated name of this fixture. A
    // file under that name would mean the stop came too late.
    EXPECT_FALSE(std::ifstream(dir_.File("out1.bin")).good());
}

TEST_F(JobTest, TheResultKeepsTheBufferForReadsAndSaves) {
    dir_.Write("good.s19", kGood);
    JobOptions options;
    options.makeImage = false;
    // Declared outside the block below, so that the first result is destroyed before the reads and
    // the save that follow.
    JobResult copy;
    {
        const JobResult result = Run({"good.s19"}, options);
        ASSERT_EQ(result.status, kLoaded);
        copy = result;  // the buffer is shared, and outlives the first copy
    }
    EXPECT_EQ(copy.extent.start, 0u);
    EXPECT_EQ(copy.extent.end, 16u);
    // With a single file and no byte written twice, the sum over the buffer and the sum kept for
    // the file cover the same 16 bytes.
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

// A header, data at 0x0100 and 0x0120 (a gap between) and an entry address.
const char kWithHeader[] =
    "S00600004844521B\n"
    "S1130100285F245F2212226A000424290008237C29\n"
    "S1070120112233442D\n"
    "S9030100FB\n";

// After a load, a host writes the text the job writes for the same options, byte for byte.
TEST_F(JobTest, TheTextOfAFinishedJobIsTheJobsOwn) {
    dir_.Write("header.s19", kWithHeader);
    dir_.Write("gapped.s28", kGapped);
    // Each row is turned into a job that writes its text and into a TextOptions for the host's
    // calls; both need the same settings or the comparison means nothing.
    struct Row {
        const char* what;
        const char* input;
        ImageFormat format;
        const char* fill;
        unsigned recordBytes;
        const char* header;  // null: the file's own
        unsigned addressBytes;
    };
    // The gapped input reaches 0x20010, past what the 16-bit offsets of Intel HEX address by
    // themselves. The 250 bytes a record fit an S-record of any address width: with 4 address
    // bytes and the checksum they make 255, the most its length byte can say.
    const std::vector<Row> rows = {
        {"ihex", "header.s19", ImageFormat::kIntelHex, "", 16, nullptr, 0},
        {"ihex, 5 bytes a record, a fill", "header.s19", ImageFormat::kIntelHex, "FF", 5, nullptr, 0},
        {"ihex above 64 KiB", "gapped.s28", ImageFormat::kIntelHex, "", 32, nullptr, 0},
        {"srec", "header.s19", ImageFormat::kSrec, "", 16, nullptr, 0},
        {"srec, another header, S3", "header.s19", ImageFormat::kSrec, "", 7, "boot", 4},
        {"srec of a gapped image, filled", "gapped.s28", ImageFormat::kSrec, "A5", 250, nullptr, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        JobOptions options;
        options.format = row.format;
        options.request.fill = row.fill;
        options.recordBytes = row.recordBytes;
        // The flag tells "no header given" from a given one, which may be empty; the empty string
        // set on the next line for a null header is ignored, and the header of the input file is
        // used.
        options.haveHeader = row.header != nullptr;
        options.header = row.header != nullptr ? row.header : "";
        options.addressBytes = row.addressBytes;
        options.output = dir_.File("job.txt");
        const JobResult result = Run({row.input}, options);
        ASSERT_EQ(result.status, kLoaded);
        const std::string expected = ReadWhole(options.output);
        ASSERT_FALSE(expected.empty());
        // The fill is not among the text options: it reaches the text through the finished result,
        // which was made with it.
        TextOptions text;
        text.recordBytes = row.recordBytes;
        text.haveHeader = options.haveHeader;
        text.header = options.header;
        text.addressBytes = row.addressBytes;
        std::string made, error;
        ASSERT_TRUE(ImageText(result, row.format, text, &made, &error)) << error;
        EXPECT_EQ(made, expected);
        ASSERT_TRUE(SaveImageAs(result, row.format, text, dir_.File("host.txt"), false, &error)) << error;
        EXPECT_EQ(ReadWhole(dir_.File("host.txt")), expected);
    }
    // By the name's extension, as the job names its formats: .s19 also fixes the address bytes.
    JobOptions plain;
    // Loaded once, without an image and without a format, then saved under each name below. This
    // shows that the format is chosen at the save and need not be known at the load.
    plain.makeImage = false;
    const JobResult loaded = Run({"header.s19"}, plain);
    ASSERT_EQ(loaded.status, kLoaded);
    for (const char* name : {"image.hex", "image.s37", "image.s19", "image.srec", "image.bin", "image.img"}) {
        SCOPED_TRACE(name);
        JobOptions options;
        options.output = dir_.File(std::string("job-") + name);
        const JobResult job = Run({"header.s19"}, options);
        ASSERT_EQ(job.status, kLoaded);
        std::string error;
        // The default TextOptions stand against the defaults of JobOptions, so the two sets of
        // defaults have to stay in step, or the files written by job and host would differ.
        ASSERT_TRUE(SaveImageAs(loaded, ImageFormat::kAuto, {}, dir_.File(name), false, &error)) << error;
        EXPECT_EQ(ReadWhole(dir_.File(name)), ReadWhole(options.output));
    }
    // Options that cannot be, and addresses that a format cannot hold: refused, no file made.
    struct Refused {
        const char* what;
        ImageFormat format;
        TextOptions text;
        const char* reason;
    };
    // Each is one step past a limit. The length byte of an S-record covers address, data and
    // checksum, 255 at most: with 2 address bytes that leaves 255-2-1 = 252, so a header of 253
    // characters and S1 records of 253 bytes are refused.
    TextOptions none, fiveAddressBytes, longRecords, longHeader, tooFewAddressBytes;
    none.recordBytes = 0;
    fiveAddressBytes.addressBytes = 5;
    longRecords.recordBytes = 256;
    longHeader.haveHeader = true;
    longHeader.header = std::string(253, 'h');
    tooFewAddressBytes.addressBytes = 2;
    tooFewAddressBytes.recordBytes = 253;
    for (const Refused& row : std::vector<Refused>{
             {"no bytes a record", ImageFormat::kIntelHex, none, "1 to 255"},
             {"256 bytes a record", ImageFormat::kSrec, longRecords, "1 to 255"},
             {"5 address bytes", ImageFormat::kSrec, fiveAddressBytes, "2, 3 or 4"},
             {"a header longer than an S0 holds", ImageFormat::kSrec, longHeader, "252 bytes"},
             {"records longer than an S1 holds", ImageFormat::kSrec, tooFewAddressBytes,
              "holds 1 to 252 data bytes, not 253"},
             {"binary is no text", ImageFormat::kBinary, {}, "Intel HEX or S-record"}}) {
        SCOPED_TRACE(row.what);
        // Filled beforehand to show that a refusal leaves the caller's string as it was, rather
        // than emptied or half written.
        std::string made = "before", error;
        EXPECT_FALSE(ImageText(loaded, row.format, row.text, &made, &error));
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
        EXPECT_EQ(made, "before");
        // Binary is refused as text only; SaveImageAs does write it, so the file half of the check
        // does not apply.
        if (row.format == ImageFormat::kBinary) continue;
        // Starts with the opposite of the expected value, so that the call has to set it. The
        // missing folder further down starts with true for the same reason.
        bool unfit = false;
        EXPECT_FALSE(SaveImageAs(loaded, row.format, row.text, dir_.File("refused.txt"), false, &error, &unfit));
        EXPECT_TRUE(unfit);
        EXPECT_FALSE(std::ifstream(dir_.File("refused.txt")).good());
    }
    // A folder that is not there: the file fails, not the format.
    {
        std::string error;
        bool unfit = true;
        EXPECT_FALSE(SaveImageAs(loaded, ImageFormat::kSrec, {}, dir_.File("none/image.srec"), false, &error, &unfit));
        EXPECT_FALSE(unfit);
        EXPECT_NE(error.find("none"), std::string::npos) << error;
    }
}

// A checksum stored after the load makes the image the job makes with --crc-at, in each
// format; the job's refusals hold, and leave the result as it was.
TEST_F(JobTest, AChecksumStoredAfterTheLoadIsTheJobs) {
    dir_.Write("header.s19", kWithHeader);
    // `at` and `address` are the same place, once as the option's text and once as the number
    // StoreChecksum takes, and must be changed together.
    struct Row {
        const char* crc;
        const char* at;
        uint64_t address;
        bool big;
        const char* fill;
    };
    // The data covers 0x100 to 0x10F and 0x120 to 0x123. The places chosen are past the end with a
    // gap before (0x130), inside the gap (0x110), directly behind the last byte (0x124) and far
    // beyond it (0x200), in both byte orders and with and without a fill.
    for (const Row& row : std::vector<Row>{{"crc32", "0x130", 0x130, false, ""},
                                           {"crc32-mpeg2", "0x110", 0x110, true, ""},
                                           {"crc16-ccitt", "0x124", 0x124, false, "FF"},
                                           {"crc32", "0x200", 0x200, true, "00"}}) {
        SCOPED_TRACE(std::string(row.crc) + " at " + row.at);
        for (ImageFormat format : {ImageFormat::kBinary, ImageFormat::kIntelHex, ImageFormat::kSrec}) {
            JobOptions options;
            options.crc = row.crc;
            options.crcAt = row.at;
            options.crcBigEndian = row.big;
            options.request.fill = row.fill;
            options.format = format;
            options.output = dir_.File("job.img");
            const JobResult job = Run({"header.s19"}, options);
            ASSERT_EQ(job.status, kLoaded) << job.crcError;
            JobOptions plain;
            plain.makeImage = false;
            // The checksum covers the gaps too, so the load has to know the same fill as the job,
            // or the two values would differ.
            plain.request.fill = row.fill;
            JobResult result = Run({"header.s19"}, plain);
            std::string error;
            ASSERT_EQ(StoreChecksum(&result, row.crc, row.address, row.big, &error), ChecksumStore::kStored)
                << error;
            EXPECT_EQ(result.crcValue, job.crcValue);
            // A checksum at 0x130 lies past the data's end at 0x124, so where the image ends is
            // compared as well as the value.
            EXPECT_EQ(result.extent.end, job.extent.end);
            // Stored again at the same address: the same bytes.
            ASSERT_EQ(StoreChecksum(&result, row.crc, row.address, row.big, &error), ChecksumStore::kStored);
            ASSERT_TRUE(SaveImageAs(result, format, {}, dir_.File("host.img"), false, &error)) << error;
            EXPECT_EQ(ReadWhole(dir_.File("host.img")), ReadWhole(options.output));
            uint32_t value = 0;
            unsigned width = 0;
            // Asks the job for the checksum without storing it. Its value is over an image without
            // the stored bytes and cannot match `value`, so only the width is compared.
            JobOptions whole = options;
            whole.crcAt.clear();
            whole.format = ImageFormat::kBinary;
            ASSERT_TRUE(ImageChecksum(result, row.crc, &value, &width));
            // Writes to the same job.img as the first job, in binary, so it has to come after the
            // comparison of that file with host.img.
            const JobResult over = Run({"header.s19"}, whole);
            EXPECT_EQ(width, over.crcWidth);
            // Over the image that now holds the checksum: zlib's CRC-32 of the binary image.
            if (std::string(row.crc) == "crc32") {
                const std::string image = ReadWhole(dir_.File("host.img"));
                // Only the binary file holds the image's bytes as they are; in the other two
                // formats zlib would sum the text.
                if (format == ImageFormat::kBinary) {
                    EXPECT_EQ(value, crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(image.data()),
                                           static_cast<uInt>(image.size())));
                }
            }
        }
    }
    struct Refusal {
        const char* name;
        uint64_t address;
        const char* reason;
    };
    // The buffer ends at 0x130, which puts the fit to the test: 0x12E + 4 = 0x132 and 0x12F + 2 =
    // 0x131 both pass it. At 0x11E the four bytes would reach 0x121 and meet the data at 0x120,
    // the address the reason names. The unknown name is tried at 0x128, where a checksum would
    // fit.
    JobOptions small;
    small.makeImage = false;
    small.request.size = "0x130";
    for (const Refusal& row : std::vector<Refusal>{
             {"crc32", 0xF0, "0x000000F0 lies below the image's first address 0x00000100"},
             {"crc32", 0x11E, "data records write the checksum's bytes (0x00000120)"},
             {"crc32", 0x12E, "the checksum's 4 bytes do not fit in the buffer"},
             {"crc16-ccitt", 0x12F, "the checksum's 2 bytes do not fit in the buffer"},
             {"crc64", 0x128, "unknown checksum 'crc64'"}}) {
        SCOPED_TRACE(row.reason);
        // Loaded afresh for each row, so that one refusal cannot hide what another did to the
        // result.
        JobResult result = Run({"header.s19"}, small);
        ASSERT_EQ(result.status, kLoaded);
        const Range extent = result.extent;
        std::string error;
        EXPECT_EQ(StoreChecksum(&result, row.name, row.address, false, &error), ChecksumStore::kRefused);
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
        EXPECT_FALSE(result.crcStored);
        EXPECT_EQ(result.extent.end, extent.end);
    }
    // One checksum an image: a second address is refused, the first stays what text holds.
    JobResult twice = Run({"header.s19"}, small);
    std::string error;
    ASSERT_EQ(StoreChecksum(&twice, "crc32", 0x124, false, &error), ChecksumStore::kStored);
    // 0x128 is free, directly behind the first checksum and within the buffer, so the refusal can
    // only come from the one already stored.
    EXPECT_EQ(StoreChecksum(&twice, "crc32", 0x128, false, &error), ChecksumStore::kRefused);
    EXPECT_NE(error.find("a checksum is stored already (crc32, at 0x00000124)"), std::string::npos) << error;
    // The same address does not help when the name differs; just the identical request may be
    // repeated, as the loop above does.
    EXPECT_EQ(StoreChecksum(&twice, "crc16-ccitt", 0x124, false, &error), ChecksumStore::kRefused);
    EXPECT_EQ(twice.crcAddress, 0x124u);
    EXPECT_EQ(twice.crcWidth, 4u);
    uint32_t value = 0;
    unsigned width = 0;
    EXPECT_FALSE(ImageChecksum(twice, "crc64", &value, &width));
}

// A read-back compared after the load, from a file or from memory, gives the job's verdict.
TEST_F(JobTest, AReadBackComparedAfterTheLoadIsTheJobs) {
    dir_.Write("header.s19", kWithHeader);
    JobOptions plain;
    plain.makeImage = false;
    const JobResult loaded = Run({"header.s19"}, plain);
    ASSERT_EQ(loaded.status, kLoaded);
    // 0x24 bytes are the whole extent, 0x100 to 0x123, including the gap from 0x110 to 0x11F that
    // no record writes.
    std::string image(0x24, '\0');
    ReadImage(loaded, 0x100, reinterpret_cast<uint8_t*>(&image[0]), image.size());
    std::string changed = image;
    // Positions 3 and 4 touch and make one run of two bytes; 0x21 is address 0x121 in the second
    // record and makes a run of its own. That gives the 2 ranges and 3 bytes of its row.
    changed[3] ^= 0x01;
    changed[4] ^= 0x10;
    changed[0x21] = '\x77';
    std::string gapDiffers = image;
    gapDiffers[0x18] = '\x55';  // a byte no record writes: not compared without a fill
    struct Row {
        const char* what;
        std::string dump;
        const char* dumpAt;
        const char* fill;
        uint64_t ranges;
        uint64_t bytes;
        bool firstMissing;
    };
    // Without a fill only written bytes are compared, so an empty dump misses 16 + 4 = 0x14 bytes
    // in 2 ranges, the gap left out. A dump cut to 0x22 bytes misses 0x122 and 0x123. With no
    // address given, the dump is taken to start at the image's first address; the byte at 0xFF of
    // the early dump lies outside the image and is passed over.
    const std::vector<Row> rows = {
        {"the same", image, "", "", 0, 0, false},
        {"three bytes in two runs", changed, "", "", 2, 3, false},
        {"a gap byte, no fill", gapDiffers, "", "", 0, 0, false},
        {"a gap byte, with a fill", gapDiffers, "", "00", 1, 1, false},
        {"too short", image.substr(0, 0x22), "", "", 1, 2, true},
        {"empty", std::string(), "", "", 2, 0x14, true},
        {"starts one byte early", "\x01" + image, "0xFF", "", 0, 0, false},
        {"starts one byte late", image.substr(1), "0x101", "", 1, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        dir_.Write("dump.bin", row.dump);
        JobOptions options;
        options.verify = dir_.File("dump.bin");
        options.dumpAt = row.dumpAt;
        options.request.fill = row.fill;
        const JobResult job = Run({"header.s19"}, options);
        ASSERT_TRUE(job.verifyAsked) << job.errorText;
        EXPECT_EQ(job.verifyRanges, row.ranges);
        EXPECT_EQ(job.verifyBytes, row.bytes);
        JobOptions again;
        again.makeImage = false;
        // The fill decides whether gap bytes are compared, and the verify calls take it from the
        // result, so it has to match the job's.
        again.request.fill = row.fill;
        const JobResult result = Run({"header.s19"}, again);
        uint64_t dumpAt = 0;
        if (*row.dumpAt != '\0') dumpAt = std::stoull(row.dumpAt, nullptr, 16);
        // A null pointer, not a zero, stands for "no address given": zero would be a real place
        // for the dump to start.
        const uint64_t* at = *row.dumpAt != '\0' ? &dumpAt : nullptr;
        VerifyReport fromFile, fromMemory;
        std::string error;
        // 20 is how many runs to keep. No row has more than 2, so the cap plays no part here; it
        // is tried on its own further down.
        ASSERT_TRUE(VerifyImage(result, options.verify, at, 20, &fromFile, &error)) << error;
        VerifyImageBytes(result, reinterpret_cast<const uint8_t*>(row.dump.data()), row.dump.size(), at, 20,
                         &fromMemory);
        for (const VerifyReport* report : {&fromFile, &fromMemory}) {
            EXPECT_EQ(report->ranges, job.verifyRanges);
            EXPECT_EQ(report->bytes, job.verifyBytes);
            EXPECT_EQ(report->compared, job.verifyCompared);
            // The counts must agree before the loop reads both lists by the same index.
            ASSERT_EQ(report->shown.size(), job.verifyShown.size());
            for (std::size_t i = 0; i < report->shown.size(); ++i) {
                EXPECT_EQ(report->shown[i].start, job.verifyShown[i].start);
                EXPECT_EQ(report->shown[i].end, job.verifyShown[i].end);
                EXPECT_EQ(report->shown[i].file, job.verifyShown[i].file);
                EXPECT_EQ(report->shown[i].device, job.verifyShown[i].device);
                EXPECT_EQ(report->shown[i].missing, job.verifyShown[i].missing);
            }
            // A dump that matches leaves `shown` empty, and front() of an empty list is undefined;
            // for those rows firstMissing is not looked at.
            if (row.ranges != 0) {
                EXPECT_EQ(report->shown.front().missing, row.firstMissing);
            }
        }
    }
    // The runs kept are capped; all are counted.
    std::string everyOther = image;
    // Flipping every bit always changes a byte, and the untouched byte between two changed ones
    // keeps them apart: 8 runs of one byte, at 0x100, 0x102 and so on up to 0x10E.
    for (std::size_t i = 0; i < 0x10; i += 2) everyOther[i] ^= 0xFF;
    VerifyReport capped;
    VerifyImageBytes(loaded, reinterpret_cast<const uint8_t*>(everyOther.data()), everyOther.size(), nullptr, 3,
                     &capped);
    EXPECT_EQ(capped.ranges, 8u);
    EXPECT_EQ(capped.shown.size(), 3u);
    // The runs kept are the first ones in address order, so the second starts at 0x102.
    EXPECT_EQ(capped.shown[1].start, 0x102u);
    // A dump that cannot be read.
    VerifyReport report;
    std::string error;
    // An unreadable dump makes the call fail with an error that names the file, where a short or
    // empty one succeeds and reports its bytes as missing.
    EXPECT_FALSE(VerifyImage(loaded, dir_.File("no-such-dump.bin"), nullptr, 20, &report, &error));
    EXPECT_NE(error.find("no-such-dump.bin"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::host
