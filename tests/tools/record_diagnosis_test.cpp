// SPDX-License-Identifier: MIT
// What the host says about a refused record, read again from the record's text. Checksums are
// worked out by hand (the byte count, address and data bytes summed, FF minus the low byte)
// and agree with srec_cat's "checksum mismatch" on the same records.
#include "records/record_diagnosis.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::host {
namespace {

using Kind = RecordDiagnosis::Kind;

struct Row {
    const char* name;
    std::string text;  // from the record mark on
    bool toEndOfFile;
    Kind kind;
    const char* description;
};

// 13+00+00 + (00+01+...+0F = 78) = 8B, FF-8B = 74.
const std::string kSixteen = "S1130000000102030405060708090A0B0C0D0E0F74";

const Row kRows[] = {
    {"valid", kSixteen + "\n", false, Kind::kNone, ""},
    {"valid in lower case", "s1070010112233443e\n", false, Kind::kNone, ""},
    // The module skips blanks before a field's digits: " 7" is a byte count of 7.
    {"blank before a field's digits", "S1 70010112233443E\n", false, Kind::kNone, ""},
    {"checksum one too high", "S1130000000102030405060708090A0B0C0D0E0F75\n", false, Kind::kChecksum,
     "checksum 75, should be 74"},
    // 13+80+10+00+BD+80+18+7E+80+03+09+26+FD+39 = 45E, FF-5E = A1.
    {"checksum of an S1 line", "S113801000BD80187E80030926FD390000000000A2\r\n", false,
     Kind::kChecksum, "checksum A2, should be A1"},
    // Four address bytes: 09+08+00+00+10+11+22+33+44 = CB, FF-CB = 34.
    {"checksum of an S3 record", "S3090800001011223344F5\n", false, Kind::kChecksum,
     "checksum F5, should be 34"},
    {"S4 is refused by type", "S4030000FC\n", false, Kind::kTypeNotAccepted,
     "record type S4 is not accepted"},
    {"a type is refused before its checksum is looked at", "S6040000FFFF\n", false,
     Kind::kTypeNotAccepted, "record type S6 is not accepted"},
    {"a letter as the type", "SX030000FC\n", false, Kind::kTypeNotAccepted,
     "record type SX is not accepted"},
    {"bad digit in the byte count", "S1G70010112233443E\n", false, Kind::kBadDigit,
     "'G' in the byte count where a hexadecimal digit should be (character 3)"},
    {"blank after a byte count digit", "S17 0010112233443E\n", false, Kind::kBadDigit,
     "' ' in the byte count where a hexadecimal digit should be (character 4)"},
    {"bad digit in the address", "S10700G0112233443E\n", false, Kind::kBadDigit,
     "'G' in the address where a hexadecimal digit should be (character 7)"},
    {"bad digit in the data", "S1070010112G33443E\n", false, Kind::kBadDigit,
     "'G' in the data where a hexadecimal digit should be (character 12)"},
    {"control character in the data", "S1070010112\x01" "33443E\n", false, Kind::kBadDigit,
     "\\x01 in the data where a hexadecimal digit should be (character 12)"},
    {"bad digit in the checksum", "S1030000GG\n", false, Kind::kBadDigit,
     "'G' in the checksum where a hexadecimal digit should be (character 9)"},
    {"byte count past the end of the file", "S1130000000102", true, Kind::kPastEnd,
     "byte count 13 needs 42 characters, 14 are left in the file"},
    {"byte count leaves no room for address and checksum", "S10200FD\n", false, Kind::kNoRoom,
     "byte count 02 leaves no room for the 2-byte address and the checksum"},
    {"S3 with room for its address only", "S3040000FFFC\n", false, Kind::kNoRoom,
     "byte count 04 leaves no room for the 4-byte address and the checksum"},
    {"cut off by the end of the file", "S1\n", true, Kind::kCutOff,
     "the file ends after 3 characters of the record"},
    {"a mark alone at the end", "S", true, Kind::kCutOff,
     "the file ends after 1 character of the record"},
    // A byte count larger than the line: the module reads on into the next line, and what it
    // meets there is not what is wrong. 13 bytes after "S120", 26 characters.
    {"byte count past the line, into the next record",
     "S1200000112233445566778899AA11\n" + kSixteen + "\n", false, Kind::kPastLine,
     "the byte count says 0x20 bytes, the line holds 13"},
    {"byte count past a CR LF line", "S1200000112233445566778899AA11\r\n" + kSixteen + "\r\n",
     false, Kind::kPastLine, "the byte count says 0x20 bytes, the line holds 13"},
    {"byte count past a CR line", "S1200000112233445566778899AA11\r" + kSixteen + "\r", false,
     Kind::kPastLine, "the byte count says 0x20 bytes, the line holds 13"},
    {"byte count past the line and the end of the file", "S1200000112233445566778899AA11\nS9", true,
     Kind::kPastLine, "the byte count says 0x20 bytes, the line holds 13"},
    // One too many: the checksum read from the line end and the next mark.
    {"byte count one more than the line holds", "S106002055661F\nS9030000FC\n", false,
     Kind::kPastLine, "the byte count says 0x06 bytes, the line holds 5"},
    {"half a byte short: the line end is where a digit should be", "S105002055661\nS9030000FC\n",
     false, Kind::kPastLine, "the byte count says 0x05 bytes, the line holds 4"},
    // Something wrong inside the line is what is wrong.
    {"a bad digit inside a line too short", "S1200000G1223344\n" + kSixteen + "\n" + kSixteen,
     false, Kind::kBadDigit, "'G' in the data where a hexadecimal digit should be (character 9)"},
    {"a type not accepted on a line too short", "S4200000\n" + kSixteen + "\n" + kSixteen, false,
     Kind::kTypeNotAccepted, "record type S4 is not accepted"},
    {"a line just long enough", "S105002055661E\nS9030000FC\n", false, Kind::kChecksum,
     "checksum 1E, should be 1F"},
};

TEST(RecordDiagnosis, Table) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const RecordDiagnosis diagnosis = DiagnoseRecord(row.text, row.toEndOfFile);
        EXPECT_TRUE(diagnosis.complete);
        EXPECT_EQ(diagnosis.kind, row.kind);
        EXPECT_EQ(DescribeDiagnosis(diagnosis), row.description);
    }
}

