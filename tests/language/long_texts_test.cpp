// SPDX-License-Identifier: MIT
// Translation texts longer than the buffer they are copied into: LoadMessageText cuts them
// after the last whole character of the codeset they are delivered in, never inside one.
// The encoded forms were worked out by hand and checked with iconv(1):
//   中 U+4E2D   UTF-8 E4 B8 AD     GBK and GB18030 D6 D0
//   😀 U+1F600  UTF-8 F0 9F 98 80  GB18030 94 39 FC 36   (not in GBK)
//   € U+20AC    UTF-8 E2 82 AC     GBK 80 (one byte)
//   é U+00E9    UTF-8 C3 A9
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "messages/catalogue.h"
#include "messages/language.h"
#include "messages/message_source.h"
#include "support/ctype_locale.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

std::string Times(int n, const std::string& piece) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

const std::string kZhong = "\xE4\xB8\xAD";           // 中 in UTF-8
const std::string kGbZhong = "\xD6\xD0";             // 中 in GBK and GB18030
const std::string kGrin = "\xF0\x9F\x98\x80";        // 😀 in UTF-8
const std::string kGbGrin = "\x94\x39\xFC\x36";      // 😀 in GB18030
const std::string kEuro = "\xE2\x82\xAC";            // € in UTF-8
const std::string kEAcute = "\xC3\xA9";              // é in UTF-8

struct CutRow {
    const char* what;
    const char* locale;
    std::string text;  // the translation's value, UTF-8
    int32_t capacity;
    std::string delivered;
};

// The reporter's buffer is 260 bytes: 259 for the text, one for the terminator.
TEST(LongTexts, CutAfterTheLastWholeCharacter) {
    const CutRow rows[] = {
        {"UTF-8: a 3-byte character ends on the last byte", "C",
         Times(256, "A") + kZhong, 260, Times(256, "A") + kZhong},
        {"UTF-8: a 3-byte character crosses the end by one byte", "C",
         Times(257, "A") + kZhong, 260, Times(257, "A")},
        {"UTF-8: a 3-byte character crosses the end by two bytes", "C",
         Times(258, "A") + kZhong, 260, Times(258, "A")},
        {"UTF-8: a 4-byte character crosses the end", "C",
         Times(256, "A") + kGrin, 260, Times(256, "A")},
        {"UTF-8: a 4-byte character ends on the last byte", "C",
         Times(255, "A") + kGrin, 260, Times(255, "A") + kGrin},
        {"UTF-8: two-byte characters, the 130th crosses", "C",
         Times(130, kEAcute), 260, Times(129, kEAcute)},
        {"UTF-8: small buffers", "C", kZhong + kZhong, 3, ""},
        {"UTF-8: room for one of two characters", "C", kZhong + kZhong, 4, kZhong},
        {"UTF-8: a UTF-8 locale delivers alike", "C.UTF-8",
         Times(257, "A") + kZhong, 260, Times(257, "A")},
        {"ASCII: cut at the byte", "C", Times(300, "A"), 260, Times(259, "A")},

        {"GBK: the two-byte form fits where UTF-8 would not", "zh_CN.GBK",
         Times(257, "A") + kZhong, 260, Times(257, "A") + kGbZhong},
        {"GBK: a lead byte alone is not delivered", "zh_CN.GBK",
         Times(258, "A") + kZhong, 260, Times(258, "A")},
        {"GBK: two-byte characters, the 130th crosses", "zh_CN.GBK",
         Times(130, kZhong), 260, Times(129, kGbZhong)},
        {"GBK: a one-byte character above 0x7F fits the last byte", "zh_CN.GBK",
         Times(258, "A") + kEuro, 260, Times(258, "A") + "\x80"},
        {"GBK: room for one of two characters", "zh_CN.GBK", kZhong + kZhong, 4, kGbZhong},
        // 😀 has no GBK form, so the whole text stays UTF-8 and is cut by UTF-8's rules.
        {"GBK: a text delivered as UTF-8 is cut as UTF-8", "zh_CN.GBK",
         "AA" + Times(86, kZhong) + kGrin, 260, "AA" + Times(85, kZhong)},

        {"GB18030: a 4-byte character crosses the end", "zh_CN.GB18030",
         Times(256, "A") + kGrin, 260, Times(256, "A")},
        {"GB18030: a 4-byte character ends on the last byte", "zh_CN.GB18030",
         Times(255, "A") + kGrin, 260, Times(255, "A") + kGbGrin},
        {"GB18030: a two-byte character crosses the end", "zh_CN.GB18030",
         Times(258, "A") + kZhong, 260, Times(258, "A")},
        {"GB18030: two- and four-byte characters mixed", "zh_CN.GB18030",
         Times(127, kZhong) + kGrin + kZhong, 260, Times(127, kGbZhong) + kGbGrin},
    };
    testing::TempDir dir;
    for (const CutRow& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string file = dir.Write(
            "long.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource><string id=\"12\" "
                        "value=\"" + row.text + "\"/></resource>\n");
        ASSERT_EQ(InstallMessageSource(file, 1), 1);
        testing::CtypeLocale locale(row.locale);
        ASSERT_TRUE(locale.ok()) << "the " << row.locale
                                 << " locale is missing: scripts/setup.sh makes it";
        char buffer[300];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(LoadMessageText(IDS_PARSING_FILE, buffer, row.capacity),
                  static_cast<int32_t>(row.delivered.size() + 1));
        EXPECT_EQ(std::string(buffer), row.delivered);
        EXPECT_EQ(buffer[row.delivered.size() + 1], '#') << "written past the terminator";
    }
    ASSERT_EQ(InstallMessageSource(std::string(), 0), 1);
}

}  // namespace
}  // namespace tolvane
