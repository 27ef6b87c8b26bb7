// SPDX-License-Identifier: MIT
// Option values: numbers with K/M/G, hex and decimal, buffer numbers, fill patterns.
#include "base/option_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::host {
namespace {

// Runs tables of option texts through ParseNumber, ParseInt32 and ParseFillPattern and compares
// the results with values worked out beforehand. A refused text must leave the preset output
// number as it was and give an exact error message. SizeText is tested as the reverse of
// ParseNumber: what it writes for a size has to read back as the same size. The tests share no
// state, so they can run in any order.
struct NumberRow {
    const char* text;
    uint64_t max;
    bool ok;
    uint64_t value;     // when ok
    const char* error;  // when not ok; null: any reason
};

// With this limit only the 64-bit range can refuse a well-formed number, and the "too large"
// message then has no "(at most ...)" part.
constexpr uint64_t kAny = UINT64_MAX;
constexpr const char* kNotANumber = "is not a number (decimal, or hex with 0x; K, M, G allowed)";

TEST(OptionValues, Numbers) {
    // The limit applies after the multiplier: "1K" passes with a limit of 1024 and fails with
    // 1023. For 64 bits the edge is 17179869183G, which is 2^64 - 2^30; one G more is exactly
    // 2^64, which must be refused rather than wrap to 0.
    const std::vector<NumberRow> rows = {
        {"0", kAny, true, 0, nullptr},
        {"123", kAny, true, 123, nullptr},
        {"0x7B", kAny, true, 123, nullptr},
        {"0X7b", kAny, true, 123, nullptr},
        {"007", kAny, true, 7, nullptr},
        {"1K", kAny, true, 1024, nullptr},
        {"64K", kAny, true, 65536, nullptr},
        {"64k", kAny, true, 65536, nullptr},
        {"3M", kAny, true, 3145728, nullptr},
        {"0x10M", kAny, true, 16777216, nullptr},
        {"1g", kAny, true, 1073741824, nullptr},
        {"8G", kAny, true, 8589934592, nullptr},
        {"0x2G", kAny, true, 2147483648, nullptr},
        {"18446744073709551615", kAny, true, 18446744073709551615u, nullptr},
        {"0xFFFFFFFFFFFFFFFF", kAny, true, 18446744073709551615u, nullptr},
        {"17179869183G", kAny, true, 18446744072635809792u, nullptr},
        {"1023", 1023, true, 1023, nullptr},
        {"1K", 1024, true, 1024, nullptr},
        // Too large: for 64 bits, after the multiplier, or for the caller's limit.
        {"18446744073709551616", kAny, false, 0, "'18446744073709551616' is too large"},
        {"0x10000000000000000", kAny, false, 0, "'0x10000000000000000' is too large"},
        {"17179869184G", kAny, false, 0, "'17179869184G' is too large"},
        {"1K", 1023, false, 0, "'1K' is too large (at most 1023)"},
        {"9223372036854775808", INT64_MAX, false, 0,
         "'9223372036854775808' is too large (at most 9223372036854775807)"},
        // Not numbers.
        {"", kAny, false, 0, nullptr},
        {"K", kAny, false, 0, nullptr},
        {"0x", kAny, false, 0, nullptr},
        {"0xK", kAny, false, 0, nullptr},
        {"12a", kAny, false, 0, nullptr},
        {"0x1G2", kAny, false, 0, nullptr},
        {"1KK", kAny, false, 0, nullptr},
        {"1KB", kAny, false, 0, nullptr},
        {"1T", kAny, false, 0, nullptr},
        {"-1", kAny, false, 0, nullptr},
        {"+1", kAny, false, 0, nullptr},
        {" 1", kAny, false, 0, nullptr},
        {"1 ", kAny, false, 0, nullptr},
        {"1.5", kAny, false, 0, nullptr},
        {"0b101", kAny, false, 0, nullptr},
    };
    for (const NumberRow& row : rows) {
        SCOPED_TRACE(std::string("'") + row.text + "' max " + std::to_string(row.max));
        // No row expects 0xA5A5, so an accepted text that stored nothing would fail too.
        uint64_t value = 0xA5A5;
        std::string error;
        EXPECT_EQ(ParseNumber(row.text, row.max, &value, &error), row.ok);
        if (row.ok) {
            EXPECT_EQ(value, row.value);
        } else {
            EXPECT_EQ(value, 0xA5A5u) << "a refused number leaves the value alone";
            // A refused row with a null error expects the general message: "1KB" must give the
            // quoted text followed by kNotANumber.
            const std::string expected =
                row.error != nullptr ? row.error : "'" + std::string(row.text) + "' " + kNotANumber;
            EXPECT_EQ(error, expected);
        }
    }
}

TEST(OptionValues, SizeTexts) {
    // The unit is the largest that divides the size without remainder: 1536 is 1.5K and stays in
    // bytes, and 1073742848 is 1G plus 1K, so it becomes 1048577K. No unit above G is used, hence
    // 1024G, and 0 gets none.
    const std::vector<std::pair<uint64_t, const char*>> rows = {
        {0, "0"},
        {1000, "1000"},
        {1536, "1536"},
        {1024, "1K"},
        {65536, "64K"},
        {3145728, "3M"},
        {1073742848, "1048577K"},
        {8589934592, "8G"},
        {1099511627776, "1024G"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SizeText(row.first), row.second);
        uint64_t back = 0;
        std::string error;
        EXPECT_TRUE(ParseNumber(SizeText(row.first), UINT64_MAX, &back, &error)) << row.second;
        EXPECT_EQ(back, row.first);
    }
}

TEST(OptionValues, BufferNumbers) {
    // The negative side reaches one further: 2147483648 fits only with a minus. Hex is a magnitude
    // too, not a bit pattern, so 0x80000000 is refused below while -0x80000000 gives INT32_MIN.
    const std::vector<std::pair<const char*, int32_t>> good = {
        {"0", 0},
        {"7", 7},
        {"-1", -1},
        {"2147483647", INT32_MAX},
        {"0x7FFFFFFF", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-0x80000000", INT32_MIN},
    };
    for (const auto& row : good) {
        int32_t value = 99;
        std::string error;
        EXPECT_TRUE(ParseInt32(row.first, &value, &error)) << row.first << ": " << error;
        EXPECT_EQ(value, row.second) << row.first;
    }
    // Size suffixes are refused even when the result would fit, as with "1K". Malformed and
    // out-of-range texts share one message.
    for (const char* text : {"", "-", "--1", "2147483648", "-2147483649", "0x80000000", "1K",
                             "-1k", "2m", "1G", "x", "1.0"}) {
        int32_t value = 99;
        std::string error;
        EXPECT_FALSE(ParseInt32(text, &value, &error)) << text;
        EXPECT_EQ(value, 99) << text;
        EXPECT_EQ(error, "'" + std::string(text) + "' is not a 32-bit number");
    }
}

TEST(OptionValues, FillPatterns) {
    struct Row {
        const char* text;
        std::vector<uint8_t> bytes;
    };
    // Bytes are stored in the order they are written, so DEADBEEF puts 0xDE first whatever the
    // machine's byte order.
    const std::vector<Row> good = {
        {"FF", {0xFF}},
        {"0xff", {0xFF}},
        {"00", {0x00}},
        {"0XdeAD", {0xDE, 0xAD}},
        {"123456", {0x12, 0x34, 0x56}},
        {"DEADBEEF", {0xDE, 0xAD, 0xBE, 0xEF}},
        {"0x01020304", {0x01, 0x02, 0x03, 0x04}},
    };
    for (const Row& row : good) {
        uint8_t pattern[4] = {0xA5, 0xA5, 0xA5, 0xA5};
        uint32_t length = 0;
        std::string error;
        ASSERT_TRUE(ParseFillPattern(row.text, pattern, &length, &error)) << row.text;
        EXPECT_EQ(std::vector<uint8_t>(pattern, pattern + length), row.bytes) << row.text;
    }
    // Digits must form one to four pairs after at most one 0x: "FFF" leaves half a byte,
    // DEADBEEF00 is five bytes, and in "0x0x" the second x is not a digit.
    for (const char* text : {"", "F", "FFF", "0x", "0xF", "DEADBEEF00", "GG", " FF", "FF ", "-1",
                             "0x0x"}) {
        uint8_t pattern[4] = {};
        uint32_t length = 7;
        std::string error;
        EXPECT_FALSE(ParseFillPattern(text, pattern, &length, &error)) << text;
        EXPECT_EQ(length, 7u) << text;
        EXPECT_EQ(error, "'" + std::string(text) +
                             "' is not a fill pattern: give 1 to 4 bytes in hex, like FF or DEADBEEF");
    }
}

}  // namespace
}  // namespace tolvane::host