// The first record mark of a file: a line of text there (no record read from it, and no
// "S" and type digit at the start of the line) is named as text; a record with a fault
// keeps its diagnosis.
TEST(RecordDiagnosis, TextBeforeTheRecords) {
    struct TextRow {
        const char* name;
        const char* lineBefore;
        std::string text;
        Kind kind;
        Kind asRead;
    };
    const TextRow rows[] = {
        {"a line of text", "", "Some text\nS1070010112233443E\n", Kind::kText, Kind::kBadDigit},
        {"a mark inside a word", "Thi", "s is text\nS1070010112233443E\n", Kind::kText,
         Kind::kBadDigit},
        {"a mark and a digit after other text on its line", "# ", "S1 is text\n", Kind::kText,
         Kind::kBadDigit},
        {"a word whose count runs past its line", "", "SAFE\nS1070010112233443E\n", Kind::kText,
         Kind::kPastEnd},
        {"a record with a bad digit", "", "S1070010112G33443E\n", Kind::kBadDigit, Kind::kNone},
        {"a record indented", "  \t", "S1070010112G33443E\n", Kind::kBadDigit, Kind::kNone},
        {"a record with a wrong checksum after text", "# ", "S105002055661E\n", Kind::kChecksum,
         Kind::kNone},
        {"a letter as the type of a whole record", "", "SX030000FC\n", Kind::kTypeNotAccepted,
         Kind::kNone},
    };
    for (const TextRow& row : rows) {
        SCOPED_TRACE(row.name);
        const RecordDiagnosis diagnosis =
            DiagnoseFirstRecord(row.lineBefore, DiagnoseRecord(row.text, true));
        EXPECT_EQ(diagnosis.kind, row.kind);
        if (row.kind == Kind::kText) {
            EXPECT_EQ(diagnosis.asRead, row.asRead);
            EXPECT_EQ(DescribeDiagnosis(diagnosis), "plain text, not a record");
        }
    }
}

// A text cut short (an echo of 256 characters, say) says nothing it cannot know: the caller
// reads the record from the file instead.
TEST(RecordDiagnosis, TooLittleTextIsNoVerdict) {
    const char* const cut[] = {"S1130000000102", "S1", "S1070010112"};
    for (const char* text : cut) {
        SCOPED_TRACE(text);
        const RecordDiagnosis diagnosis = DiagnoseRecord(text, false);
        EXPECT_FALSE(diagnosis.complete);
        EXPECT_EQ(diagnosis.kind, Kind::kNone);
        EXPECT_EQ(DescribeDiagnosis(diagnosis), "");
    }
}

TEST(RecordDiagnosis, FieldsAreReadAsTheModuleReadsThem) {
    struct FieldRow {
        const char* text;
        int width;
        bool readable;
        uint32_t value;
        std::size_t bad;
    };
    const FieldRow rows[] = {
        {"1F", 2, true, 0x1F, 0},     {"  ", 2, true, 0, 0},        {" 5", 2, true, 5, 0},
        {"5 ", 2, false, 0, 1},       {"0800C1", 6, true, 0x0800C1, 0},
        {"ab", 2, true, 0xAB, 0},     {"G0", 2, false, 0, 0},       {"1", 2, false, 0, 1},
        {"FFFFFFFF", 8, true, 0xFFFFFFFF, 0},
    };
    for (const FieldRow& row : rows) {
        SCOPED_TRACE(row.text);
        uint32_t value = 99;
        std::size_t bad = 99;
        ASSERT_EQ(ReadRecordField(row.text, 0, row.width, &value, &bad), row.readable);
        if (row.readable) EXPECT_EQ(value, row.value);
        else EXPECT_EQ(bad, row.bad);
    }
    // A NUL byte ends a field early, as the end of the module's file text does.
    uint32_t value = 0;
    std::size_t bad = 0;
    EXPECT_TRUE(ReadRecordField(std::string("7\0x", 3), 0, 3, &value, &bad));
    EXPECT_EQ(value, 7u);
}

}  // namespace
}  // namespace tolvane::host
