// SPDX-License-Identifier: MIT
// Whole loads through CSRecordParser::Load: the golden sequence of host calls for the main
// paths and for each way a load fails.
#include <boost/numeric/conversion/cast.hpp>
#include <clocale>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/record_parser_access.h"
#include "messages/catalogue.h"
#include "messages/message_source.h"
#include "platform/message_box.h"
#include "srecord/reporting.h"
#include "srecord/srecord_parser.h"
#include "support/box_catcher.h"
#include "support/catalogue_names.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "support/throwing_host.h"

namespace tolvane {
namespace {

using Access = CSRecordParserTestAccess;

using testing::BoxCatcher;
using testing::Callback;
using testing::RecordingHost;
using testing::ThrowingHost;
using testing::Thrown;
using Calls = std::vector<std::string>;
using Bytes = std::map<uint64_t, uint8_t>;

// One row of a load table: the file's text and what a load of it must leave behind, whether it
// succeeds or fails. Verify runs each row twice, once with a progress sink and once without, so
// result, dataSum and written have to hold for both runs.
struct LoadCase {
    const char* name;
    std::string file;
    int32_t result;
    Calls calls;  // after the "status Buffer No : 0" line
    // Data bytes of header records count too, and so do bytes of a record whose checksum turns out
    // wrong: the header plus kData0 gives 0xDE + 0x46 = 0x124.
    uint64_t dataSum;
    // Offset to byte as the host ends up with them. Bytes of a rejected record appear here as
    // well, since they are written before its checksum is compared.
    Bytes written;
};

// The sizes noted on these records include CR LF, and the positions in the expected progress lines
// are added up from them. Changing the length of one record shifts the numbers in many rows.
const std::string kHeader = "S00600004844521B\r\n";   // 18 characters, sum DE
// The checksum is the low byte of the ones' complement of the sum of count, address and data: 05 +
// 00 + 00 + 12 + 34 = 4B, whose complement is B4.
const std::string kData0 = "S10500001234B4\r\n";      // 16 characters, 12 34 at 0
const std::string kData8 = "S1050008ABCD7A\r\n";      // 16 characters, AB CD at 8
// Same address and data as kData0, so a load that meets it still writes 12 34 at 0; the last digit
// alone differs, B5 for B4.
const std::string kBad = "S10500001234B5\r\n";        // wrong checksum
const std::string kEnd = "S9030000FC\r\n";            // 12 characters

// The text RecordingHost keeps for one progress call: the offset in the file where the record
// starts, or the file's size at the close, over the file's size.
std::string P(size_t position, size_t total) {
    return "progress " + std::to_string(position) + "/" + std::to_string(total);
}

// Loads the row's file with the host as both buffer target and sink, so writes, progress and
// messages land in one list and their order relative to each other is compared as well.
void Verify(const LoadCase& c) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.Write("input.s19", c.file);
    // All zero, so the load goes to buffer 0; that is the 0 in "Buffer No : 0" and in each "write
    // 0" line.
    LoadRequest request{};
    RecordingHost host;
    // With these names the host records a catalogue message as its identifier, such as
    // IDS_PARSE_DONE, and the tables need not repeat the wording. The text of a rejected record
    // has no identifier and appears as it is.
    host.names = testing::CatalogueNames();
    CSRecordParser parser;
    EXPECT_EQ(parser.Load(path.c_str(), &host, &request, &host), c.result);
    Calls expected = {"status Buffer No : 0"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(host.calls, expected);
    EXPECT_EQ(host.memory, c.written);
    // Starts at a value no row expects, so a GetDataSum that returns 1 without storing anything
    // fails the comparison even in rows whose sum is 0.
    uint64_t sum = 1;
    EXPECT_EQ(parser.GetDataSum(&sum), 1);
    EXPECT_EQ(sum, c.dataSum);

    // Without a sink the load does the same and reports nothing.
    RecordingHost quiet;
    // A second parser, so that no sum or state from the first load can make this one pass.
    CSRecordParser silent;
    EXPECT_EQ(silent.Load(path.c_str(), &quiet, &request, nullptr), c.result);
    EXPECT_EQ(quiet.memory, c.written);
    EXPECT_EQ(Access::DataSum(silent), c.dataSum);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test:
    // with no sink the host may see writes and nothing else.
    for (const std::string& call : quiet.calls) EXPECT_EQ(call.rfind("write", 0), 0u) << call;
}

// These three frame a load that reaches the scan: kParsing follows the first progress call, and
// the last call is kDone for result 1 or kFailed for result 0.
const char* const kParsing = "status IDS_PARSING_FILE";
const char* const kDone = "status IDS_PARSE_DONE";
const char* const kFailed = "error IDS_PARSE_FAILED";
const Bytes kBytes0 = {{0, 0x12}, {1, 0x34}};
const Bytes kBytes8 = {{8, 0xAB}, {9, 0xCD}};

TEST(Load, SuccessfulLoads) {
    const std::string file = kHeader + kData0 + "S5030001FB\r\n" + kEnd;  // 58 characters
    const std::string lower = "s00600004844521b\r\ns10500001234b4\r\ns5030001fb\r\ns9030000fc\r\n";
    // A record's progress comes after its writes and names its start. The header at 0 gives the
    // second 0/58; the data record at 18 writes two single bytes and then reports 18/58; the count
    // at 34 and the end record at 46 follow. The closing 58/58 belongs to no record.
    const Calls golden = {P(0, 58), kParsing, P(0, 58), "write 0 @0x0 +1", "write 0 @0x1 +1",
                          P(18, 58), P(34, 58), P(46, 58), P(58, 58), kDone};
    const std::string marked = "Start of the image\r\n$$]\r\n" + kData0;  // records at 25
    // Several rows pin where the scan starts: after the first header marker if there is one, else
    // at the first uppercase S, and at a lowercase s when the text has no uppercase one. Once
    // scanning, both cases are taken. Rows that load kData0 twice sum it twice, since the sum
    // counts bytes read and not distinct addresses.
    const LoadCase cases[] = {
        {"header, data, count, end", file, 1, golden, 0x124, kBytes0},
        {"all lowercase", lower, 1, golden, 0x124, kBytes0},
        {"no line ends at all", "S10500001234B4S1050008ABCD7A", 1,
         {P(0, 28), kParsing, "write 0 @0x0 +1", "write 0 @0x1 +1", P(0, 28), "write 0 @0x8 +1",
          "write 0 @0x9 +1", P(14, 28), P(28, 28), kDone},
         0x46 + 0x178, {{0, 0x12}, {1, 0x34}, {8, 0xAB}, {9, 0xCD}}},
        {"text before a header marker is passed over", marked, 1,
         {P(0, 41), kParsing, "write 0 @0x0 +1", "write 0 @0x1 +1", P(25, 41), P(41, 41), kDone},
         0x46, kBytes0},
        {"scanning starts after the first of two markers",
         "Some $$]" + kData0 + "$$]" + kData8, 1,
         {P(0, 43), kParsing, "write 0 @0x0 +1", "write 0 @0x1 +1", P(8, 43), "write 0 @0x8 +1",
          "write 0 @0x9 +1", P(27, 43), P(43, 43), kDone},
         0x46 + 0x178, {{0, 0x12}, {1, 0x34}, {8, 0xAB}, {9, 0xCD}}},
        {"no count record: counts are not compared", kData0 + kData8 + kData0, 1,
         {P(0, 48), kParsing, "write 0 @0x0 +1", "write 0 @0x1 +1", P(0, 48), "write 0 @0x8 +1",
          "write 0 @0x9 +1", P(16, 48), "write 0 @0x0 +1", "write 0 @0x1 +1", P(32, 48), P(48, 48),
          kDone},
         0x46 + 0x178 + 0x46, {{0, 0x12}, {1, 0x34}, {8, 0xAB}, {9, 0xCD}}},
        {"a lowercase record before the first uppercase one is passed over",
         "s1050008abcd7a\r\n" + kData0, 1,
         {P(0, 32), kParsing, "write 0 @0x0 +1", "write 0 @0x1 +1", P(16, 32), P(32, 32), kDone},
         0x46, kBytes0},
        {"lowercase records after the last uppercase one are taken", kData0 + "s1050008abcd7a\r\n",
         1,
         {P(0, 32), kParsing, "write 0 @0x0 +1", "write 0 @0x1 +1", P(0, 32), "write 0 @0x8 +1",
          "write 0 @0x9 +1", P(16, 32), P(32, 32), kDone},
         0x46 + 0x178, {{0, 0x12}, {1, 0x34}, {8, 0xAB}, {9, 0xCD}}},
        {"a second count record replaces the first", kData0 + "S5030002FA\r\nS5030001FB\r\n", 1,
         {P(0, 40), kParsing, "write 0 @0x0 +1", "write 0 @0x1 +1", P(0, 40), P(16, 40), P(28, 40),
          P(40, 40), kDone},
         0x46, kBytes0},
        {"a termination record ends nothing", kData0 + kEnd + kData8, 1,
         {P(0, 44), kParsing, "write 0 @0x0 +1", "write 0 @0x1 +1", P(0, 44), P(16, 44),
          "write 0 @0x8 +1", "write 0 @0x9 +1", P(28, 44), P(44, 44), kDone},
         0x46 + 0x178, {{0, 0x12}, {1, 0x34}, {8, 0xAB}, {9, 0xCD}}},
    };
    for (const LoadCase& c : cases) Verify(c);
}

// The file is read in steps of 256 KiB and searched for the header marker a step at a time:
// a marker, a near miss or a NUL byte across or at either side of a step's end is found as
// a search of the whole text finds it. Each file holds 12 34 at 0 in its first record and
// AB CD at 8 in its last; the first is passed over exactly when a marker comes before the
// first NUL.
TEST(Load, HeaderMarkerAcrossReadSteps) {
    // 262144 characters. The files below are 600000 long, so they take two full steps and part of
    // a third, and the second step ends at 524288.
    const size_t step = size_t{256} << 10;
    struct Piece {
        // Offset in the finished file. It must lie past kData0, which takes 0 to 15, and the piece
        // must end before the last record at 599986, or it would damage a record the test relies
        // on.
        size_t at;
        std::string text;
    };
    struct Row {
        const char* name;
        std::vector<Piece> pieces;
        // Whether a marker comes before the first NUL, which decides whether the first record is
        // skipped.
        bool marked;
    };
    const std::string nul(1, '\0');
    // Pieces are placed relative to the step's end. With "$$]" at step - 1 one dollar closes the
    // first step and "$]" opens the next. In "$$$]" at step - 3 the marker starts at the second
    // dollar, so a search that drops its whole match at the third dollar would miss it.
    const Row rows[] = {
        {"no marker", {}, false},
        {"a marker ending a step", {{step - 3, "$$]"}}, true},
        {"a marker across a step's end, one character after it", {{step - 2, "$$]"}}, true},
        {"a marker across a step's end, two characters after it", {{step - 1, "$$]"}}, true},
        {"a marker starting a step", {{step, "$$]"}}, true},
        {"a marker across the second step's end", {{2 * step - 1, "$$]"}}, true},
        {"a near miss across a step's end, a marker later", {{step - 2, "$$x"}, {400000, "$$]"}},
         true},
        {"a near miss across a step's end alone", {{step - 2, "$$x"}}, false},
        {"dollars up to a step's end, the bracket after it", {{step - 10, "$$$$$$$$$$]"}}, true},
        {"three dollars across a step's end", {{step - 3, "$$$]"}}, true},
        {"a NUL in an earlier step than the marker", {{100000, nul}, {300000, "$$]"}}, false},
        {"a NUL ending a step, the marker after it", {{step - 1, nul}, {step, "$$]"}}, false},
        {"the marker before a NUL", {{100000, "$$]"}, {300000, nul}}, true},
    };
    // Has no line end, so its last digit is the last character of the file.
    const std::string last = "S1050008ABCD7A";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string file = kData0;
        // Line feeds fill the space between the two records: they hold no S, no dollar and no NUL,
        // so the pieces alone decide the outcome.
        file.resize(600000 - last.size(), '\n');
        file += last;
        // Overwrites as many characters as the piece has, which keeps the file at 600000 and the
        // later offsets valid.
        for (const Piece& piece : row.pieces) file.replace(piece.at, piece.text.size(), piece.text);
        // The fixture itself, by a search of the whole text.
        ASSERT_EQ(std::strstr(file.c_str(), "$$]") != nullptr, row.marked);

        testing::TempDir dir;
        const std::string path = dir.Write("input.s19", file);
        LoadRequest request{};
        RecordingHost host;
        CSRecordParser parser;
        EXPECT_EQ(parser.Load(path.c_str(), &host, &request, nullptr), 1);
        // A marker hides kData0 and leaves the last record; without one both records load.
        EXPECT_EQ(host.memory, row.marked ? kBytes8
                                          : Bytes({{0, 0x12}, {1, 0x34}, {8, 0xAB}, {9, 0xCD}}));
    }
}

TEST(Load, FailedLoads) {
    // A rejected record and a malformed one differ. A wrong checksum is reported with the record's
    // text, and the scan goes on to the next record; "S1ZZ" ends the scan, so kData8 behind it is
    // never written. In the last row the count 13 hexadecimal asks for 19 bytes, 38 digits, where
    // 8 are left, and none of its data is written. The closing progress is missing when the scan
    // stops early or the last record is rejected.
    const LoadCase cases[] = {
        {"empty file", "", 0, {P(0, 0), kParsing, P(0, 0), "error IDS_NO_VALID_RECORD", kFailed},
         0, {}},
        {"only text, without any S", "no data in it\n", 0,
         {P(0, 14), kParsing, P(14, 14), "error IDS_NO_VALID_RECORD", kFailed}, 0, {}},
        {"only text: its lowercase s is taken for a mark", "no records here\n", 0,
         {P(0, 16), kParsing, P(9, 16), "error IDS_NO_VALID_RECORD", kFailed}, 0, {}},
        {"text with an S before the records, no marker", "Start\r\n" + kData0, 0,
         {P(0, 23), kParsing, P(0, 23), "error IDS_NO_VALID_RECORD", kFailed}, 0, {}},
        {"count record disagrees", kData0 + "S5030002FA\r\n", 0,
         {P(0, 28), kParsing, "write 0 @0x0 +1", "write 0 @0x1 +1", P(0, 28), P(16, 28), P(28, 28),
          "error IDS_RECORD_COUNT_MISMATCH", kFailed},
         0x46, kBytes0},
        {"count mismatch after a rejected record is not reported", kBad + "S5030002FA\r\n", 0,
         {P(0, 28), kParsing, "write 0 @0x0 +1", "write 0 @0x1 +1", "error IDS_INVALID_SRECORD",
          "error S10500001234B5", P(0, 28), P(16, 28), P(28, 28), kFailed},
         0x46, kBytes0},
        {"rejected record in the middle: the rest still loads", kData8 + kBad + kEnd, 0,
         {P(0, 44), kParsing, "write 0 @0x8 +1", "write 0 @0x9 +1", P(0, 44), "write 0 @0x0 +1",
          "write 0 @0x1 +1", "error IDS_INVALID_SRECORD", "error S10500001234B5", P(16, 44),
          P(32, 44), P(44, 44), kFailed},
         0x178 + 0x46, {{0, 0x12}, {1, 0x34}, {8, 0xAB}, {9, 0xCD}}},
        {"last record rejected: no closing progress", kData8 + kBad, 0,
         {P(0, 32), kParsing, "write 0 @0x8 +1", "write 0 @0x9 +1", P(0, 32), "write 0 @0x0 +1",
          "write 0 @0x1 +1", "error IDS_INVALID_SRECORD", "error S10500001234B5", P(16, 32),
          kFailed},
         0x178 + 0x46, {{0, 0x12}, {1, 0x34}, {8, 0xAB}, {9, 0xCD}}},
        {"only rejected records", kBad, 0,
         {P(0, 16), kParsing, "write 0 @0x0 +1", "write 0 @0x1 +1", "error IDS_INVALID_SRECORD",
          "error S10500001234B5", P(0, 16), "error IDS_NO_VALID_RECORD", kFailed},
         0x46, kBytes0},
        {"malformed record stops the scan", kData0 + "S1ZZ\r\n" + kData8, 0,
         {P(0, 38), kParsing, "write 0 @0x0 +1", "write 0 @0x1 +1", P(0, 38), P(16, 38), kFailed},
         0x46, kBytes0},
        {"last record runs past the end", kData0 + "S1130000AABB", 0,
         {P(0, 28), kParsing, "write 0 @0x0 +1", "write 0 @0x1 +1", P(0, 28), "error IDS_FORMAT_ERROR",
          P(16, 28), kFailed},
         0x46, kBytes0},
    };
    for (const LoadCase& c : cases) Verify(c);
}

TEST(Load, RefusedWriteStopsTheScan) {
    testing::TempDir dir;
    const std::string path = dir.Write("a.s19", kData0 + kData8 + kData0);
    LoadRequest request{};
    RecordingHost host;
    host.names = testing::CatalogueNames();
    // The third write is the first byte of kData8, AB at 8, as kData0 takes two writes.
    host.refuseWrite = 3;
    CSRecordParser parser;
    EXPECT_EQ(parser.Load(path.c_str(), &host, &request, &host), 0);
    // The refused write is still listed, and the record's progress at 16 still follows the error.
    // The third record leaves no trace and there is no closing 48/48.
    EXPECT_EQ(host.calls, (Calls{"status Buffer No : 0", P(0, 48), kParsing, "write 0 @0x0 +1",
                                 "write 0 @0x1 +1", P(0, 48), "write 0 @0x8 +1",
                                 "error IDS_WRITE_BUFFER_FAILED", P(16, 48), kFailed}));
    // AB was refused, and CD behind it was never offered.
    EXPECT_EQ(host.memory, kBytes0);
    // The refused byte is summed, the rest unread.
    EXPECT_EQ(Access::DataSum(parser), 0x46u + 0xAB);
}

TEST(Load, RefusalsBeforeTheScan) {
    testing::TempDir dir;
    const std::string path = dir.Write("a.s19", kData0);
    CSRecordParser parser;
    RecordingHost host;
    host.names = testing::CatalogueNames();
    LoadRequest request{};
    // A negative number shows that the buffer number is passed on and printed as a signed value.
    request.bufferNumber = -12;
    uint64_t sum = 0;

    // Leaves a sum of 0x46 in the parser, without which the check for 0 after the refused load
    // would prove nothing.
    ASSERT_EQ(parser.Load(path.c_str(), &host, &request, &host), 1);
    host.calls.clear();
    EXPECT_EQ(parser.Load(path.c_str(), &host, nullptr, &host), 0) << "null request";
    // A null request is turned down before the status line, which needs the buffer number from it.
    EXPECT_TRUE(host.calls.empty());
    parser.GetDataSum(&sum);
    EXPECT_EQ(sum, 0u) << "a refused load leaves a sum of 0";

    // Asks for a fill as well, with the target buffer listed by the host. The refusal has to come
    // first: a fill that wrote to the host would show in its calls and in the memory compared at
    // the end.
    LoadRequest partial = request;
    partial.partialLoad = 1;
    partial.fillBeforeLoad = 1;
    partial.fillPatternLength = 1;
    host.buffers = {testing::Listed(-12, 16)};
    EXPECT_EQ(parser.Load(path.c_str(), &host, &partial, &host), 0);
    EXPECT_EQ(host.calls, (Calls{"error IDS_PARTIAL_LOAD_UNSUPPORTED"}));
    host.calls.clear();

    // Each of these four gets as far as the status line and then returns 0 with no error message.
    // The third has no host but still reports, since the sink is a separate argument.
    EXPECT_EQ(parser.Load(dir.File("missing.s19").c_str(), &host, &request, &host), 0);
    EXPECT_EQ(parser.Load(nullptr, &host, &request, &host), 0);
    EXPECT_EQ(parser.Load(path.c_str(), nullptr, &request, &host), 0);
    EXPECT_EQ(parser.Load(dir.path().c_str(), &host, &request, &host), 0) << "a directory";
    EXPECT_EQ(host.calls, (Calls{"status Buffer No : -12", "status Buffer No : -12",
                                 "status Buffer No : -12", "status Buffer No : -12"}));
    EXPECT_EQ(host.memory, kBytes0) << "only the first, successful load wrote";
}

TEST(Load, EachLoadStartsAFreshSum) {
    testing::TempDir dir;
    const std::string first = dir.Write("a.s19", kData0 + kData8);
    const std::string second = dir.Write("b.s19", kData8);
    CSRecordParser parser;
    RecordingHost host;
    LoadRequest request{};
    uint64_t sum = 0;
    ASSERT_EQ(parser.Load(first.c_str(), &host, &request, nullptr), 1);
    parser.GetDataSum(&sum);
    EXPECT_EQ(sum, 0x46u + 0x178);
    ASSERT_EQ(parser.Load(second.c_str(), &host, &request, nullptr), 1);
    parser.GetDataSum(&sum);
    // A sum carried over from the first load would give 0x1BE + 0x178 = 0x336.
    EXPECT_EQ(sum, 0x178u);
    EXPECT_EQ(parser.GetDataSum(nullptr), 0);
}

// A source whose invalid-record text is given; every other text is the catalogue's.
class InvalidTextSource final : public CMessageSource {
public:
    explicit InvalidTextSource(std::string text) : text_(std::move(text)) {}
    int32_t LoadUtf8Text(std::string& text, uint32_t messageId) override {
        // Other identifiers must keep their usual text, because the test also expects the
        // catalogue's wording of IDS_PARSE_FAILED at the end of the load.
        if (messageId != IDS_INVALID_SRECORD) return LoadCatalogueText(text, messageId);
        text = text_;
        return 1;
    }

private:
    std::string text_;
};

// Puts the built-in texts and the C locale back, whatever the test did.
struct RestoreTexts {
    // Runs in the destructor so that it also happens when an ASSERT or GTEST_SKIP leaves the test
    // early. Message source and locale hold for the whole process and would otherwise reach the
    // tests that follow.
    ~RestoreTexts() {
        SetMessageSource(BuiltInMessageSource());
        std::setlocale(LC_CTYPE, "C");
    }
};

// Bad checksums: one read whole (every field hexadecimal) and one read field by field; both
// wrong by srec_info.
const std::string kBadWhole = "S30C000000000011223344556600\r\n";
// kBadWhole has 26 digits after its type, enough for a hexadecimal run of at least 16; kBad has
// 12, too few. Its bytes 0C and 11 to 66 add up to 0x171, so the checksum would have to be 8E and
// not 00. The valid record at the end keeps "no valid record" out of the errors.
const std::string kTwoBad = kBadWhole + kBad + kData0;

// Drops writes, progress and status lines. Each rejected record leaves two entries, the message
// text and then the record itself, so the second record's text is at index 2.
std::vector<std::string> Errors(const RecordingHost& host) {
    std::vector<std::string> errors;
    for (const std::string& call : host.calls)
        if (call.rfind("error ", 0) == 0) errors.push_back(call);
    return errors;
}

// The invalid-record text of a load is the one of the source in force when it starts: a
// source installed between loads gives the next load its text.
TEST(Load, InvalidRecordTextFollowsTheSourceOfEachLoad) {
    RestoreTexts restore;
    testing::TempDir dir;
    const std::string path = dir.Write("bad.s19", kTwoBad);
    LoadRequest request{};
    CSRecordParser parser;
    // Three rounds with one parser: a text kept from an earlier load, by the parser or by the
    // process, would show up in the second or third.
    for (const char* text : {"first text", "second text", "third text"}) {
        ASSERT_EQ(SetMessageSource(new InvalidTextSource(text)), 1);
        RecordingHost host;
        EXPECT_EQ(parser.Load(path.c_str(), &host, &request, &host), 0);
        const std::string error = std::string("error ") + text;
        // This host has no catalogue names set, so the closing error is compared by its wording
        // and not as IDS_PARSE_FAILED.
        EXPECT_EQ(Errors(host), (Calls{error, "error S30C000000000011223344556600", error,
                                       "error S10500001234B5",
                                       "error " + std::string(CatalogueText(IDS_PARSE_FAILED))}))
            << text;
    }
}

// A sink that switches the process to a GBK locale at its first error message.
class LocaleSwitchingSink final : public IProgressSink {
public:
    explicit LocaleSwitchingSink(RecordingHost* host) : host_(host) {}
    int32_t OnProgress(const uint32_t* position, const uint32_t* total) override {
        return host_->OnProgress(position, total);
    }
    int32_t Unused1() override { return 0; }
    int32_t Unused2() override { return 0; }
    int32_t OnMessage(const char* text, const int32_t* isError) override {
        // Passed on before the locale changes, so the first error is recorded as it was delivered
        // under the C locale and the second rejected record is the first to meet GBK.
        const int32_t result = host_->OnMessage(text, isError);
        if (*isError != 0 && !switched_) {
            switched_ = true;
            ok_ = std::setlocale(LC_CTYPE, "zh_CN.gbk") != nullptr;
        }
        return result;
    }
    // Set to false if the system lacks the locale; the test then skips instead of failing.
    bool ok_ = true;

private:
    RecordingHost* host_;
    bool switched_ = false;
};

// A locale changed by the host during a load reaches the next invalid-record text: the text
// is delivered in the codeset in force at each report.
TEST(Load, InvalidRecordTextFollowsTheCodesetInForce) {
    RestoreTexts restore;
    std::setlocale(LC_CTYPE, "C");
    testing::TempDir dir;
    const std::string path = dir.Write("bad.s19", kTwoBad);
    // Five Chinese characters, three bytes each in UTF-8 and two in GBK, so the two deliveries
    // differ in length as well as in bytes.
    ASSERT_EQ(SetMessageSource(new InvalidTextSource("\u6821\u9a8c\u548c\u9519\u8bef")), 1);
    LoadRequest request{};
    CSRecordParser parser;
    RecordingHost host;
    LocaleSwitchingSink sink(&host);
    EXPECT_EQ(parser.Load(path.c_str(), &host, &request, &sink), 0);
    // Can be asked only after the load, because the sink tries the locale in the middle of it.
    if (!sink.ok_) GTEST_SKIP() << "no zh_CN.gbk locale";
    const Calls errors = Errors(host);
    ASSERT_GE(errors.size(), 3u);
    // UTF-8 under the C locale, then GBK (by iconv -t GBK).
    EXPECT_EQ(errors[0], "error \xe6\xa0\xa1\xe9\xaa\x8c\xe5\x92\x8c\xe9\x94\x99\xe8\xaf\xaf");
    EXPECT_EQ(errors[2], "error \xd0\xa3\xd1\xe9\xba\xcd\xb4\xed\xce\xf3");
}

// A host that throws out of a callback: the load ends with 0 and a box, never the exception.
TEST(Load, ExceptionsBecomeAMessageBox) {
    testing::TempDir dir;
    const std::string path = dir.Write("a.s19", kData0);
    LoadRequest request{};
    CSRecordParser parser;
    {
        BoxCatcher catcher(platform::SetMessageBoxHandler);
        // A failed Boost numeric conversion is reported with its own what() text, while the
        // exceptions in the next two blocks get the fixed "Open File Exception".
        ThrowingHost host(Callback::Write, [] { throw boost::numeric::positive_overflow(); });
        EXPECT_EQ(parser.Load(path.c_str(), &host, &request, &host), 0);
        EXPECT_EQ(catcher.boxes, (std::vector<std::string>{boost::numeric::positive_overflow().what()}));
    }
    {
        BoxCatcher catcher(platform::SetMessageBoxHandler);
        ThrowingHost host(Callback::Write, Thrown::StdException);  // std::runtime_error
        EXPECT_EQ(parser.Load(path.c_str(), &host, &request, &host), 0);
        EXPECT_EQ(catcher.boxes, (std::vector<std::string>{"Open File Exception"}));
    }
    {
        BoxCatcher catcher(platform::SetMessageBoxHandler);
        // Throws an int, which no handler for std::exception would catch.
        ThrowingHost host(Callback::Message, Thrown::Integer);
        LoadRequest partial{};
        partial.partialLoad = 1;
        // The message callback throws in both loads, first at the refusal of the partial load and
        // then at the status line, so code before the scan has to be covered too.
        EXPECT_EQ(parser.Load(path.c_str(), &host, &partial, &host), 0);
        EXPECT_EQ(parser.Load(path.c_str(), &host, &request, &host), 0);
        EXPECT_EQ(catcher.boxes, (std::vector<std::string>{"Open File Exception", "Open File Exception"}));
    }
}

// Fails while an exception is already being reported, the last point where one could leave Load.
void ThrowingBox(void*, const char*) { throw std::runtime_error("box handler failure"); }

TEST(Load, AThrowingMessageBoxHandlerStaysInside) {
    testing::TempDir dir;
    const std::string path = dir.Write("a.s19", kData0);
    platform::SetMessageBoxHandler(&ThrowingBox, nullptr);
    ThrowingHost host(Callback::Message, [] { throw std::runtime_error("sink failure"); });
    LoadRequest request{};
    CSRecordParser parser;
    EXPECT_EQ(parser.Load(path.c_str(), &host, &request, &host), 0);
    // The sink throws at the status line, before it matters that the file is missing.
    EXPECT_EQ(parser.Load(dir.File("missing").c_str(), &host, &request, &host), 0);
    RecordingHost recording;
    ReportMessage(&recording, 0, 0);  // the "Read String Table Error!" box
    // Put back before the final check, so that no later test runs with a handler that throws.
    platform::SetMessageBoxHandler(nullptr, nullptr);
    EXPECT_TRUE(recording.calls.empty());
}

TEST(GetFilter, TextsAndNullPointers) {
    CSRecordParser parser;
    // GetFilter takes no sizes, so the caller must provide enough room: the filter text needs 70
    // characters with its NUL and the name 18.
    char filter[80];
    char name[20];
    EXPECT_EQ(parser.GetFilter(filter, name), 1);
    // The part before the bar is shown to the user and the part after it holds the patterns;
    // "*.s*" is in the patterns but not in the shown text.
    EXPECT_STREQ(filter, "S-record File(*.s19;*.mot;*.srec;*.mhx)|*.s19;*.mot;*.srec;*.s*;*.mhx");
    EXPECT_STREQ(name, "Motorola S-Record");
    // Either pointer may be null, and the call still returns 1.
    EXPECT_EQ(parser.GetFilter(nullptr, nullptr), 1);
    EXPECT_EQ(parser.GetFilter(nullptr, name), 1);
}

}  // namespace
}  // namespace tolvane
