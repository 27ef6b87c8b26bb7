// SPDX-License-Identifier: MIT
// The error lines of a load through the real module: each refused record on the line it lies
// on, with what is wrong with it, and the notes about the whole file. The module reports a
// record's messages before the progress report that gives the record's offset; these cases
// hold the host to that order. Lines and checksums are counted by hand.
#include "loading/load_watcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/input_check.h"
#include "support/loaded_module.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace tolvane::host {
namespace {

using tolvane::testing::LoadedModule;
using tolvane::testing::RecordingHost;
using tolvane::testing::TempDir;

struct Problem {
    uint64_t line;
    std::string text;
    std::string record;
};

struct Note {
    uint64_t line;
    std::string text;
    bool warning;
};

bool operator==(const Problem& a, const Problem& b) {
    return a.line == b.line && a.text == b.text && a.record == b.record;
}
bool operator==(const Note& a, const Note& b) {
    return a.line == b.line && a.text == b.text && a.warning == b.warning;
}
std::ostream& operator<<(std::ostream& out, const Problem& p) {
    return out << p.line << ": " << p.text << " [" << p.record << "]";
}
std::ostream& operator<<(std::ostream& out, const Note& n) {
    return out << n.line << ": " << (n.warning ? "warning: " : "") << n.text;
}

// Keeps what the watcher hands on, to compare it with the log it keeps.
struct Listener : LoadListener {
    std::vector<Problem> problems;
    std::vector<Note> notes;
    void OnProblem(const RecordProblem& p) override {
        problems.push_back({p.line, ProblemText(p), p.record});
    }
    void OnNote(const LoadNote& n) override { notes.push_back({n.line, n.text, n.warning}); }
};

const char kInvalid[] = "Invalid S-record";
const char kFormat[] = "S-record file format error";
const char kFailed[] = "File parsing failed";
const char kNoValid[] = "No valid record found";
const char kNoTermination[] = "the file ends without a termination record (S7, S8 or S9)";
const char kS6[] =
    "S6 record counts (24-bit) are not accepted; every data record was loaded; write the file "
    "without a count record (srec_cat -disable=data-count) or with S5";

std::string Repeat(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

struct Row {
    const char* name;
    std::string file;
    std::vector<Problem> problems;
    std::vector<Note> notes;
    uint64_t badRecords;
    bool fill = false;
    int refuseWrite = 0;
};

// Records used below, with their checksums: 07+00+10+11+22+33+44 = C1, FF-C1 = 3E;
// 05+00+20+55+66 = E0, FF-E0 = 1F; S5 count 5: 03+05 = 08, FF-08 = F7; S6 count 2:
// 04+02 = 06, FF-06 = F9.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"checksum on line 3",
         "S00600004844521B\nS1070010112233443E\nS105002055661E\nS9030000FC\n",
         {{3, std::string(kInvalid) + ": checksum 1E, should be 1F", "S105002055661E"}},
         {{0, kFailed, false}},
         1},
        {"two refused records in a CR LF file",
         "S1070010112233443E\r\nS4030000FC\r\nS105002055661F\r\nS1070010112233443F\r\nS9030000FC\r\n",
         {{2, std::string(kInvalid) + ": record type S4 is not accepted", "S4030000FC"},
          {4, std::string(kInvalid) + ": checksum 3F, should be 3E", "S1070010112233443F"}},
         {{0, kFailed, false}},
         2},
        {"lower case",
         "s1070010112233443e\ns105002055661e\ns9030000fc\n",
         {{2, std::string(kInvalid) + ": checksum 1E, should be 1F", "s105002055661e"}},
         {{0, kFailed, false}},
         1},
        {"a bad digit stops the module without a word",
         "S1070010112233443E\nS1070010112G33443E\nS9030000FC\n",
         {{2,
           "'G' in the data where a hexadecimal digit should be (character 12); the rest of the "
           "file is not read",
           "S1070010112G33443E"}},
         {{0, kFailed, false}},
         1},
        {"a byte count past the end of the file",
         "S1070010112233443E\nS1130000000102",
         {{2, std::string(kFormat) + ": byte count 13 needs 42 characters, 14 are left in the file",
           "S1130000000102"}},
         {{0, kFailed, false}},
         1},
        {"a byte count with no room for the address",
         "S10200FD\nS1070010112233443E\n",
         {{1,
           std::string(kFormat) + ": byte count 02 leaves no room for the 2-byte address and the "
                                  "checksum; the rest of the file is not read",
           "S10200FD"}},
         {{0, kNoValid, false}, {0, kFailed, false}},
         1},
        {"a count that does not match",
         "S00600004844521B\nS1070010112233443E\nS5030005F7\nS9030000FC\n",
         {},
         {{3,
           "The number of data records read does not match the count stated in the file: the "
           "file states 5 data records, 1 were read",
           false},
          {0, kFailed, false}},
         0},
        {"an S6 count alone",
         "S1070010112233443E\nS105002055661F\nS604000002F9\nS9030000FC\n",
         {{3, kS6, "S604000002F9"}},
         {{0, kFailed, false}},
         1},
        {"an S6 count and a checksum after it",
         "S1070010112233443E\nS604000002F9\nS105002055661E\nS9030000FC\n",
         {{2, std::string(kInvalid) + ": record type S6 is not accepted", "S604000002F9"},
          {3, std::string(kInvalid) + ": checksum 1E, should be 1F", "S105002055661E"}},
         {{0, kFailed, false}},
         2},
        {"a checksum and then an S6 count",
         "S1070010112233443F\nS105002055661F\nS604000002F9\nS9030000FC\n",
         {{1, std::string(kInvalid) + ": checksum 3F, should be 3E", "S1070010112233443F"},
          {3, std::string(kInvalid) + ": record type S6 is not accepted", "S604000002F9"}},
         {{0, kFailed, false}},
         2},
        {"no termination record", "S1070010112233443E\nS105002055661F\n", {},
         {{2, kNoTermination, true}}, 0},
        {"no termination record after a refused last record",
         "S1070010112233443E\nS105002055661E\n",
         {{2, std::string(kInvalid) + ": checksum 1E, should be 1F", "S105002055661E"}},
         {{2, kNoTermination, true}, {0, kFailed, false}},
         1},
        // srec_cat warns on the line of the record after the termination record.
        {"a termination record before the last record",
         "S00600004844521B\nS1070010112233443E\nS9030000FC\nS105002055661F\nS105002055661F\n",
         {},
         {{4, "the termination record is not the last one: S9 at line 3, 2 records after it", true}},
         0},
        {"the last of two termination records, before a blank line and a record",
         "S1070010112233443E\r\nS70500000000FA\r\nS105002055661F\r\nS804000000FB\r\n\r\n"
         "S105002055661F\r\n",
         {},
         {{6, "the termination record is not the last one: S8 at line 4, 1 record after it", true}},
         0},
        {"a termination record before the last record, which is refused",
         "S1070010112233443E\nS9030000FC\nS105002055661E\n",
         {{3, std::string(kInvalid) + ": checksum 1E, should be 1F", "S105002055661E"}},
         {{3, "the termination record is not the last one: S9 at line 2, 1 record after it", true},
          {0, kFailed, false}},
         1},
        {"2,048 records after the termination record",
         "S00600004844521B\nS1070010112233443E\nS70500000000FA\n" +
             Repeat("S105002055661F\n", 2048),
         {},
         {{4, "the termination record is not the last one: S7 at line 3, 2,048 records after it",
           true}},
         0},
        // 13 bytes after "S120" on its line: the module reads on into the next line, meets
        // its mark where a digit should be and stops.
        {"a byte count larger than the line",
         "S1070010112233443E\nS1200000112233445566778899AA11\nS105002055661F\nS105002055661F\n"
         "S9030000FC\n",
         {{2, "the byte count says 0x20 bytes, the line holds 13; the rest of the file is not read",
           "S1200000112233445566778899AA11"}},
         {{0, kFailed, false}},
         1},
        {"a byte count larger than the line, and than the rest of the file",
         "S1070010112233443E\r\nS1200000112233445566778899AA11\r\nS9030000FC\r\n",
         {{2,
           std::string(kFormat) + ": the byte count says 0x20 bytes, the line holds 13; the rest "
                                  "of the file is not read",
           "S1200000112233445566778899AA11"}},
         {{0, kFailed, false}},
         1},
        {"a line of text before the records",
         "Some text\nS1070010112233443E\nS9030000FC\n",
         {{1,
           "plain text, not a record; the rest of the file is not read; end text before the "
           "records with $$] to have it skipped",
           "Some text"}},
         {{0, kNoValid, false}, {0, kFailed, false}},
         1},
        {"a record mark inside a line of text, after a line without one",
         "hello world\n# See the notes\nS1070010112233443E\nS9030000FC\n",
         {{2,
           "plain text, not a record; the rest of the file is not read; end text before the "
           "records with $$] to have it skipped",
           "See the notes"}},
         {{0, kNoValid, false}, {0, kFailed, false}},
         1},
        {"a bad digit in the first record, after a byte-order mark, is no text",
         "\xEF\xBB\xBFS1070010112G33443E\nS9030000FC\n",
         {{1,
           "'G' in the data where a hexadecimal digit should be (character 12); the rest of the "
           "file is not read",
           "S1070010112G33443E"}},
         {{0, kNoValid, false}, {0, kFailed, false}},
         1},
        {"text before a header marker",
         "Some text $$]\nS105002055661E\nS9030000FC\n",
         {{2, std::string(kInvalid) + ": checksum 1E, should be 1F", "S105002055661E"}},
         {{0, kFailed, false}},
         1},
        {"after a pre-fill",
         "S105002055661E\nS1070010112233443E\nS9030000FC\n",
         {{1, std::string(kInvalid) + ": checksum 1E, should be 1F", "S105002055661E"}},
         {{0, kFailed, false}},
         1,
         true},
        {"a refused write",
         "S1070010112233443E\nS105002055661F\nS9030000FC\n",
         {{2, "Failed to write data to the buffer", "S105002055661F"}},
         {{0, kFailed, false}},
         1,
         false,
         5},
    };
    return rows;
}

