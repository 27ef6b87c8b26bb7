// SPDX-License-Identifier: MIT
// The record parser, one record at a time: field positions, the order of the tests, the
// window, the counters and the data sum, and what reaches the host.
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/record_parser_access.h"
#include "srecord/srecord_parser.h"
#include "support/catalogue_names.h"
#include "support/recording_host.h"

namespace tolvane {
namespace {

using Access = CSRecordParserTestAccess;

using testing::RecordingHost;
using Calls = std::vector<std::string>;
using Bytes = std::map<uint64_t, uint8_t>;

// Runs single records through the parser and compares everything they leave behind. Tables of
// ParseCase go through Verify, which builds a request from the case's Window, parses with a new
// parser and a recording host, then checks the result, the ordered host calls, the host memory,
// both counters and the data sum. Small helpers build the expected calls and bytes for long runs
// of writes. The last two tests skip Verify: one passes missing arguments to a single shared
// parser, the other calls ReadHexField directly.
struct Window {
    int64_t sourceStart = 0;
    uint64_t bufferOffset = 0;
    int64_t length = 0;
};

struct ParseCase {
    const char* name;
    std::string text;       // from the record mark to the end of the file text
    Window window;
    // Zero or more is the number of data bytes in the record, whether or not the window let them
    // through. -1 rejects the record but lets a scan go on, -2 is a refused write and -3 a
    // malformed record; the last two stop the scan.
    int32_t result;
    Calls calls;            // everything the host saw, in order
    Bytes written;          // the host buffer afterwards
    int32_t dataRecords;    // dataRecordCount afterwards (from 0)
    int32_t expected;       // expectedRecordCount afterwards (from -1)
    // Sums data bytes only, not the count, address or checksum: 0x12 + 0x34 = 0x46. Header bytes
    // and bytes outside the window are included.
    uint64_t dataSum;       // dataSum afterwards (from 0)
    int refuseWrite = 0;    // 1-based write that the host refuses
    // Set explicitly where the parser must be told of less text than the buffer holds, or where
    // the limit itself is the point of the case.
    int32_t remaining = -1; // -1: the length of `text`
};

const char* const kWrite = "write 7 @0x";

// The offset must be lowercase hex without leading zeros, because calls are compared as strings:
// W("10") is "write 7 @0x10 +1". The 7 is the buffer number that Verify puts in the request.
std::string W(const char* offset) { return std::string(kWrite) + offset + " +1"; }

void Verify(const ParseCase& c) {
    SCOPED_TRACE(c.name);
    // An exact-size copy with the scan's closing NUL, so that a read past it is caught by
    // the sanitizers.
    std::unique_ptr<char[]> text(new char[c.text.size() + 1]);
    // Copies by size rather than up to a NUL, since one case carries a NUL inside its byte-count
    // field.
    std::memcpy(text.get(), c.text.data(), c.text.size());
    text[c.text.size()] = '\0';

    LoadRequest request{};
    request.sourceStart = c.window.sourceStart;
    request.bufferOffset = c.window.bufferOffset;
    request.length = c.window.length;
    request.bufferNumber = 7;
    // One host serves as both buffer target and progress sink, so writes and error reports land in
    // a single list and their relative order is checked too.
    RecordingHost host;
    // With the catalogue loaded, a message is recorded under its id name, so the expected calls
    // need not repeat the message texts.
    host.names = testing::CatalogueNames();
    host.refuseWrite = c.refuseWrite;
    CSRecordParser parser;
    int32_t dataRecords = 0;
    // Starts at -1 so that a count taken from an S5 record can be told from a variable nobody
    // wrote.
    int32_t expected = -1;
    const int32_t remaining = c.remaining >= 0 ? c.remaining : static_cast<int32_t>(c.text.size());

    EXPECT_EQ(Access::ParseRecord(parser, text.get(), &request, &host, &dataRecords, &expected,
                                  remaining, &host),
              c.result);
    EXPECT_EQ(host.calls, c.calls);
    EXPECT_EQ(host.memory, c.written);
    EXPECT_EQ(dataRecords, c.dataRecords);
    EXPECT_EQ(expected, c.expected);
    EXPECT_EQ(Access::DataSum(parser), c.dataSum);
}

// Length 0 means no upper limit, so addresses are taken from 0 upwards and map to equal buffer
// offsets.
const Window kNoWindow{};

// The checksum is the complement of the low byte of the sum of count, address and data: for
// S10500001234B4, 05 + 12 + 34 = 4B, which gives B4. An S1 record without data still counts as a
// data record, and an S5 record delivers its count through the address field.
TEST(ParseRecord, AcceptedRecords) {
    const ParseCase cases[] = {
        {"S1 with two bytes", "S10500001234B4", kNoWindow, 2, {W("0"), W("1")},
         {{0, 0x12}, {1, 0x34}}, 1, -1, 0x46},
        {"lowercase", "s10500001234b4", kNoWindow, 2, {W("0"), W("1")},
         {{0, 0x12}, {1, 0x34}}, 1, -1, 0x46},
        {"blank for the byte count's leading zero", "S1 500001234B4", kNoWindow, 2,
         {W("0"), W("1")}, {{0, 0x12}, {1, 0x34}}, 1, -1, 0x46},
        {"followed by a line end and more records", "S10500001234B4\r\nS9030000FC\r\n", kNoWindow,
         2, {W("0"), W("1")}, {{0, 0x12}, {1, 0x34}}, 1, -1, 0x46},
        {"S2 at a 24-bit address", "S20601234512344A", kNoWindow, 2, {W("12345"), W("12346")},
         {{0x12345, 0x12}, {0x12346, 0x34}}, 1, -1, 0x46},
        {"record count", "S5030003F9", kNoWindow, 0, {}, {}, 0, 3, 0},
        {"header", "S00600004844521B", kNoWindow, 3, {}, {}, 0, -1, 0xDE},
        {"S9 termination", "S9030000FC", kNoWindow, 0, {}, {}, 0, -1, 0},
        {"S8 termination", "S804000000FB", kNoWindow, 0, {}, {}, 0, -1, 0},
        {"S7 termination", "S70500000000FA", kNoWindow, 0, {}, {}, 0, -1, 0},
        {"S7 with a start address", "S70508000000F2", kNoWindow, 0, {}, {}, 0, -1, 0},
        {"data record without data", "S1030000FC", kNoWindow, 0, {}, {}, 1, -1, 0},
        {"record count with bytes after the count: summed, never written", "S5050003AABB92",
         kNoWindow, 2, {}, {}, 0, 3, 0x165},
        {"S3 at the top of the 32-bit range goes on past it", "S307FFFFFFFF1122C9", kNoWindow, 2,
         {W("ffffffff"), W("100000000")}, {{0xFFFFFFFFu, 0x11}, {0x100000000u, 0x22}}, 1, -1,
         0x33},
    };
    for (const ParseCase& c : cases) Verify(c);
}

// A byte lands at bufferOffset + address - sourceStart. With start 0x1000 and offset 0x10, the
// record at 0x0FFE loses its first two bytes and puts 03 and 04 at 0x10 and 0x11, yet the result
// stays 4 and the sum 0x0A because skipped bytes still count. A negative length takes nothing,
// unlike length 0.
TEST(ParseRecord, AddressWindow) {
    const ParseCase cases[] = {
        {"both bytes past the window", "S30700000100AABB92", {0, 0, 0x100}, 2, {}, {}, 1, -1,
         0x165},
        {"window cuts in and translates", "S1070FFE01020304E1", {0x1000, 0x10, 0x20}, 4,
         {W("10"), W("11")}, {{0x10, 0x03}, {0x11, 0x04}}, 1, -1, 0x0A},
        {"window ends inside the record", "S1070FFE01020304E1", {0xFFE, 0, 3}, 4,
         {W("0"), W("1"), W("2")}, {{0, 1}, {1, 2}, {2, 3}}, 1, -1, 0x0A},
        {"length with its top bit set takes nothing", "S10500001234B4", {0, 0, INT64_MIN}, 2, {},
         {}, 1, -1, 0x46},
        {"length -1 takes nothing", "S10500001234B4", {0, 0, -1}, 2, {}, {}, 1, -1, 0x46},
        {"negative start: every address is above it", "S10500001234B4", {-2, 0, 0}, 2,
         {W("2"), W("3")}, {{2, 0x12}, {3, 0x34}}, 1, -1, 0x46},
        {"very negative start cannot wrap the distance", "S10500001234B4", {INT64_MIN, 0, 0x10},
         2, {}, {}, 1, -1, 0x46},
    };
    for (const ParseCase& c : cases) Verify(c);
}

// The writes of one byte each at `count` offsets from `first` on.
Calls WritesFrom(uint64_t first, int count) {
    Calls calls;
    for (int i = 0; i < count; ++i) {
        char offset[24];
        // Prints the same form that W expects; 16 hex digits and the NUL fit the 24 characters.
        std::snprintf(offset, sizeof offset, "%llx", static_cast<unsigned long long>(first + i));
        calls.push_back(W(offset));
    }
    return calls;
}

// Takes the list by value, so the caller's writes are extended with the closing error in a copy.
Calls Then(Calls calls, const std::string& last) {
    calls.push_back(last);
    return calls;
}

// The first `count` of the bytes 01, 02, ... placed from `first` on.
Bytes CountingFrom(uint64_t first, int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i) bytes[first + i] = static_cast<uint8_t>(i + 1);
    return bytes;
}

// No buffer offset goes past 2^64 - 1: the first byte whose offset would wrap is refused
// like a host refusal, with the bytes before it written and every byte up to it summed.
TEST(ParseRecord, OffsetsNeverWrapPast2To64) {
    // 16 bytes 01 to 10 at FFFFFFF8 (checksum checked with srec_info); data sum 0x88.
    const std::string s3 = "S315FFFFFFF80102030405060708090A0B0C0D0E0F106D";
    const char* const failed = "error IDS_WRITE_BUFFER_FAILED";
    // In the first row 0xFFFFFFF8 + 0xFFFFFFFF00000008 is exactly 2^64, so nothing is written and
    // only 01 is summed. The second row's offset is 0x10 lower, so its 16 bytes end at 2^64 - 1.
    // One more in the third row leaves room for 15, though the refused sixteenth byte is still in
    // the sum 0x88. In the last row the window ends just below the first address, so no offset is
    // needed and nothing fails.
    const ParseCase cases[] = {
        {"the first byte would land at 2^64", s3, {0, 0xFFFFFFFF00000008u, 0}, -2, {failed}, {},
         1, -1, 0x01},
        {"the last byte lands at 2^64 - 1", s3, {0, 0xFFFFFFFEFFFFFFF8u, 0}, 16,
         WritesFrom(0xFFFFFFFFFFFFFFF0u, 16), CountingFrom(0xFFFFFFFFFFFFFFF0u, 16), 1, -1, 0x88},
        {"the last byte would land at 2^64", s3, {0, 0xFFFFFFFEFFFFFFF9u, 0}, -2,
         Then(WritesFrom(0xFFFFFFFFFFFFFFF1u, 15), failed), CountingFrom(0xFFFFFFFFFFFFFFF1u, 15),
         1, -1, 0x88},
        {"a window that starts high leaves room", s3, {0xFFFFFFF8, 0xFFFFFFFFFFFFFFF0u, 0}, 16,
         WritesFrom(0xFFFFFFFFFFFFFFF0u, 16), CountingFrom(0xFFFFFFFFFFFFFFF0u, 16), 1, -1, 0x88},
        {"buffer offset 2^64 - 1 takes one byte", "S10500001234B4", {0, 0xFFFFFFFFFFFFFFFFu, 0},
         -2, {W("ffffffffffffffff"), failed}, {{0xFFFFFFFFFFFFFFFFu, 0x12}}, 1, -1, 0x46},
        {"a record across the window's start", "S1070FFE01020304E1",
         {0x1000, 0xFFFFFFFFFFFFFFFFu, 0x20}, -2, {W("ffffffffffffffff"), failed},
         {{0xFFFFFFFFFFFFFFFFu, 0x03}}, 1, -1, 0x0A},
        {"outside the window nothing is refused", s3, {0, 0xFFFFFFFF00000008u, 0xFFFFFFF8}, 16,
         {}, {}, 1, -1, 0x88},
    };
    for (const ParseCase& c : cases) Verify(c);
}

// Data is written and summed before the checksum is compared, so a -1 does not undo it. With count
// 06 the parser takes B4 as a third data byte and CR LF as the checksum field, which reads as 0
// because it is all white space; the sum 06 + 12 + 34 + B4 = 0x100 calls for FF, so the record is
// rejected.
TEST(ParseRecord, RejectedRecordsGoOnAfterTheirEffects) {
    // A rejection makes two reports: the message, then the record's own text without its line end.
    const Calls invalid5 = {"error IDS_INVALID_SRECORD", "error S10500001234B5"};
    const ParseCase cases[] = {
        {"wrong checksum: bytes already written, counted and summed", "S10500001234B5\r\n",
         kNoWindow, -1, {W("0"), W("1"), invalid5[0], invalid5[1]}, {{0, 0x12}, {1, 0x34}}, 1, -1,
         0x46},
        {"type 4", "S4030000FC", kNoWindow, -1, {"error IDS_INVALID_SRECORD", "error S4030000FC"},
         {}, 0, -1, 0},
        {"type 6", "S6030000FC\r\n", kNoWindow, -1,
         {"error IDS_INVALID_SRECORD", "error S6030000FC"}, {}, 0, -1, 0},
        {"type that is not a digit", "SX030000FC", kNoWindow, -1,
         {"error IDS_INVALID_SRECORD", "error SX030000FC"}, {}, 0, -1, 0},
        {"byte count one too large takes the checksum from CR LF", "S10600001234B4\r\nS9030000FC",
         kNoWindow, -1,
         {W("0"), W("1"), W("2"), "error IDS_INVALID_SRECORD", "error S10600001234B4"},
         {{0, 0x12}, {1, 0x34}, {2, 0xB4}}, 1, -1, 0xFA},
    };
    for (const ParseCase& c : cases) Verify(c);
}

// A refused write wins over a bad checksum because it happens first, and the refused byte is
// already in the data sum. An unreadable checksum field gives -3 even for type 4, where a readable
// one would give -1 for the type.
TEST(ParseRecord, FailuresThatStopTheScan) {
    // With four characters or fewer left the parser returns -3 silently; with more, a count that
    // overruns the text or cannot cover address and checksum also reports IDS_FORMAT_ERROR. Count
    // 0x13 needs 4 + 2 * 19 = 42 characters, but that row has 32. In the NUL row the literal is
    // split so that the 5 is not read as part of the octal escape.
    const ParseCase cases[] = {
        {"host refuses the second byte", "S10500001234B4", kNoWindow, -2,
         {W("0"), W("1"), "error IDS_WRITE_BUFFER_FAILED"}, {{0, 0x12}}, 1, -1, 0x46, 2},
        {"host refuses the first byte of a record with a bad checksum", "S10500001234B5",
         kNoWindow, -2, {W("0"), "error IDS_WRITE_BUFFER_FAILED"}, {}, 1, -1, 0x12, 1},
        {"the word Some", "Some text follows", kNoWindow, -3, {}, {}, 0, -1, 0},
        {"blank after a digit of the address", "S1050 001234B4", kNoWindow, -3, {}, {}, 0, -1, 0},
        {"blank after a digit of the byte count", "S10 00001234B4", kNoWindow, -3, {}, {}, 0, -1,
         0},
        {"bad digit in the third data byte", "S1070000AABBXXDD33", kNoWindow, -3,
         {W("0"), W("1")}, {{0, 0xAA}, {1, 0xBB}}, 1, -1, 0x165},
        {"bad checksum field is found before the type is looked at", "S405000012340G", kNoWindow,
         -3, {}, {}, 0, -1, 0},
        {"bad address digit: not counted", "S5030G03F9", kNoWindow, -3, {}, {}, 0, -1, 0},
        {"last record runs past the end of the text", "S1130000000102030405060708090A0B", kNoWindow,
         -3, {"error IDS_FORMAT_ERROR"}, {}, 0, -1, 0},
        {"byte count FF at the end of the text", "S1FF", kNoWindow, -3, {}, {}, 0, -1, 0, 0, 4},
        {"byte count FF with text to spare", "S1FF0000", kNoWindow, -3, {"error IDS_FORMAT_ERROR"},
         {}, 0, -1, 0},
        {"four characters left", "S105", kNoWindow, -3, {}, {}, 0, -1, 0},
        {"remaining says four although more follows", "S10500001234B4", kNoWindow, -3, {}, {}, 0,
         -1, 0, 0, 4},
        {"byte count leaves no room for address and checksum", "S10200FD", kNoWindow, -3,
         {"error IDS_FORMAT_ERROR"}, {}, 0, -1, 0},
        {"byte count 0", "S100", kNoWindow, -3, {}, {}, 0, -1, 0, 0, 4},
        {"byte count 0 with text to spare", "S100FFFF", kNoWindow, -3, {"error IDS_FORMAT_ERROR"},
         {}, 0, -1, 0},
        {"S3 whose count covers only part of the address", "S3040000000000", kNoWindow, -3,
         {"error IDS_FORMAT_ERROR"}, {}, 0, -1, 0},
        {"NUL ends the byte-count field early: count 0", std::string("S1\0" "5000000", 9), kNoWindow,
         -3, {"error IDS_FORMAT_ERROR"}, {}, 0, -1, 0},
    };
    for (const ParseCase& c : cases) Verify(c);
}

TEST(ParseRecord, MissingArgumentsAreMalformed) {
    // A valid record of 14 characters, so that in the calls returning -3 the one bad argument is
    // the only possible cause.
    const char text[] = "S10500001234B4";
    LoadRequest request{};
    RecordingHost host;
    CSRecordParser parser;
    int32_t counted = 0;
    int32_t expected = -1;
    auto parse = [&parser](const char* t, const LoadRequest* r, IBufferTarget* h, int32_t* n,
                           int32_t* e, int32_t remaining, IProgressSink* s) {
        return Access::ParseRecord(parser, t, r, h, n, e, remaining, s);
    };
    EXPECT_EQ(parse(nullptr, &request, &host, &counted, &expected, 14, &host), -3);
    EXPECT_EQ(parse(text, nullptr, &host, &counted, &expected, 14, &host), -3);
    EXPECT_EQ(parse(text, &request, nullptr, &counted, &expected, 14, &host), -3);
    EXPECT_EQ(parse(text, &request, &host, nullptr, &expected, 14, &host), -3);
    EXPECT_EQ(parse(text, &request, &host, &counted, nullptr, 14, &host), -3);
    EXPECT_EQ(parse(text, &request, &host, &counted, &expected, 0, &host), -3);
    EXPECT_EQ(parse(text, &request, &host, &counted, &expected, -100, &host), -3);
    // The same host is target and sink, so an empty list shows that the refused calls neither
    // wrote nor reported anything.
    EXPECT_TRUE(host.calls.empty());
    // A null sink changes only what is reported.
    EXPECT_EQ(parse("S10500001234B5", &request, &host, &counted, &expected, 14, nullptr), -1);
    // The parser is shared by all the calls above, so 0x12 + 0x34 alone shows that the refused
    // ones added nothing to the sum.
    EXPECT_EQ(Access::DataSum(parser), 0x46u);
}

struct HexCase {
    const char* field;
    int32_t result;
    uint32_t value;  // checked only when result is 0
};

TEST(ReadHexField, DigitsWhiteSpaceAndLimits) {
    // White space is skipped only before the digits, and a field with no digits reads as 0, which
    // is why blanks can stand for a leading zero. Conversion stops after eight digits without
    // looking further, so the Z in "12345678Z" does no harm. The literal "\xA0" "1" is split to
    // keep the 1 out of the hex escape.
    const HexCase cases[] = {
        {"00", 0, 0},          {"7f", 0, 0x7F},         {"Ab", 0, 0xAB},
        {"FFFFFFFF", 0, 0xFFFFFFFFu},                   {"12345678", 0, 0x12345678},
        {"", 0, 0},            {"  ", 0, 0},            {" \t\n\v\f\r5", 0, 5},
        {" 5", 0, 5},          {"5 ", -1, 0},           {"0x10", -1, 0},
        {"G0", -1, 0},         {"-1", -1, 0},           {"+1", -1, 0},
        {"\xA0" "1", -1, 0},   {"123456789", 0, 0x12345678},  // at most 8 digits are converted
        {"12345678Z", 0, 0x12345678},
    };
    for (const HexCase& c : cases) {
        // A nonzero start value shows that a result of 0 really stored its value, even when that
        // value is 0.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(ReadHexField(c.field, &value), c.result) << '"' << c.field << '"';
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << '"' << c.field << '"';
        }
    }
}

}  // namespace
}  // namespace tolvane
