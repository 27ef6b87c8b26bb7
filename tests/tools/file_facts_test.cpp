// SPDX-License-Identifier: MIT
// Reading a loaded file again: line numbers of offsets, the record marks kept during a load,
// and the facts of the header, count and termination records. Expectations are counted by hand
// on the small texts below.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/input_check.h"
#include "records/file_facts.h"
#include "records/file_text.h"
#include "records/record_marks.h"
#include "support/temp_dir.h"

namespace tolvane::host {
namespace {

using tolvane::testing::TempDir;

struct LineRow {
    const char* name;
    std::string text;
    std::vector<std::pair<uint64_t, uint64_t>> offsetLines;  // asked in this order
};

TEST(FileText, LineOfAnOffset) {
    const LineRow rows[] = {
        {"LF", "a\nb\nc", {{0, 1}, {2, 2}, {4, 3}, {5, 3}}},
        {"CR LF counts once; its LF is on the line it ends", "a\r\nb", {{1, 1}, {2, 1}, {3, 2}}},
        {"a CR alone ends a line", "a\rb\rc", {{2, 2}, {4, 3}}},
        // a LF, empty CR LF line, b CR, c LF, empty LF line, d
        {"mixed", "a\n\r\nb\rc\n\nd", {{0, 1}, {2, 2}, {4, 3}, {6, 4}, {8, 5}, {9, 6}}},
        {"asked backwards", "a\n\r\nb\rc\n\nd", {{9, 6}, {4, 3}, {6, 4}, {0, 1}}},
        {"a CR at the end of the file", "a\r", {{1, 1}, {2, 2}}},
        // As grep -n counts: the CRs before an LF are part of its line end.
        {"CR CR LF counts once", "a\r\r\nb\r\r\nc", {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {7, 2}, {8, 3}}},
        {"any run of CRs before an LF counts once", "a\r\r\r\r\nb", {{3, 1}, {5, 1}, {6, 2}}},
        {"CRs that no LF follows end a line each", "a\r\rb\r\r", {{2, 2}, {3, 3}, {5, 4}, {6, 5}}},
        {"past the end", "ab", {{3, 0}}},
    };
    TempDir dir;
    for (const LineRow& row : rows) {
        SCOPED_TRACE(row.name);
        FileText text;
        std::string error;
        ASSERT_TRUE(text.Open(dir.Write("lines.txt", row.text), &error)) << error;
        for (const auto& [offset, line] : row.offsetLines) EXPECT_EQ(text.Line(offset), line) << offset;
    }
}

// The file is read in windows of 256 KiB: a CR LF pair or a CR CR LF split between two of them
// is one line end, a CR alone at the end of one is one too.
TEST(FileText, LineEndsAcrossReadWindows) {
    constexpr uint64_t kWindow = 256 << 10;
    TempDir dir;
    struct Row {
        const char* name;
        std::string tail;  // from offset kWindow - 1 on, after as many x
        uint64_t offset;
        uint64_t line;
    };
    const Row rows[] = {
        {"CR LF split", "\r\ny", kWindow + 1, 2},
        {"LF of a split CR LF", "\r\ny", kWindow, 1},
        {"CR alone at a window's end", "\ry", kWindow, 2},
        {"CR CR LF split after the first CR", "\r\r\ny", kWindow + 2, 2},
        {"CR CR LF split, asked inside it", "\r\r\ny", kWindow + 1, 1},
        {"CR CR alone across windows, asked inside", "\r\ry", kWindow, 2},
        {"CR CR alone across windows", "\r\ry", kWindow + 1, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FileText text;
        std::string error;
        ASSERT_TRUE(text.Open(dir.Write("wide.txt", std::string(kWindow - 1, 'x') + row.tail), &error));
        EXPECT_EQ(text.Line(row.offset), row.line);
    }
    // CR CR LF split after the second CR.
    {
        FileText text;
        std::string error;
        ASSERT_TRUE(text.Open(dir.Write("wide.txt", std::string(kWindow - 2, 'x') + "\r\r\ny"), &error));
        EXPECT_EQ(text.Line(kWindow + 1), 2u);
    }
    // 300,000 short lines: line k starts at offset 2 (k - 1), and its bytes read back.
    std::string many;
    for (int i = 0; i < 300000; ++i) many += "S\n";
    FileText text;
    std::string error;
    ASSERT_TRUE(text.Open(dir.Write("many.txt", many), &error));
    for (uint64_t line : {1u, 2u, 131072u, 131073u, 250000u, 300000u}) {
        EXPECT_EQ(text.Line(2 * (line - 1)), line);
        EXPECT_EQ(text.Bytes(2 * (line - 1), 2), "S\n");
    }
    EXPECT_EQ(text.Bytes(many.size() - 1, 10), "\n");
    EXPECT_EQ(text.Bytes(many.size(), 1), "");
}

// Lines counted sixteen bytes at a time against their definition, byte by byte, on texts
// made only of line ends and one other byte (with runs of CRs of every length), at offsets of
// every alignment. A byte ends a line when it is an LF, or a CR whose run of CRs no LF
// follows.
TEST(FileText, LineCountsAgreeWithTheDefinition) {
    TempDir dir;
    std::mt19937 random(11);
    const char alphabet[] = {'\r', '\n', 'x', '\r', '\n', '\r'};
    for (std::size_t size : {std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{33},
                             std::size_t{4099}, std::size_t{300000}}) {
        SCOPED_TRACE(size);
        std::string text(size, 'x');
        for (char& c : text) c = alphabet[random() % sizeof alphabet];
        FileText file;
        std::string error;
        ASSERT_TRUE(file.Open(dir.Write("random.txt", text), &error));
        uint64_t line = 1;  // the line of offset `at`, counted the plain way
        std::size_t at = 0;
        for (std::size_t next = 0; next <= size; next += 1 + random() % (size / 7 + 1)) {
            for (; at < next; ++at) {
                std::size_t after = at;
                while (after < size && text[after] == '\r') ++after;
                if (text[at] == '\n' || (text[at] == '\r' && (after == size || text[after] != '\n')))
                    ++line;
            }
            ASSERT_EQ(file.Line(next), line) << "offset " << next;
        }
    }
}

TEST(FileText, RefusesWhatIsNoRegularFile) {
    TempDir dir;
    FileText text;
    std::string error;
    EXPECT_FALSE(text.Open(dir.path(), &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(text.Open(dir.File("missing"), &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_EQ(text.Line(0), 0u);
    EXPECT_EQ(text.Bytes(0, 4), "");
}

// A file that the input check saw is read from its tail (as the check read it) without being
// opened, and opened for the rest, while it is still the file checked: the last bytes or
// lines of another file than the one loaded would be wrong ones. A file written over in
// place with its size and time kept cannot be told from the one checked: its tail is the
// check's, what lies before it the file's.
TEST(FileText, DeferredFileReadsItsTailAloneAndOnlyTheFileChecked) {
    TempDir dir;
    const std::string contents = std::string(100, 'x') + "\nS9030000FC\n";  // 112 bytes
    const uint64_t record = 101;  // where the S9 starts, on line 2
    enum class After { kKept, kRemoved, kReplaced, kRewritten, kRewrittenTimeKept };
    for (const After after : {After::kKept, After::kRemoved, After::kReplaced, After::kRewritten,
                              After::kRewrittenTimeKept}) {
        SCOPED_TRACE(static_cast<int>(after));
        const std::string path = dir.Write("deferred.s19", contents);
        FileIdentity checked;
        FileTail tail;
        std::string error;
        ASSERT_TRUE(CheckInput(path, &checked, &error, &tail)) << error;
        ASSERT_EQ(tail.length, FileTail::kCapacity);
        ASSERT_EQ(tail.offset, contents.size() - FileTail::kCapacity);
        const timespec when{checked.changedSeconds, checked.changedNanoseconds};
        const timespec earlier{checked.changedSeconds - 1, checked.changedNanoseconds};
        if (after == After::kRemoved) {
            ASSERT_EQ(std::remove(path.c_str()), 0);
        } else if (after == After::kReplaced) {
            // Another file of the same size and time, under the same name.
            const std::string other = dir.Write("other.s19", std::string(112, 'y'));
            const timespec times[2] = {when, when};
            ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
            ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
        } else if (after == After::kRewritten || after == After::kRewrittenTimeKept) {
            // Written over in place, its size kept; its time of change a second earlier, or
            // the one checked.
            dir.Write("deferred.s19", std::string(112, 'y'));
            const timespec times[2] = {after == After::kRewritten ? earlier : when,
                                       after == After::kRewritten ? earlier : when};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        FileText text;
        text.Defer(path, checked, tail);
        EXPECT_TRUE(text.HasFile());
        EXPECT_EQ(text.Size(), contents.size());
        const bool same = after == After::kKept || after == After::kRewrittenTimeKept;
        EXPECT_EQ(text.Bytes(record, 2), same ? "S9" : "");
        EXPECT_EQ(text.Bytes(record, 100), same ? "S9030000FC\n" : "");
        // The text written over has no line end: the record's offset lies on its line 1.
        const uint64_t line = after == After::kKept ? 2 : same ? 1 : 0;
        EXPECT_EQ(text.Line(record), line);
        EXPECT_EQ(text.Bytes(0, 3), after == After::kKept ? "xxx" : same ? "yyy" : "");
    }
    // A file shorter than the tail is all tail; an empty one has none.
    const std::string small = dir.Write("small.s19", "S9030000FC\n");
    FileIdentity checked;
    FileTail tail;
    std::string error;
    ASSERT_TRUE(CheckInput(small, &checked, &error, &tail)) << error;
    EXPECT_EQ(tail.offset, 0u);
    EXPECT_EQ(std::string(tail.bytes, tail.length), "S9030000FC\n");
    ASSERT_TRUE(CheckInput(dir.Write("empty.s19", ""), &checked, &error, &tail)) << error;
    EXPECT_EQ(tail.length, 0u);
}

TEST(RecordMarks, KeepsAscendingOffsetsOfAnySize) {
    RecordMarks marks;
    const uint64_t added[] = {0, 5, 200, 70000, uint64_t{1} << 33, uint64_t{1} << 33, 100,
                              (uint64_t{1} << 33) + 127, (uint64_t{1} << 33) + 255};
    for (uint64_t offset : added) marks.Add(offset);
    const std::vector<uint64_t> expected = {0, 5, 200, 70000, uint64_t{1} << 33,
                                            (uint64_t{1} << 33) + 127, (uint64_t{1} << 33) + 255};
    std::vector<uint64_t> read;
    RecordMarks::Reader reader(marks);
    for (uint64_t offset; reader.Next(&offset);) read.push_back(offset);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(marks.Count(), expected.size());
    EXPECT_EQ(marks.Last(), expected.back());

    // Enough marks to fill several blocks, with distances of one and two bytes that fall
    // across the blocks' ends.
    RecordMarks many;
    std::vector<uint64_t> offsets;
    std::mt19937 random(3);
    for (uint64_t offset = 0; offsets.size() < 200000; offset += 1 + random() % 300) {
        offsets.push_back(offset);
        many.Add(offset);
    }
    std::vector<uint64_t> back;
    RecordMarks::Reader manyReader(many);
    for (uint64_t offset; manyReader.Next(&offset);) back.push_back(offset);
    EXPECT_EQ(back, offsets);
}

// The marks of a well-formed test file: the start of every line that begins with S or s.
RecordMarks LineStarts(const std::string& text) {
    RecordMarks marks;
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        if (text[at] == 'S' || text[at] == 's') marks.Add(at);
        if (text.find('\n', at) == std::string::npos) break;
    }
    return marks;
}

FileFacts FactsOf(const TempDir& dir, const std::string& contents) {
    FileText text;
    std::string error;
    EXPECT_TRUE(text.Open(dir.Write("facts.s19", contents), &error)) << error;
    return ReadFileFacts(text, LineStarts(contents));
}

TEST(FileFacts, HeaderCountEntryAndLineEnds) {
    TempDir dir;
    // S5 count 2: 03+00+02 = 05, FF-05 = FA.
    const FileFacts facts = FactsOf(dir,
                                    "S00600004844521B\n"
                                    "S1070010112233443E\r\n"
                                    "S105002055661F\n"
                                    "S5030002FA\n"
                                    "S9030000FC\n");
    EXPECT_EQ(facts.records, 5u);
    EXPECT_EQ(facts.byType[0], 1u);
    EXPECT_EQ(facts.byType[1], 2u);
    EXPECT_EQ(facts.byType[5], 1u);
    EXPECT_EQ(facts.byType[9], 1u);
    EXPECT_EQ(facts.DataRecords(), 2u);
    EXPECT_TRUE(facts.hasHeader);
    EXPECT_EQ(facts.header, "HDR");
    EXPECT_EQ(facts.headerLine, 1u);
    EXPECT_EQ(facts.countType, '5');
    EXPECT_TRUE(facts.countKnown);
    EXPECT_EQ(facts.count, 2u);
    EXPECT_EQ(facts.countLine, 4u);
    EXPECT_TRUE(facts.CountMatches());
    EXPECT_EQ(facts.terminations, 1u);
    EXPECT_EQ(facts.entryType, '9');
    EXPECT_TRUE(facts.entryKnown);
    EXPECT_EQ(facts.entryAddress, 0u);
    EXPECT_EQ(facts.entryLine, 5u);
    EXPECT_TRUE(facts.EndsWithTermination());
    EXPECT_EQ(facts.lastLine, 5u);
    EXPECT_EQ(facts.lf, 3u);
    EXPECT_EQ(facts.crlf, 1u);
    EXPECT_EQ(DescribeLineEnds(facts), "mixed (1 CR LF, 3 LF)");
    EXPECT_EQ(TerminationWarning(facts.records, facts.lastType), "");
}

// Each style of line end is named as it is and counts one line, CR CR LF too (as grep -n
// counts), so that the facts' lines are those of the error lines.
TEST(FileFacts, EachStyleOfLineEndNamedAndCountedOnce) {
    TempDir dir;
    const std::vector<std::vector<std::string>> rows = {
        {"LF", "\n"}, {"CR LF", "\r\n"}, {"CR CR LF", "\r\r\n"}, {"CR", "\r"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        const std::string& end = row[1];
        const std::string contents =
            "S00600004844521B" + end + "S1070010112233443E" + end + "S9030000FC" + end;
        // The records' marks: every S of these texts.
        RecordMarks marks;
        for (std::size_t at = contents.find('S'); at != std::string::npos; at = contents.find('S', at + 1))
            marks.Add(at);
        FileText text;
        std::string error;
        ASSERT_TRUE(text.Open(dir.Write("styles.s19", contents), &error)) << error;
        const FileFacts facts = ReadFileFacts(text, marks);
        EXPECT_EQ(DescribeLineEnds(facts), row[0]);
        EXPECT_EQ(facts.headerLine, 1u);
        EXPECT_EQ(facts.entryLine, 3u);
        EXPECT_EQ(facts.lastLine, 3u);
    }
}

TEST(FileFacts, EntryAddressOfEachTerminationType) {
    struct Row {
        const char* record;
        unsigned char type;
        uint32_t address;
    };
    // Checksums: 05+08+00+00+C1 = CE, FF-CE = 31; 04+01+23+45 = 6D, FF-6D = 92;
    // 03+80+00 = 83, FF-83 = 7C.
    const Row rows[] = {{"S705080000C131", '7', 0x080000C1}, {"S80401234592", '8', 0x012345},
                        {"S90380007C", '9', 0x8000}};
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.record);
        const FileFacts facts =
            FactsOf(dir, std::string("S1070010112233443E\r\n") + row.record + "\r\n");
        EXPECT_EQ(facts.entryType, row.type);
        EXPECT_TRUE(facts.entryKnown);
        EXPECT_EQ(facts.entryAddress, row.address);
        EXPECT_EQ(facts.entryLine, 2u);
        EXPECT_EQ(DescribeLineEnds(facts), "CR LF");
    }
}

TEST(FileFacts, HeaderBytesAsTheyAreAndTheS6Count) {
    TempDir dir;
    // Header 41 01 42 0A: 07+41+01+42+0A = 95, FF-95 = 6A. S6 count 2: 04+02 = 06, FF-06 = F9.
    const FileFacts facts = FactsOf(dir,
                                    "S00700004101420A6A\n"
                                    "S1070010112233443E\n"
                                    "S105002055661F\n"
                                    "S604000002F9\n");
    EXPECT_EQ(facts.header, std::string("A\x01" "B\n"));
    EXPECT_EQ(facts.countType, '6');
    EXPECT_EQ(facts.count, 2u);
    EXPECT_TRUE(facts.CountMatches());
    EXPECT_EQ(facts.terminations, 0u);
    EXPECT_FALSE(facts.EndsWithTermination());
    EXPECT_EQ(facts.lastLine, 4u);
    EXPECT_EQ(DescribeLineEnds(facts), "LF");
    EXPECT_EQ(TerminationWarning(facts.records, facts.lastType),
              "the file ends without a termination record (S7, S8 or S9)");
}

TEST(FileFacts, CountThatDoesNotMatchAndOddTypes) {
    TempDir dir;
    // S5 count 5: 03+05 = 08, FF-08 = F7; an S4 and a record mark followed by a letter.
    const FileFacts facts = FactsOf(dir,
                                    "S1070010112233443E\n"
                                    "S4030000FC\n"
                                    "SX\n"
                                    "S5030005F7\n"
                                    "S9030000FC");
    EXPECT_EQ(facts.byType[4], 1u);
    EXPECT_EQ(facts.otherTypes, 1u);
    EXPECT_EQ(facts.count, 5u);
    EXPECT_EQ(facts.DataRecords(), 1u);
    EXPECT_FALSE(facts.CountMatches());
    EXPECT_FALSE(facts.hasHeader);
    EXPECT_EQ(TerminationWarning(0, 0), "");
}

// The last termination record and the records after it, for a file that goes on past it:
// offsets of the marks counted by hand.
TEST(FileFacts, TheLastTerminationRecordAndWhatFollowsIt) {
    struct Row {
        const char* name;
        std::string contents;
        bool found;
        unsigned char type;
        uint64_t offset, next, after;
    };
    const std::string data = "S1070010112233443E\n";  // 19 characters
    const std::vector<Row> rows = {
        {"none", data + data, false, 0, 0, 0, 0},
        {"last", data + "S9030000FC\n", true, '9', 19, 19, 0},
        {"one record after it", data + "S9030000FC\n" + data, true, '9', 19, 30, 1},
        {"the last of two", "S70500000000FA\n" + data + "S804000000FB\n" + data + data, true, '8',
         34, 47, 2},
        {"lower case", "s9030000fc\n" + data, true, '9', 0, 11, 1},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FileText text;
        std::string error;
        ASSERT_TRUE(text.Open(dir.Write("ends.s19", row.contents), &error)) << error;
        const LastTermination last = FindLastTermination(text, LineStarts(row.contents));
        EXPECT_EQ(last.found, row.found);
        if (!row.found) continue;
        EXPECT_EQ(last.type, row.type);
        EXPECT_EQ(last.offset, row.offset);
        EXPECT_EQ(last.next, row.next);
        EXPECT_EQ(last.after, row.after);
    }
    EXPECT_EQ(TerminationNotLastWarning('7', 3, 2048),
              "the termination record is not the last one: S7 at line 3, 2,048 records after it");
    EXPECT_EQ(TerminationNotLastWarning('9', 12, 1),
              "the termination record is not the last one: S9 at line 12, 1 record after it");
    EXPECT_EQ(TerminationNotLastWarning('8', 1, 999), "the termination record is not the last one: "
                                                      "S8 at line 1, 999 records after it");
    EXPECT_EQ(TerminationNotLastWarning('8', 1, 1234567), "the termination record is not the last "
                                                          "one: S8 at line 1, 1,234,567 records "
                                                          "after it");
}

}  // namespace
}  // namespace tolvane::host
