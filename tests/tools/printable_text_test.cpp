// SPDX-License-Identifier: MIT
// Texts from files and paths, filtered for the terminal under the codesets a user may run:
// byte for byte, controls shown as \xHH and the locale's own characters unchanged.
#include "base/printable_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ctype_locale.h"

namespace tolvane::host {
namespace {

// Checks how PrintableText, PrintableLines and PrintableLine turn raw bytes into text for a
// terminal. A CtypeLocale is set up before the calls, because the codeset decides which bytes form
// a character: caf\xc3\xa9 passes under C.UTF-8 and becomes caf\xC3\xA9 under C. The three
// functions differ in line breaks: the first shows them in hex, the second keeps \n, and the third
// stops at the first \r or \n.
struct Row {
    const char* locale;
    std::string text;
    std::string shown;
};

TEST(PrintableText, ControlsAreShownInHexAndTheLocalesCharactersPass) {
    // Literals are split after some escapes because \x takes every hex digit that follows:
    // "\x9b2J" would be one escape, 9b2. The bytes of a broken sequence are shown and reading
    // resumes after them, so in \xe4\xb8 followed by A, the A passes and so does the whole
    // character behind it. In GBK 0x40 can be a trail byte but "2" cannot, so \x81\x40 passes
    // while \x9b before "2J" is shown in hex.
    const std::vector<Row> rows = {
        // The C locale is plain ASCII: every byte above 0x7F is shown.
        {"C", "plain", "plain"},
        {"C", "\x9b" "2J", "\\x9B2J"},
        {"C", "\x9b" "8merror:", "\\x9B8merror:"},
        {"C", "caf\xc3\xa9", "caf\\xC3\\xA9"},
        {"C", "evil\x1b[2J\x1b[41mname.s19", "evil\\x1B[2J\\x1B[41mname.s19"},
        {"C", "two\nlines", "two\\x0Alines"},
        {"C", "cr\rtab\t", "cr\\x0Dtab\\x09"},
        {"C", "\x7f\x80\xff", "\\x7F\\x80\\xFF"},
        {"C", "back\\slash", "back\\slash"},
        // UTF-8: valid characters pass, U+0080 to U+009F and broken sequences do not.
        {"C.UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"C.UTF-8", "\xe4\xb8\xad\xe6\x96\x87.s19", "\xe4\xb8\xad\xe6\x96\x87.s19"},
        {"C.UTF-8", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"C.UTF-8", "\xc2\x9b" "2J", "\\xC2\\x9B2J"},
        {"C.UTF-8", "\xc2\x80\xc2\x85\xc2\x9f", "\\xC2\\x80\\xC2\\x85\\xC2\\x9F"},
        {"C.UTF-8", "\xc2\xa0|\xc2\xbf", "\xc2\xa0|\xc2\xbf"},
        {"C.UTF-8", "\x9b" "2J", "\\x9B2J"},
        {"C.UTF-8", "\xc2\x1b[2J", "\\xC2\\x1B[2J"},
        {"C.UTF-8", "\xc0\x80", "\\xC0\\x80"},
        {"C.UTF-8", "cut \xe4\xb8", "cut \\xE4\\xB8"},
        {"C.UTF-8", "\xe4\xb8" "A\xe4\xb8\xad", "\\xE4\\xB8" "A\xe4\xb8\xad"},
        {"C.UTF-8", "esc\x1b" "c", "esc\\x1B" "c"},
        // GBK: double-byte characters pass, also with a trail byte in the ASCII range.
        {"zh_CN.GBK", "\xd6\xd0\xce\xc4", "\xd6\xd0\xce\xc4"},
        {"zh_CN.GBK", "\x81\x40", "\x81\x40"},
        {"zh_CN.GBK", "\x9b" "2J", "\\x9B2J"},
        {"zh_CN.GBK", "\xd6\x1b[2J", "\\xD6\\x1B[2J"},
        {"zh_CN.GBK", "end\xd6", "end\\xD6"},
    };
    for (const Row& row : rows) {
        // Made anew for each row and alive to the end of the loop body, so the call below runs
        // while it exists.
        tolvane::testing::CtypeLocale locale(row.locale);
        if (!locale.ok()) {
            // A missing locale fails the test, but the remaining rows still run.
            ADD_FAILURE() << row.locale << " is not installed (scripts/setup.sh makes it)";
            continue;
        }
        EXPECT_EQ(PrintableText(row.text), row.shown) << row.locale << ": " << row.text;
    }
}

TEST(PrintableText, SeveralLinesKeepTheirBreaksAndLoseEverythingElse) {
    tolvane::testing::CtypeLocale locale("C");
    // Only \n is kept: the \r of a CR LF pair is shown as \x0D in front of the break.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Result:   a.s19: loaded\n", "Result:   a.s19: loaded\n"},
        {"a\nb\n\n", "a\nb\n\n"},
        {"crlf\r\n", "crlf\\x0D\n"},
        {"\x1b[2J\n\x9b" "1A\n", "\\x1B[2J\n\\x9B1A\n"},
    };
    for (const auto& row : rows) EXPECT_EQ(PrintableLines(row.first), row.second) << row.first;
}

TEST(PrintableText, AModuleLineShowsControlsInHexAndEndsAtALineBreak) {
    tolvane::testing::CtypeLocale locale("C");
    // Either break character ends the line and is dropped with all that follows, so "\r\n" gives
    // an empty text. A tab is no break and is shown as \x09.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", ""},
        {"plain text", "plain text"},
        {" !~", " !~"},
        {"S1130000\x1b[2Jcleared", "S1130000\\x1B[2Jcleared"},
        {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
        {"tab\there", "tab\\x09here"},
        {"bell\x07", "bell\\x07"},
        {"back\x08space", "back\\x08space"},
        {"\x01\x1f", "\\x01\\x1F"},
        {"del\x7f", "del\\x7F"},
        {"first\nsecond", "first"},
        {"cr\rrest", "cr"},
        {"\r\n", ""},
        {"form\x0c" "feed", "form\\x0C" "feed"},
    };
    for (const auto& row : rows) EXPECT_EQ(PrintableLine(row.first.c_str()), row.second) << row.first;
}

TEST(PrintableText, AModuleLineEndsAtItsBreakUnderEveryCodeset) {
    // The break must also be found right behind a multi-byte character: in \xd6\xd0\r the GBK pair
    // passes whole and the line ends at the \r.
    const std::vector<Row> rows = {
        {"C", "S1130000\x9b" "2J\r\nnext", "S1130000\\x9B2J"},
        {"C.UTF-8", "\xe4\xb8\xad\xc2\x9b\nrest", "\xe4\xb8\xad\\xC2\\x9B"},
        {"zh_CN.GBK", "\xd6\xd0\rrest", "\xd6\xd0"},
    };
    for (const Row& row : rows) {
        tolvane::testing::CtypeLocale locale(row.locale);
        ASSERT_TRUE(locale.ok()) << row.locale;
        EXPECT_EQ(PrintableLine(row.text.c_str()), row.shown) << row.locale << ": " << row.text;
    }
}

}  // namespace
}  // namespace tolvane::host
