// SPDX-License-Identifier: MIT
// The S-record writer that the tests, fuzz seeds and benchmark inputs are made with: records
// worked out by hand (and read back by objcopy), in each letter case, with a wrong checksum,
// and with an address width of the caller's choosing.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/srec_writer.h"

namespace tolvane {
namespace {

using testing::Letters;
using testing::Record;
using testing::RecordStyle;

RecordStyle Style(Letters letters, bool badChecksum = false) {
    RecordStyle style;
    style.letters = letters;
    style.badChecksum = badChecksum;
    return style;
}

TEST(SrecWriter, Records) {
    struct Row {
        int type;
        uint64_t address;
        std::vector<uint8_t> data;
        RecordStyle style;
        const char* text;
    };
    const Row rows[] = {
        {0, 0, {'H', 'D', 'R'}, {}, "S00600004844521B"},
        {1, 0, {0x12, 0x34}, {}, "S10500001234B4"},
        {1, 0x10, {0xAA, 0xBB}, {}, "S1050010AABB85"},
        {2, 0x010000, {0xAA, 0xBB, 0xCC, 0xDD}, {}, "S208010000AABBCCDDE8"},
        {3, 0xFFFFFFFE, {0x11, 0x22, 0x33, 0x44}, {}, "S309FFFFFFFE1122334451"},
        {5, 1, {}, {}, "S5030001FB"},
        {9, 0, {}, {}, "S9030000FC"},
        {8, 0x010000, {}, {}, "S804010000FA"},
        {7, 0, {}, {}, "S70500000000FA"},
        // Only the low bytes of the address that fit its width.
        {1, 0x123450010, {0xAA, 0xBB}, {}, "S1050010AABB85"},
        {1, 0x10, {0xAA, 0xBB}, Style(Letters::kLowerDigits), "S1050010aabb85"},
        {1, 0x10, {0xAA, 0xBB}, Style(Letters::kLower), "s1050010aabb85"},
        {1, 0, {0x12, 0x34}, Style(Letters::kUpper, true), "S10500001234B5"},
        {1, 0x00FD, {}, Style(Letters::kUpper, true), "S10300FD00"},  // FF + 1 wraps to 00
        {1, 0x10, {0xAA, 0xBB}, Style(Letters::kLower, true), "s1050010aabb86"},
    };
    for (const Row& row : rows) EXPECT_EQ(Record(row.type, row.address, row.data, row.style), row.text);
}

TEST(SrecWriter, AddressWidthsAndLimits) {
    std::string text;
    testing::AppendRecord(&text, 4, 0, 2, nullptr, 0);
    text += ' ';
    testing::AppendRecord(&text, 6, 0, 2, nullptr, 0);
    EXPECT_EQ(text, "S4030000FC S6030000FC") << "appended, with the width asked for";

    const std::vector<uint8_t> longest(252, 0);  // 2 address bytes + 252 + 1 = FF
    EXPECT_EQ(Record(1, 0, longest).substr(0, 4), "S1FF");
    EXPECT_THROW(Record(1, 0, std::vector<uint8_t>(253, 0)), std::invalid_argument);
    EXPECT_THROW(Record(10, 0), std::invalid_argument);
    EXPECT_THROW(Record(-1, 0), std::invalid_argument);
}

}  // namespace
}  // namespace tolvane