struct Outcome {
    Listener listener;
    LoadLog log;
    RecordingHost display;
};

// How the watcher reads the file again: opened before the load, or as the input check saw
// it (its tail kept, opened when more is needed), the file written over between the check and
// the load by `changed` when that is not empty.
struct Reading {
    bool checked = false;
    std::string changed;
};

void Load(const LoadedModule& module, const std::string& path, bool fill, int refuseWrite,
          Outcome* outcome, uint64_t maxErrors = LoadWatcher::kDefaultMaxErrors,
          const Reading& reading = {}) {
    RecordingHost target;
    target.buffers = {{0, 1 << 20, 0, 0}};
    target.refuseWrite = refuseWrite;
    tolvane::LoadRequest request{};
    request.fillPatternLength = 1;
    if (fill) {
        request.fillBeforeLoad = 1;
        request.fillPattern[0] = 0xFF;
        request.length = 0x40;
    }
    auto parser = module.Create();
    parser->Initialize("English");
    LoadWatcher watcher(&outcome->display, &outcome->listener, maxErrors);
    if (reading.checked) {
        FileIdentity identity;
        FileTail tail;
        std::string error;
        ASSERT_TRUE(CheckInput(path, &identity, &error, &tail)) << error;
        if (!reading.changed.empty()) {
            FILE* file = std::fopen(path.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            std::fwrite(reading.changed.data(), 1, reading.changed.size(), file);
            std::fclose(file);
        }
        watcher.Begin(path, identity, tail);
    } else {
        watcher.Begin(path);
    }
    parser->LoadFile(path.c_str(), &target, &request, &watcher);
    watcher.Finish(false);
    outcome->log = watcher.Log();
}

// Each case read again both ways: opened before the load, and from the input check's tail.
TEST(LoadWatcher, ErrorLinesThroughTheModule) {
    LoadedModule module;
    TempDir dir;
    for (const bool checked : {false, true}) {
        for (const Row& row : Rows()) {
            SCOPED_TRACE(std::string(row.name) + (checked ? ", as checked" : ", opened"));
            Outcome outcome;
            Reading reading;
            reading.checked = checked;
            Load(module, dir.Write("case.s19", row.file), row.fill, row.refuseWrite, &outcome,
                 LoadWatcher::kDefaultMaxErrors, reading);
            std::vector<Problem> problems;
            for (const RecordProblem& p : outcome.log.problems)
                problems.push_back({p.line, ProblemText(p), p.record});
            std::vector<Note> notes;
            for (const LoadNote& n : outcome.log.notes) notes.push_back({n.line, n.text, n.warning});
            EXPECT_EQ(problems, row.problems);
            EXPECT_EQ(notes, row.notes);
            EXPECT_EQ(outcome.log.badRecords, row.badRecords);
            EXPECT_EQ(outcome.log.firstBadLine, row.problems.empty() ? 0 : row.problems[0].line);
            // The listener heard the same, in the same order.
            EXPECT_EQ(outcome.listener.problems, problems);
            EXPECT_EQ(outcome.listener.notes, notes);
            // The display gets the progress and the status messages, and none of the errors.
            for (const std::string& call : outcome.display.calls)
                EXPECT_NE(call.rfind("error", 0), 0u) << call;
        }
    }
}

// A file written over between the check and its load, to another size: the lines are those
// of the file loaded, as when the file is opened just before the load.
TEST(LoadWatcher, AFileChangedSinceTheCheckHasTheLinesOfTheFileLoaded) {
    LoadedModule module;
    TempDir dir;
    const std::string changed =
        "S00600004844521B\nS1070010112233443E\nS1070010112233443F\nS9030000FC\n";
    for (const bool checked : {false, true}) {
        SCOPED_TRACE(checked ? "as checked" : "opened");
        Outcome outcome;
        Reading reading;
        reading.checked = checked;
        reading.changed = changed;
        const std::string path = dir.Write("changed.s19", "S9030000FC\n");
        if (!checked) dir.Write("changed.s19", changed);
        Load(module, path, false, 0, &outcome, LoadWatcher::kDefaultMaxErrors, reading);
        ASSERT_EQ(outcome.log.problems.size(), 1u);
        EXPECT_EQ(outcome.log.problems[0].line, 3u);
        EXPECT_EQ(outcome.log.badRecords, 1u);
    }
}

// The cap counts bad records, not message lines; all of them are counted.
TEST(LoadWatcher, ShowsTheFirstBadRecordsAndCountsTheRest) {
    LoadedModule module;
    TempDir dir;
    Outcome outcome;
    Load(module, dir.Write("errors.s19", Repeat("S1070010112233443F\r\n", 30)), false, 0, &outcome);
    ASSERT_EQ(outcome.log.problems.size(), 20u);
    EXPECT_EQ(outcome.log.badRecords, 30u);
    EXPECT_EQ(outcome.log.firstBadLine, 1u);
    for (uint64_t i = 0; i < outcome.log.problems.size(); ++i)
        EXPECT_EQ(outcome.log.problems[i].line, i + 1);
    EXPECT_EQ(outcome.log.records, 30u);
    // Past the cap the records' texts are not kept; the messages after the last record are.
    const std::vector<Note> notes = {{30, kNoTermination, true}, {0, kNoValid, false},
                                     {0, kFailed, false}};
    EXPECT_EQ(outcome.listener.notes, notes);
}

// The cap the host names: that many bad records kept and shown, and as many error messages
// about the file; 0 keeps them all. Every bad record and message is counted whatever the cap,
// and the warnings are never capped. 30 bad records make two messages about the file (no
// valid record, parsing failed); three S6 counts alone are held back and shown as one kind.
TEST(LoadWatcher, TheCapOfShownErrorsIsTheHosts) {
    LoadedModule module;
    TempDir dir;
    const std::string errors = dir.Write("errors.s19", Repeat("S1070010112233443F\r\n", 30));
    const std::string counts = dir.Write(
        "counts.s19", "S1070010112233443E\n" + Repeat("S604000001FA\n", 3) + "S9030000FC\n");
    struct CapRow {
        const char* name;
        const std::string& path;
        uint64_t maxErrors;
        uint64_t shown;
        uint64_t notesShown;
        std::vector<std::string> notShown;
    };
    const std::vector<CapRow> rows = {
        {"20, the default", errors, 20, 20, 2,
         {"10 bad records not shown (30 in all; first at line 1)"}},
        {"5", errors, 5, 5, 2, {"25 bad records not shown (30 in all; first at line 1)"}},
        {"1: one message about the file too", errors, 1, 1, 1,
         {"29 bad records not shown (30 in all; first at line 1)",
          "1 more error messages not shown (2 in all)"}},
        {"as many as there are", errors, 30, 30, 2, {}},
        {"more than there are", errors, 31, 30, 2, {}},
        {"0: all", errors, 0, 30, 2, {}},
        {"S6 counts held back", counts, 2, 2, 1,
         {"1 bad record not shown (3 in all; first at line 2)"}},
        {"S6 counts, all", counts, 0, 3, 1, {}},
    };
    for (const CapRow& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome outcome;
        Load(module, row.path, false, 0, &outcome, row.maxErrors);
        const LoadLog& log = outcome.log;
        EXPECT_EQ(log.problems.size(), row.shown);
        EXPECT_EQ(outcome.listener.problems.size(), row.shown);
        for (uint64_t i = 0; i < log.problems.size(); ++i) {
            EXPECT_EQ(log.problems[i].line, (&row.path == &errors ? 1 : 2) + i);
            EXPECT_NE(ProblemText(log.problems[i]), "");
        }
        EXPECT_EQ(log.badRecords, &row.path == &errors ? 30u : 3u);
        EXPECT_EQ(log.errorNotesShown, row.notesShown);
        EXPECT_EQ(NotShownLines(log), row.notShown);
        // The warning for the missing termination record is there whatever the cap.
        EXPECT_EQ(outcome.listener.notes.size(),
                  row.notesShown + (&row.path == &errors ? 1 : 0));
    }
}

// Records of 255 bytes are longer than the module's echo of 256 characters: the checksum is
// read from the file instead.
TEST(LoadWatcher, LongRecordsAreReadFromTheFile) {
    LoadedModule module;
    TempDir dir;
    // FF + 00 + 00 + 252 bytes of 00 = FF, FF-FF = 00; the file says 01.
    const std::string record = "S1FF0000" + std::string(2 * 252, '0') + "01";
    Outcome outcome;
    Load(module, dir.Write("long.s19", "S9030000FC\n" + record + "\r\nS9030000FC\r\n"), false, 0,
         &outcome);
    ASSERT_EQ(outcome.log.problems.size(), 1u);
    EXPECT_EQ(outcome.log.problems[0].line, 2u);
    EXPECT_EQ(ProblemText(outcome.log.problems[0]), std::string(kInvalid) + ": checksum 01, should be 00");
}

// Facts read after the load come from the marks the module met.
TEST(LoadWatcher, FactsOfTheLoadedFile) {
    LoadedModule module;
    TempDir dir;
    const std::string path = dir.Write("facts.s19",
                                       "junk S-record text $$]\r\n"
                                       "S00600004844521B\r\nS1070010112233443E\r\n"
                                       "S105002055661F\r\nS9030000FC\r\n");
    RecordingHost target;
    target.buffers = {{0, 1 << 20, 0, 0}};
    tolvane::LoadRequest request{};
    request.fillPatternLength = 1;
    auto parser = module.Create();
    LoadWatcher watcher(nullptr, nullptr);
    watcher.Begin(path);
    EXPECT_EQ(parser->LoadFile(path.c_str(), &target, &request, &watcher), 1);
    watcher.Finish(true);
    ASSERT_NE(watcher.Facts(), nullptr);
    const FileFacts& facts = *watcher.Facts();
    EXPECT_EQ(facts.records, 4u);
    EXPECT_EQ(facts.header, "HDR");
    EXPECT_EQ(facts.headerLine, 2u);
    EXPECT_EQ(facts.entryLine, 5u);
    EXPECT_EQ(DescribeLineEnds(facts), "CR LF");
    EXPECT_TRUE(watcher.Log().notes.empty());
}

}  // namespace
}  // namespace tolvane::host
