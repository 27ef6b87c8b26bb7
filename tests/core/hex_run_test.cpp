// SPDX-License-Identifier: MIT
// The hexadecimal runs on their own, in AVX2 steps (where the processor has them) and in SSE2
// steps, against a plain reading of the digits: every run length the parser can hand over,
// with a character that is no digit at each position, every byte value at each position of
// the runs at the steps' widths, and nothing read or written outside the run.
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "srecord/hex_run.h"

namespace tolvane {
namespace {

// The parser's runs: a byte count, an address, data and a checksum, from 8 to 256 bytes.
constexpr uint32_t kShortestRun = 16;
constexpr uint32_t kLongestRun = 2 * 255 + 2;

int PlainDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A run of random digits of both cases.
std::string Digits(std::mt19937& random, uint32_t length) {
    static const char kDigits[] = "0123456789ABCDEFabcdef";
    std::string text(length, '0');
    for (char& c : text) c = kDigits[random() % (sizeof kDigits - 1)];
    return text;
}

struct Conversion {
    bool converted;
    std::vector<uint8_t> bytes;  // when converted
    uint32_t sum;
};

// Each character of the run in an allocation of its own size, and guard bytes around the
// output, so that a read past the run is caught by the sanitizers and a write past it here.
Conversion Convert(const std::string& text) {
    const uint32_t length = static_cast<uint32_t>(text.size());
    const std::unique_ptr<char[]> in(new char[length]);
    std::memcpy(in.get(), text.data(), length);
    constexpr size_t kGuard = 32;
    std::vector<uint8_t> out(kGuard + length / 2 + kGuard, 0xA5);
    Conversion run{};
    run.sum = 0xDEADBEEF;
    run.converted = ReadHexRun(in.get(), length, out.data() + kGuard, &run.sum);
    for (size_t i = 0; i < kGuard; ++i) {
        EXPECT_EQ(out[i], 0xA5) << "written before the run, length " << length;
        EXPECT_EQ(out[kGuard + length / 2 + i], 0xA5) << "written after the run, length " << length;
    }
    run.bytes.assign(out.begin() + kGuard, out.begin() + kGuard + length / 2);
    return run;
}

// What the run must give: its bytes and their sum, or no conversion.
Conversion Expected(const std::string& text) {
    Conversion run{};
    run.converted = true;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = PlainDigit(static_cast<unsigned char>(text[i]));
        const int low = PlainDigit(static_cast<unsigned char>(text[i + 1]));
        if (high < 0 || low < 0) return Conversion{false, {}, 0};
        run.bytes.push_back(static_cast<uint8_t>(high * 16 + low));
        run.sum += run.bytes.back();
    }
    return run;
}

::testing::AssertionResult Check(const std::string& text) {
    const Conversion expected = Expected(text);
    const Conversion run = Convert(text);
    if (run.converted != expected.converted)
        return ::testing::AssertionFailure()
               << (expected.converted ? "refused" : "converted") << " \"" << text << "\"";
    if (expected.converted && (run.bytes != expected.bytes || run.sum != expected.sum))
        return ::testing::AssertionFailure() << "wrong bytes or sum for \"" << text << "\"";
    return ::testing::AssertionSuccess();
}

// Runs `body` in AVX2 steps (where the processor has them) and then in SSE2 steps.
template <typename Body>
void WithEachConversion(Body body) {
    const bool avx2 = SetAvx2RunsForTesting(true);
    for (const bool allowed : {true, false}) {
        if (allowed && !avx2) continue;
        SCOPED_TRACE(allowed ? "AVX2 steps" : "SSE2 steps");
        SetAvx2RunsForTesting(allowed);
        body();
    }
    SetAvx2RunsForTesting(true);
}

#if defined(__x86_64__)
// The module's own look at the processor finds AVX2 exactly where the compiler's does, so
// that no machine loses the wide steps or is given them without the registers saved.
TEST(HexRun, FindsAvx2WhereTheCompilerDoes) {
    __builtin_cpu_init();
    EXPECT_EQ(SetAvx2RunsForTesting(true), __builtin_cpu_supports("avx2") != 0);
}
#endif

TEST(HexRun, EveryLengthConvertsItsDigits) {
    WithEachConversion([] {
        std::mt19937 random(16);
        for (uint32_t length = kShortestRun; length <= kLongestRun; length += 2) {
            ASSERT_TRUE(Check(Digits(random, length)));
            ASSERT_TRUE(Check(std::string(length, 'f')));
            ASSERT_TRUE(Check(std::string(length, '0')));
        }
    });
}

// A character that is no digit anywhere in the run, for every length: the bytes next to the
// ranges of the digits and letters, the letters' case bit set on a non-letter, NUL and bytes
// above 0x7F.
TEST(HexRun, ANonDigitAtEachPositionRefusesTheRun) {
    static const char kNonDigits[] = {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\r', 'S',
                                      'x', '\x80', '\xB0', '\xC1', '\xE1', '\xFF', '\x10', '\x7F'};
    WithEachConversion([] {
        std::mt19937 random(17);
        size_t k = 0;
        for (uint32_t length = kShortestRun; length <= kLongestRun; length += 2) {
            const std::string digits = Digits(random, length);
            for (uint32_t at = 0; at < length; ++at) {
                std::string text = digits;
                text[at] = kNonDigits[k++ % sizeof kNonDigits];
                ASSERT_TRUE(Check(text));
            }
        }
    });
}

// Every byte value at every position of the runs just below, at and above the widths of one
// SSE2 step (16 characters) and one AVX2 step (32), and of two.
TEST(HexRun, EveryByteValueAtEachPositionOfTheStepWidths) {
    WithEachConversion([] {
        std::mt19937 random(18);
        for (const uint32_t length : {16u, 18u, 30u, 32u, 34u, 62u, 64u, 66u}) {
            const std::string digits = Digits(random, length);
            for (uint32_t at = 0; at < length; ++at) {
                for (int value = 0; value < 256; ++value) {
                    std::string text = digits;
                    text[at] = static_cast<char>(value);
                    ASSERT_TRUE(Check(text));
                }
            }
        }
    });
}

// Characters that are no digits just before and after the run are never looked at.
TEST(HexRun, CharactersAroundTheRunDoNotCount) {
    WithEachConversion([] {
        std::mt19937 random(19);
        for (uint32_t length = kShortestRun; length <= kLongestRun; length += 2) {
            const std::string digits = Digits(random, length);
            const std::string text = std::string(40, 'G') + digits + std::string(40, 'G');
            std::vector<uint8_t> out(length / 2);
            uint32_t sum = 0;
            ASSERT_TRUE(ReadHexRun(text.data() + 40, length, out.data(), &sum)) << length;
            const Conversion expected = Expected(digits);
            ASSERT_EQ(out, expected.bytes) << length;
            ASSERT_EQ(sum, expected.sum) << length;
        }
    });
}

TEST(ReadEightBytes, AddsToTheSumOrRefusesUnchanged) {
    std::mt19937 random(8);
    for (int round = 0; round < 64; ++round) {
        const std::string digits = Digits(random, 16);
        const Conversion expected = Expected(digits);
        uint8_t out[8] = {};
        uint32_t sum = 1000;
        ASSERT_TRUE(ReadEightBytes(digits.data(), out, &sum)) << digits;
        EXPECT_EQ(std::vector<uint8_t>(out, out + 8), expected.bytes) << digits;
        EXPECT_EQ(sum, 1000 + expected.sum) << digits;
        for (uint32_t at = 0; at < 16; ++at) {
            std::string text = digits;
            text[at] = "G/:@`g \x80"[at % 8];
            sum = 1000;
            EXPECT_FALSE(ReadEightBytes(text.data(), out, &sum)) << text;
            EXPECT_EQ(sum, 1000u) << text;
        }
    }
}

}  // namespace
}  // namespace tolvane
