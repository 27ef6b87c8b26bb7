// SPDX-License-Identifier: MIT
// The catalogue and LoadMessageText: every id's text, the truncation rules, and delivery in
// the process's codeset.
#include <clocale>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "messages/catalogue.h"
#include "messages/message_source.h"
#include "support/catalogue_names.h"
#include "support/ctype_locale.h"

namespace tolvane {
namespace {

using testing::CtypeLocale;

// Compares what LoadMessageText delivers with the catalogue and with exact byte counts. The first
// test ties each id's text to its id name, a table then drives truncation and refused arguments,
// and the last two tests count multibyte text in UTF-8 and GBK. Results include the terminating
// NUL, and filler laid down before a call shows where writing stopped.
TEST(Catalogue, EveryIdHasItsTextUnderTheCLocale) {
    const auto names = testing::CatalogueNames();
    ASSERT_EQ(names.size(), 16u);
    for (uint32_t id = 1; id <= 16; ++id) {
        char buffer[260];
        std::memset(buffer, 'x', sizeof buffer);
        const int32_t n = LoadMessageText(id, buffer, sizeof buffer);
        ASSERT_GT(n, 1) << "id " << id;
        EXPECT_EQ(static_cast<size_t>(n), std::strlen(buffer) + 1) << "id " << id;
        // The map is searched by the delivered text and yields an id name, so a text filed under
        // the wrong id passes the lookup but fails the name comparison.
        auto named = names.find(buffer);
        ASSERT_NE(named, names.end()) << "id " << id << " gave " << buffer;
        EXPECT_STREQ(named->second.c_str(), testing::CatalogueIdName(static_cast<int>(id)));
        EXPECT_EQ(CatalogueText(id), named->first);
        EXPECT_EQ(buffer[n], 'x') << "nothing written past the terminator";
    }
}

struct TextCase {
    uint32_t id;
    int32_t capacity;
    int32_t result;
    const char* text;  // null: buffer untouched
};

// A result of 0 covers two outcomes: an unknown id such as 0 or 17 still stores an empty string,
// while a capacity of 0 or less leaves the buffer alone.
TEST(LoadMessageText, TruncationAndRefusals) {
    const TextCase cases[] = {
        {IDS_INVALID_SRECORD, 260, 17, "Invalid S-Record"},
        {IDS_INVALID_SRECORD, 17, 17, "Invalid S-Record"},   // exactly length + 1
        {IDS_INVALID_SRECORD, 16, 16, "Invalid S-Recor"},
        {IDS_INVALID_SRECORD, 5, 5, "Inva"},
        {IDS_INVALID_SRECORD, 1, 1, ""},
        {IDS_ALLOC_FAILED, 2, 2, "F"},
        {IDS_LARGE_SRECORD_UNSUPPORTED, 260, 36, "不支持大容量的S-Record文件"},  // UTF-8
        {IDS_CHECKSUM_ERROR, 260, 16, "校验和错误"},
        {0, 260, 0, ""},
        {17, 260, 0, ""},
        {0xFFFFFFFFu, 260, 0, ""},
        {IDS_INVALID_SRECORD, 0, 0, nullptr},
        {IDS_INVALID_SRECORD, -5, 0, nullptr},
    };
    for (const TextCase& c : cases) {
        // Larger than the table's greatest capacity, 260, so the filler check below stays inside
        // the array.
        char buffer[300];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(LoadMessageText(c.id, buffer, c.capacity), c.result)
            << "id " << c.id << " capacity " << c.capacity;
        if (c.text == nullptr) {
            EXPECT_EQ(buffer[0], '#') << "buffer touched for capacity " << c.capacity;
        } else {
            EXPECT_STREQ(buffer, c.text) << "id " << c.id << " capacity " << c.capacity;
            // An unknown id returns 0 yet writes one NUL, so the first untouched byte is at index
            // 1; otherwise the result is that index, such as 5 for "Inva".
            const size_t used = c.result > 0 ? static_cast<size_t>(c.result) : 1;
            EXPECT_EQ(buffer[used], '#') << "written past the capacity";
        }
    }
    EXPECT_EQ(LoadMessageText(IDS_PARSING_FILE, nullptr, 260), 0);
}

TEST(LoadMessageText, ParsingFileTakesItsUtf8Length) {
    char buffer[260];
    // Six characters of three bytes, three dots and the NUL: 18 + 3 + 1 = 22.
    EXPECT_EQ(LoadMessageText(IDS_PARSING_FILE, buffer, 260), 22);
    EXPECT_STREQ(buffer, "正在解析文件...");
}

// Under a GBK locale (code page 936) each Chinese character takes two bytes.
TEST(LoadMessageText, DeliversTextsInTheGbkCodeset) {
    CtypeLocale gbk("zh_CN.GBK");
    ASSERT_TRUE(gbk.ok()) << "the zh_CN.GBK locale is missing: scripts/setup.sh makes it";
    char buffer[260];
    EXPECT_EQ(LoadMessageText(IDS_PARSING_FILE, buffer, 260), 16);
    EXPECT_STREQ(buffer, "\xD5\xFD\xD4\xDA\xBD\xE2\xCE\xF6\xCE\xC4\xBC\xFE...");
    // The longest text.
    EXPECT_EQ(LoadMessageText(IDS_PARTIAL_LOAD_UNSUPPORTED, buffer, 260), 70);
    EXPECT_EQ(std::strlen(buffer), 69u);
    // English texts are the same bytes in every codeset.
    EXPECT_EQ(LoadMessageText(IDS_INVALID_SRECORD, buffer, 260), 17);
    EXPECT_STREQ(buffer, "Invalid S-Record");
    // Truncation counts bytes of the delivered codeset.
    EXPECT_EQ(LoadMessageText(IDS_PARSING_FILE, buffer, 5), 5);
    // Capacity 5 leaves four bytes for text, two whole GBK characters, and one for the NUL.
    EXPECT_STREQ(buffer, "\xD5\xFD\xD4\xDA");
}

}  // namespace
}  // namespace tolvane
