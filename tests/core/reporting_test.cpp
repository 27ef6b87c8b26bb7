// SPDX-License-Identifier: MIT
// The status reporter: flags, argument orders, the missing-text box, and the line echoed
// after an invalid record.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/record_parser_access.h"
#include "messages/catalogue.h"
#include "platform/message_box.h"
#include "srecord/reporting.h"
#include "srecord/srecord_parser.h"
#include "support/box_catcher.h"
#include "support/catalogue_names.h"
#include "support/recording_host.h"

namespace tolvane {
namespace {

using Access = CSRecordParserTestAccess;

using testing::BoxCatcher;
using testing::RecordingHost;
using Calls = std::vector<std::string>;

// Only a flag of exactly 1 counts as success. 0, 2, -1 and 7 all come out as errors, so a caller
// that passes some other nonzero value for "ok" reports a failure.
TEST(ReportMessage, OkFlagBecomesIsError) {
    RecordingHost host;
    host.names = testing::CatalogueNames();
    ReportMessage(&host, IDS_PARSE_DONE, 1);
    ReportMessage(&host, IDS_PARSE_FAILED, 0);
    ReportMessage(&host, IDS_PARSE_FAILED, 2);
    ReportMessage(&host, IDS_PARSE_FAILED, -1);
    ReportText(&host, "plain", 1);
    ReportText(&host, "plain", 7);
    EXPECT_EQ(host.calls, (Calls{"status IDS_PARSE_DONE", "error IDS_PARSE_FAILED",
                                 "error IDS_PARSE_FAILED", "error IDS_PARSE_FAILED",
                                 "status plain", "error plain"}));
}

// Neither 0 nor 17 has a text in the catalogue. Each such call opens one box and sends the host
// nothing, whichever way the flag is set.
TEST(ReportMessage, MissingTextShowsTheBoxInstead) {
    BoxCatcher catcher(platform::SetMessageBoxHandler);
    RecordingHost host;
    ReportMessage(&host, 0, 0);
    ReportMessage(&host, 17, 1);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(catcher.boxes, (std::vector<std::string>{"Read String Table Error!",
                                                       "Read String Table Error!"}));
}

// The null check has to come before the text lookup: id 0 opens the box when there is a sink, but
// must not open it here.
TEST(ReportMessage, NullSinkReportsNothingAndShowsNoBox) {
    BoxCatcher catcher(platform::SetMessageBoxHandler);
    ReportMessage(nullptr, 0, 0);
    ReportMessage(nullptr, IDS_PARSE_DONE, 1);
    ReportText(nullptr, "text", 0);
    ReportProgress(nullptr, 100, 40);
    ReportInvalidRecord("S10500001234B5\r\n", IDS_INVALID_SRECORD, nullptr);
    EXPECT_TRUE(catcher.boxes.empty());
}

TEST(ReportProgress, TotalFirstInPositionFirstOut) {
    RecordingHost host;
    ReportProgress(&host, 100, 40);
    // Both values lie above INT32_MAX, so a signed 32-bit step anywhere on the way would show up
    // as a negative number.
    ReportProgress(&host, 0xFFFFFFFFu, 0x80000000u);
    EXPECT_EQ(host.calls, (Calls{"progress 40/100", "progress 2147483648/4294967295"}));
}

// Shared by both echo tests. `echoed` leaves out the "error " prefix that the host puts before it,
// and the CR LF that ends the line.
struct EchoCase {
    const char* name;
    std::string text;  // the file text from the record mark to its end
    std::string echoed;
};

TEST(ReportInvalidRecord, EchoesTheLineUpToCrLfAndAtMost256Characters) {
    // Byte count 0x15 is 21 bytes: 4 of address, 16 of data and 1 checksum. That is 42 digits, and
    // 44 characters with "S3".
    const std::string record44 = "S3150000000000112233445566778899AABBCCDDEE5D";
    ASSERT_EQ(record44.size(), 44u);
    const std::string long300(300, 'A');
    const std::string bareLf = "S9030000FC\nS10500001234B4\nS5030003F9\n";
    // Each line has 15 characters, so the loop stops at 405, well past the cap of 256.
    std::string manyBareLf;
    while (manyBareLf.size() < 400) manyBareLf += "S10500001234B4\n";
    // The lengths 255 and 256 pin the cap from both sides. After 255 characters the CR is the
    // 256th, so cutting to 256 before looking for CR LF would echo a stray CR.
    const EchoCase cases[] = {
        {"line of 44 characters", record44 + "\r\nS9030000FC\r\n", record44},
        {"CR LF 300 characters on", long300 + "\r\n", long300.substr(0, 256)},
        {"exactly 256 before CR LF", std::string(256, 'B') + "\r\n", std::string(256, 'B')},
        {"255 before CR LF", std::string(255, 'C') + "\r\nXYZ", std::string(255, 'C')},
        {"no CR LF before the end", "S9030000FC", "S9030000FC"},
        {"bare LF lines run together", bareLf, bareLf},
        {"bare LF lines, capped", manyBareLf, manyBareLf.substr(0, 256)},
        {"lone CR is not a line end", "S1\rX\r\nrest", "S1\rX"},
        {"empty line", "\r\nS9", ""},
    };
    for (const EchoCase& c : cases) {
        RecordingHost host;
        host.names = testing::CatalogueNames();
        // The scan's text ends with a NUL byte; nothing past it may be read.
        std::vector<char> text(c.text.begin(), c.text.end());
        text.push_back('\0');
        ReportInvalidRecord(text.data(), IDS_INVALID_SRECORD, &host);
        // The message comes first and the line second, as two separate errors. An empty line still
        // sends its second error, with nothing after the prefix.
        EXPECT_EQ(host.calls, (Calls{"error IDS_INVALID_SRECORD", "error " + c.echoed})) << c.name;
    }
}

// The same echo after records that are read whole (every field hexadecimal): the line's end
// is still found wherever it lies after the record's own characters. The checksums are
// wrong by srec_info.
TEST(ReportInvalidRecord, EchoAfterARecordReadWhole) {
    // The bytes sum to 0x171, so the right checksum would be 8E.
    const std::string s3 = "S30C000000000011223344556600";                // 28 characters
    // Byte count 0x7E is 126 bytes, or 252 digits after the first four characters: the record
    // alone fills the cap exactly.
    const std::string s1 = "S17E0010" + std::string(246, '0') + "00";     // 256 characters
    // The longest record a two-digit byte count allows: 4 + 2 * 255 characters. With every other
    // byte zero the right checksum is 00, hence the 01.
    const std::string s3Long = "S3FF00000000" + std::string(500, '0') + "01";  // 514
    const EchoCase cases[] = {
        {"CR LF after the checksum", s3 + "\r\nS9030000FC\r\n", s3},
        {"bare LF lines run together", s3 + "\nS9030000FC\n", s3 + "\nS9030000FC\n"},
        {"the text ends at the checksum", s3, s3},
        {"lone CR after the checksum", s3 + "\rX\r\nS9", s3 + "\rX"},
        {"NUL after the checksum", s3 + std::string(1, '\0') + "S9\r\n", s3},
        {"256 characters, then CR LF", s1 + "\r\n", s1},
        {"256 characters, then more", s1 + "XYZ\r\n", s1},
        {"514 characters", s3Long + "\r\n", s3Long.substr(0, 256)},
    };
    for (const EchoCase& c : cases) {
        std::vector<char> text(c.text.begin(), c.text.end());
        text.push_back('\0');
        LoadRequest request{};
        RecordingHost host;
        host.names = testing::CatalogueNames();
        CSRecordParser parser;
        int32_t dataRecords = 0;
        int32_t expected = -1;
        // The length passed leaves out the closing NUL but counts characters after an embedded
        // one, so in that case the echo must stop at the NUL and not at the length.
        EXPECT_EQ(Access::ParseRecord(parser, text.data(), &request, &host, &dataRecords,
                                      &expected, static_cast<int32_t>(c.text.size()), &host),
                  RECORD_INVALID)
            << c.name;
        // Data bytes reach the host before the checksum is found wrong, so the writes are dropped
        // here and only the reports compared.
        Calls reports;
        for (const std::string& call : host.calls)
            if (call.rfind("write", 0) != 0) reports.push_back(call);
        EXPECT_EQ(reports, (Calls{"error IDS_INVALID_SRECORD", "error " + c.echoed})) << c.name;
    }
}

// The box stands in for the message alone. The record's line needs no catalogue text, so it still
// goes to the host.
TEST(ReportInvalidRecord, LineStillFollowsAMissingText) {
    BoxCatcher catcher(platform::SetMessageBoxHandler);
    RecordingHost host;
    const char text[] = "S4030000FC\r\n";
    ReportInvalidRecord(text, 0, &host);
    EXPECT_EQ(catcher.boxes, (std::vector<std::string>{"Read String Table Error!"}));
    EXPECT_EQ(host.calls, (Calls{"error S4030000FC"}));
}

}  // namespace
}  // namespace tolvane
