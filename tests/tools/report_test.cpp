// SPDX-License-Identifier: MIT
// What --info and --json say of a load: the facts as text, and the JSON document read back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "reports/file_info.h"
#include "reports/json_report.h"
#include "support/ctype_locale.h"

namespace tolvane::host {
namespace {

using tolvane::testing::CtypeLocale;

// Checks the text and JSON reports of a load against hand-built facts, so no S-record file is
// parsed here. AppFacts describes a consistent load of 23 records and BadFile a failed one; the
// tests take these fixtures and change fields to reach other branches. The text test compares
// whole strings. The JSON tests hand the structures to JsonReport, parse what comes back and
// compare values, so spacing and key order do not matter. Texts are converted by the ctype locale,
// which must be set before the report is made.
FileFacts AppFacts() {
    FileFacts facts;
    // The numbers must agree: 1 S0, 20 S3, 1 S5 and 1 S7 make 23, and the S5 count of 20 equals
    // the S3 records, so the count is reported as matching.
    facts.records = 23;
    facts.byType[0] = 1;
    facts.byType[3] = 20;
    facts.byType[5] = 1;
    facts.byType[7] = 1;
    facts.hasHeader = true;
    facts.header = "app.srec";
    facts.headerLine = 1;
    facts.terminations = 1;
    facts.entryType = '7';
    facts.entryKnown = true;
    facts.entryAddress = 0x080000C1;
    facts.entryLine = 23;
    facts.lastType = '7';
    facts.lastLine = 23;
    facts.countType = '5';
    facts.countKnown = true;
    facts.count = 20;
    facts.countLine = 22;
    // One fewer than the records: the last line has no line end.
    facts.lf = 22;
    return facts;
}

TEST(Info, FactsAsText) {
    struct Row {
        const char* name;
        FileFacts facts;
        const char* text;
    };
    FileFacts odd;
    odd.records = 4;
    odd.byType[1] = 2;
    odd.byType[6] = 1;
    odd.otherTypes = 1;
    odd.hasHeader = true;
    // The literal is split because \x01B would be read as one hex escape.
    odd.header = std::string("A\x01" "B\n", 4);
    odd.headerLine = 2;
    odd.countType = '6';
    odd.countKnown = true;
    // Three against the two S1 records, which brings out the mismatch text; the record of another
    // type does not count as data.
    odd.count = 3;
    odd.countLine = 4;
    odd.lf = 2;
    odd.crlf = 1;
    FileFacts twoEnds = AppFacts();
    twoEnds.terminations = 2;
    twoEnds.entryType = '9';
    // An S9 address prints with four digits, where the S7 address of AppFacts prints with eight.
    twoEnds.entryAddress = 0x8000;
    twoEnds.countKnown = false;
    const Row rows[] = {
        {"header, S7 entry, S5 count", AppFacts(),
         "Header:    \"app.srec\" (line 1)\n"
         "Entry:     0x080000C1 (S7, line 23)\n"
         "Records:   23: S0 1, S3 20, S5 1, S7 1\n"
         "Count:     S5 at line 22: 20 data records, as read\n"
         "Line ends: LF\n"},
        {"controls in the header, S6 that does not match, no entry", odd,
         "Header:    \"A\\x01B\\x0A\" (line 2)\n"
         "Entry:     none (no S7, S8 or S9 record)\n"
         "Records:   4: S1 2, S6 1, other 1\n"
         "Count:     S6 at line 4: 3 data records, but 2 read (the module refuses S6 records)\n"
         "Line ends: mixed (1 CR LF, 2 LF)\n"},
        {"two termination records, an unreadable count", twoEnds,
         "Header:    \"app.srec\" (line 1)\n"
         "Entry:     0x8000 (S9, line 23; 2 termination records)\n"
         "Records:   23: S0 1, S3 20, S5 1, S7 1\n"
         "Count:     S5 at line 22: unreadable\n"
         "Line ends: LF\n"},
        {"nothing", FileFacts{},
         "Header:    none\n"
         "Entry:     none (no S7, S8 or S9 record)\n"
         "Records:   0\n"
         "Count:     none\n"
         "Line ends: none\n"},
    };
    CtypeLocale c("C");
    for (const Row& row : rows) EXPECT_EQ(FactsText(row.facts), row.text) << row.name;
}

FileLoad BadFile() {
    FileLoad file;
    file.path = "bad.s19";
    file.loaded = false;
    file.dataSum = 0x1BAC;
    // Ends are exclusive: 0x40 and 0x0C bytes, together the 0x4C expected as bytes_written.
    file.ranges = {{0x8000, 0x8040}, {0x8100, 0x810C}};
    RecordProblem problem;
    problem.line = 3;
    problem.messages = {"Invalid S-record"};
    problem.record = "S113801000BD80187E80030926FD390000000000A2";
    problem.diagnosis.kind = RecordDiagnosis::Kind::kChecksum;
    problem.diagnosis.held = 0xA2;
    // The checksum is the complement of the low byte of the sum of length, address and data: the
    // sum here is 0x45E, and 0xFF - 0x5E = 0xA1.
    problem.diagnosis.expected = 0xA1;
    file.log.problems = {problem};
    // Far more than the one problem kept above: 25 - 1 leaves 24 not shown, and the single error
    // note is shown, so it adds nothing.
    file.log.badRecords = 25;
    file.log.firstBadLine = 3;
    file.log.notes = {{7, "the file ends without a termination record (S7, S8 or S9)", true},
                      {0, "File parsing failed", false}};
    file.log.errorNotes = 1;
    file.log.errorNotesShown = 1;
    return file;
}

TEST(Json, DocumentReadBack) {
    FileLoad good;
    good.path = "app.srec";
    good.loaded = true;
    good.dataSum = 0xFFFFFFFFFFFFFFFF;  // 64 bits, exactly
    good.ranges = {{0x100, 0x104}};
    good.facts = std::make_shared<FileFacts>(AppFacts());
    tolvane::LoadRequest load{};
    load.sourceStart = 0x08000000;
    load.bufferOffset = 0x100;
    ImageReport image;
    image.path = "flash.bin";
    image.written = true;
    image.size = 4;
    image.extent = {0x100, 0x104};
    const std::vector<FileLoad> files = {BadFile(), good};
    image.error = "flash.bin: No space left on device";
    const auto document = nlohmann::json::parse(JsonReport(
        files, {{0, 1, 0x101, 2, 1}}, image, load, 1, {"no translation named 'X'", "a gap"}));

    const auto& bad = document["files"][0];
    EXPECT_EQ(bad["path"], "bad.s19");
    EXPECT_EQ(bad["loaded"], false);
    EXPECT_EQ(bad["data_sum"], 0x1BAC);
    EXPECT_EQ(bad["bytes_written"], 0x40 + 0x0C);
    // Offsets become addresses: + 0x08000000 - 0x100.
    EXPECT_EQ(bad["ranges"][1]["start"], 0x08008000);
    EXPECT_EQ(bad["ranges"][1]["end"], 0x0800800C);
    EXPECT_EQ(bad["bad_records"], 25);
    // Must stop the test on a mismatch: indexing a const JSON array past its end is undefined.
    ASSERT_EQ(bad["errors"].size(), 2u);
    EXPECT_EQ(bad["errors"][0]["line"], 3);
    EXPECT_EQ(bad["errors"][0]["message"], "Invalid S-record: checksum A2, should be A1");
    EXPECT_EQ(bad["errors"][0]["record"], "S113801000BD80187E80030926FD390000000000A2");
    EXPECT_TRUE(bad["errors"][1]["line"].is_null());
    EXPECT_EQ(bad["errors"][1]["message"], "File parsing failed");
    EXPECT_EQ(bad["errors_not_shown"], 24);
    EXPECT_EQ(bad["warnings"][0]["line"], 7);
    // BadFile sets no facts, so the key is left out altogether.
    EXPECT_FALSE(bad.contains("info"));

    const auto& app = document["files"][1];
    // Read as an integer because a double cannot hold 2^64 - 1 and would round it to 2^64.
    EXPECT_EQ(app["data_sum"].get<uint64_t>(), 0xFFFFFFFFFFFFFFFFu);
    EXPECT_EQ(app["info"]["header"], "app.srec");
    // The entry address comes from the record as it is; unlike the ranges, it is not shifted by
    // the load request.
    EXPECT_EQ(app["info"]["entry_address"], 0x080000C1);
    EXPECT_EQ(app["info"]["entry_record"], "S7");
    EXPECT_EQ(app["info"]["records_by_type"]["S3"], 20);
    EXPECT_EQ(app["info"]["count_record"]["type"], "S5");
    EXPECT_EQ(app["info"]["count_record"]["matches"], true);
    EXPECT_EQ(app["info"]["line_ends"], "LF");

    EXPECT_EQ(document["overlaps"][0]["earlier"], "bad.s19");
    EXPECT_EQ(document["overlaps"][0]["later"], "app.srec");
    // The overlap is taken as handed in, not worked out from the ranges: offset 0x101 + 0x08000000
    // - 0x100 gives 0x08000001.
    EXPECT_EQ(document["overlaps"][0]["first"], 0x08000001);
    EXPECT_EQ(document["overlaps"][0]["bytes"], 2);
    EXPECT_EQ(document["overlaps"][0]["different_bytes"], 1);
    EXPECT_EQ(document["image"]["path"], "flash.bin");
    EXPECT_EQ(document["image"]["size"], 4);
    EXPECT_EQ(document["image"]["start"], 0x08000000);
    EXPECT_EQ(document["image"]["error"], "flash.bin: No space left on device");
    EXPECT_EQ(document["warnings"], nlohmann::json({"no translation named 'X'", "a gap"}));
    EXPECT_EQ(document["exit_status"], 1);
}

// The module's texts come in the locale's codeset; the document is UTF-8 whatever it is, and
// bytes that are no UTF-8 (a header record's data) do not break it.
TEST(Json, TextsBecomeUtf8) {
    FileLoad file = BadFile();
    file.log.notes = {{0, "\xD0\xA3\xD1\xE9", false}};  // GBK for U+6821 U+9A8C
    file.facts = std::make_shared<FileFacts>(AppFacts());
    // The cast is valid because make_shared created a non-const object; only the pointer in
    // FileLoad is const.
    std::const_pointer_cast<FileFacts>(file.facts)->header = "\xFF\x01";
    ImageReport image;
    image.asked = false;
    CtypeLocale gbk("zh_CN.GBK");
    if (!gbk.ok()) GTEST_SKIP() << "zh_CN.GBK is not installed (scripts/setup.sh makes it)";
    const auto document = nlohmann::json::parse(JsonReport({file}, {}, image, {}, 1));
    EXPECT_EQ(document["files"][0]["errors"][1]["message"], "\xE6\xA0\xA1\xE9\xAA\x8C");
    // FF can start no UTF-8 sequence and becomes U+FFFD (EF BF BD); the control byte 01 survives
    // the round trip.
    EXPECT_EQ(document["files"][0]["info"]["header"], "\xEF\xBF\xBD\x01");
    EXPECT_TRUE(document["image"].is_null());
    EXPECT_EQ(document["warnings"], nlohmann::json::array());
}

}  // namespace
}  // namespace tolvane::host
