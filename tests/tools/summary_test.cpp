// SPDX-License-Identifier: MIT
// The figures of a load and their texts: the request built from the options, the image's
// extent, the summary and the memory map.
#include "base/paths.h"
#include "buffers/load_request.h"
#include "reports/summary.h"
#include "tolvane/host/language.h"

#include <gtest/gtest.h>

#include "support/ctype_locale.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace tolvane::host {
namespace {

// Two ranges of a small file: 11 22 33 44 at 0x10 and 55 66 at 0x20.
const std::vector<Range> kTwoRanges = {{0x10, 0x14}, {0x20, 0x22}};

// A range is half-open, so it counts end - start bytes: {0x10, 0x14} gives 4 and {0x20, 0x22}
// gives 2, together 6. The gap between the two ranges adds nothing.
TEST(Summary, ByteCounts) {
    EXPECT_EQ(ByteCount({}), 0u);
    EXPECT_EQ(ByteCount(kTwoRanges), 6u);
    // Figures that do not fit in 32 bits: the first range alone holds 2^33 bytes. The single byte
    // at 2^34 shows that the sum is of lengths and not the distance from the lowest to the highest
    // offset.
    EXPECT_EQ(ByteCount({{0, uint64_t{1} << 33}, {uint64_t{1} << 34, (uint64_t{1} << 34) + 1}}),
              (uint64_t{1} << 33) + 1);
}

// Each row pairs the figures of a load with the whole text expected, so a change of a label, a
// space or a line break in the output has to be made here as well.
TEST(Summary, Texts) {
    struct Row {
        const char* name;
        Summary summary;
        const char* text;
    };
    // The input name follows from `loaded`: two.s19 for a load that worked, bad.s19 for one that
    // failed. `files` is left alone, which gives the form with one result line and one sum.
    auto make = [](bool loaded, uint64_t sum, int32_t number, uint64_t written, uint64_t refused,
                   Range extent, ImageOutcome image, const char* path) {
        Summary s;
        s.input = loaded ? "two.s19" : "bad.s19";
        s.loaded = loaded;
        s.dataSum = sum;
        s.bufferNumber = number;
        s.writtenBytes = written;
        s.refusedWrites = refused;
        s.extent = extent;
        s.image = image;
        s.imagePath = path;
        return s;
    };
    // The extent is half-open but is printed with its last byte: {0x10, 0x22} reads
    // 0x00000010-0x00000021 and is 18 bytes long. That is more than the 6 bytes written, as the
    // image covers the gap between the ranges too. An empty extent has no last byte, so no buffer
    // range is printed for it. The sum 0x165 is that of the data bytes: 0xAA for 11 22 33 44 plus
    // 0xBB for 55 66.
    const std::vector<Row> rows = {
        {"written", make(true, 0x165, 0, 6, 0, {0x10, 0x22}, ImageOutcome::kWritten, "two.bin"),
         "Result:   two.s19: loaded\n"
         "Data sum: 0x0000000000000165\n"
         "Written:  6 bytes in buffer 0\n"
         "Image:    two.bin, 18 bytes (buffer 0x00000010-0x00000021)\n"},
        {"an empty image", make(true, 0, 0, 0, 0, {0, 0}, ImageOutcome::kWritten, "empty.bin"),
         "Result:   two.s19: loaded\n"
         "Data sum: 0x0000000000000000\n"
         "Written:  0 bytes in buffer 0\n"
         "Image:    empty.bin, 0 bytes\n"},
        {"one byte, one refused write",
         make(true, 0xFF, 2, 1, 1, {0x8000, 0x8001}, ImageOutcome::kWritten, "out/one.bin"),
         "Result:   two.s19: loaded\n"
         "Data sum: 0x00000000000000FF\n"
         "Written:  1 byte in buffer 2, 1 write refused\n"
         "Image:    out/one.bin, 1 byte (buffer 0x00008000-0x00008000)\n"},
        {"refused writes, a large sum and a negative buffer",
         make(false, 0x123456789ABCDEF0, -1, 300, 3, {0, 0}, ImageOutcome::kNotWritten, ""),
         "Result:   bad.s19: NOT loaded\n"
         "Data sum: 0x123456789ABCDEF0\n"
         "Written:  300 bytes in buffer -1, 3 writes refused\n"
         "Image:    not written\n"},
        {"not loaded, the old image kept",
         make(false, 0, 0, 0, 0, {0, 0}, ImageOutcome::kKept, "bad.bin"),
         "Result:   bad.s19: NOT loaded\n"
         "Data sum: 0x0000000000000000\n"
         "Written:  0 bytes in buffer 0\n"
         "Image:    not written; bad.bin left as it was\n"},
        {"no image asked for",
         make(true, 0x165, 0, 6, 0, {0x10, 0x22}, ImageOutcome::kSkipped, ""),
         "Result:   two.s19: loaded\n"
         "Data sum: 0x0000000000000165\n"
         "Written:  6 bytes in buffer 0\n"
         "Image:    not written (--no-image); it would be 18 bytes\n"},
        {"no image asked for, a one-byte image",
         make(true, 1, 0, 1, 0, {5, 6}, ImageOutcome::kSkipped, ""),
         "Result:   two.s19: loaded\n"
         "Data sum: 0x0000000000000001\n"
         "Written:  1 byte in buffer 0\n"
         "Image:    not written (--no-image); it would be 1 byte\n"},
        {"no image asked for, not loaded",
         make(false, 0, 0, 0, 0, {0, 0}, ImageOutcome::kSkipped, ""),
         "Result:   bad.s19: NOT loaded\n"
         "Data sum: 0x0000000000000000\n"
         "Written:  0 bytes in buffer 0\n"
         "Image:    not written (--no-image)\n"},
        {"several inputs: a line each in place of the one result and sum",
         [&make] {
             // With entries in `files`, the name bad.s19 and the overall sum 0x188 set here do not
             // show up as a result of their own; the bytes written and the image still get one
             // line for the whole load.
             Summary s = make(false, 0x188, 0, 6, 0, {0, 10}, ImageOutcome::kNotWritten, "");
             s.files = {{"boot.s19", true, 0x188, 4}, {"app.s19", false, 0xBB, 2}};
             return s;
         }(),
         "Result:   boot.s19: loaded, data sum 0x0000000000000188, 4 bytes\n"
         "Result:   app.s19: NOT loaded, data sum 0x00000000000000BB, 2 bytes\n"
         "Written:  6 bytes in buffer 0\n"
         "Image:    not written\n"},
    };
    for (const Row& row : rows) EXPECT_EQ(SummaryText(row.summary), row.text) << row.name;
}

// An address is the buffer offset less bufferOffset plus sourceStart: offset 0x100 in a window at
// 0x100 with start 0 is address 0. When both settings are 0, offsets and addresses are the same
// and the bracketed column is left out.
TEST(Summary, MemoryMaps) {
    struct Row {
        const char* name;
        std::vector<Range> written;
        int64_t sourceStart;
        uint64_t bufferOffset;
        const char* text;
    };
    // Both ends are printed inclusive, so a range of 4 GiB from 0 ends at 0xFFFFFFFF and still
    // fits eight digits. Four bytes from 0xFFFFFFFE end at 0x100000001, which needs nine, and then
    // the start and the offsets in brackets are padded to nine as well. The unit in the column
    // stays "bytes" even for 1, while the total line says "1 byte".
    const std::vector<Row> rows = {
        {"nothing written", {}, 0, 0, "Memory map:\n  0 ranges, 0 bytes\n"},
        {"offsets are addresses", kTwoRanges, 0, 0,
         "Memory map:\n"
         "  0x00000010-0x00000013             4 bytes\n"
         "  0x00000020-0x00000021             2 bytes\n"
         "  2 ranges, 6 bytes\n"},
        {"a window from 0x8000 at offset 0", {{0, 4}}, 0x8000, 0,
         "Memory map:  (address range, buffer offsets, length)\n"
         "  0x00008000-0x00008003  [0x00000000-0x00000003]             4 bytes\n"
         "  1 range, 4 bytes\n"},
        {"a window at offset 0x100", {{0x100, 0x101}}, 0, 0x100,
         "Memory map:  (address range, buffer offsets, length)\n"
         "  0x00000000-0x00000000  [0x00000100-0x00000100]             1 bytes\n"  // a column
         "  1 range, 1 byte\n"},
        {"addresses past 32 bits", {{0, 4}}, 0xFFFFFFFE, 0,
         "Memory map:  (address range, buffer offsets, length)\n"
         "  0x0FFFFFFFE-0x100000001  [0x000000000-0x000000003]             4 bytes\n"
         "  1 range, 4 bytes\n"},
        {"a range of 4 GiB", {{0, uint64_t{1} << 32}}, 0, 0,
         "Memory map:\n"
         "  0x00000000-0xFFFFFFFF    4294967296 bytes\n"
         "  1 range, 4294967296 bytes\n"},
    };
    for (const Row& row : rows) {
        // Value-initialised, so that the fields a row does not set are zero rather than
        // indeterminate.
        tolvane::LoadRequest load{};
        load.sourceStart = row.sourceStart;
        load.bufferOffset = row.bufferOffset;
        EXPECT_EQ(MapText(row.written, load), row.text) << row.name;
    }
}

// With a window the extent starts at its offset, whatever was written: a length fixes the end
// (0x100 + 0x40 = 0x140), and without one the end is that of the highest range written. With no
// data either, the extent is empty but still sits at the offset, {0x100, 0x100}. Without a window
// it runs from the lowest to the highest byte written.
TEST(Summary, ImageExtents) {
    struct Row {
        const char* name;
        bool window;
        uint64_t offset;
        int64_t length;
        std::vector<Range> written;
        Range extent;
    };
    const std::vector<Row> rows = {
        {"no data, no window", false, 0, 0, {}, {0, 0}},
        {"lowest to highest byte written", false, 0, 0, kTwoRanges, {0x10, 0x22}},
        {"a window with a length", true, 0x100, 0x40, {{0x110, 0x120}}, {0x100, 0x140}},
        {"a window with a length, no data", true, 0x100, 0x40, {}, {0x100, 0x140}},
        {"a window up to the last byte", true, 0x100, 0, {{0x110, 0x120}, {0x170, 0x180}},
         {0x100, 0x180}},
        {"a window without data", true, 0x100, 0, {}, {0x100, 0x100}},
        {"a window at 0 up to the last byte", true, 0, 0, kTwoRanges, {0, 0x22}},
    };
    for (const Row& row : rows) {
        Request request;
        request.window = row.window;
        request.load.bufferOffset = row.offset;
        request.load.length = row.length;
        // In these rows a length of 0 stands for "none given". It matches what BuildRequest leaves
        // when the option is absent: length 0 and haveLength false.
        request.haveLength = row.length != 0;
        const Range extent = ImageExtent(request, row.written);
        EXPECT_EQ(extent.start, row.extent.start) << row.name;
        EXPECT_EQ(extent.end, row.extent.end) << row.name;
    }
}

// Numbers are taken in decimal, in hex with 0x, or with a suffix in powers of 1024, so "32K" is 32
// * 1024 = 32768. The fill pattern is hex without a prefix.
TEST(Summary, RequestsFromOptions) {
    RequestOptions options;
    options.start = "0x8000";
    options.offset = "0x10";
    options.length = "32K";
    options.fill = "DEADBEEF";
    options.buffer = "2";
    options.window = true;
    Request request;
    std::string error;
    ASSERT_TRUE(BuildRequest(options, &request, &error)) << error;
    EXPECT_EQ(request.size, 8589934592u) << "8 GiB unless asked otherwise";
    EXPECT_EQ(request.load.sourceStart, 0x8000);
    EXPECT_EQ(request.load.bufferOffset, 0x10u);
    EXPECT_EQ(request.load.length, 32768);
    EXPECT_EQ(request.load.bufferNumber, 2);
    EXPECT_EQ(request.load.fillBeforeLoad, 1);
    // An assertion that ends the test, since the lines below index the pattern up to its fourth
    // byte. The bytes keep the order in which they are typed: DE comes first and EF last, not the
    // order of a little-endian word.
    ASSERT_EQ(request.load.fillPatternLength, 4u);
    EXPECT_EQ(request.load.fillPattern[0], 0xDE);
    EXPECT_EQ(request.load.fillPattern[3], 0xEF);
    EXPECT_TRUE(request.window);
    EXPECT_TRUE(request.haveLength);

    // With no options the pattern is still one zero byte long, and fillBeforeLoad alone tells that
    // no fill was asked for.
    Request plain;
    ASSERT_TRUE(BuildRequest(RequestOptions{}, &plain, &error)) << error;
    EXPECT_EQ(plain.load.fillBeforeLoad, 0);
    EXPECT_EQ(plain.load.fillPatternLength, 1u);
    EXPECT_EQ(plain.load.fillPattern[0], 0x00);
    EXPECT_EQ(plain.load.length, 0);
    EXPECT_FALSE(plain.window);
    EXPECT_FALSE(plain.haveLength);
}

TEST(Summary, RequestsRefused) {
    struct Row {
        const char* name;
        RequestOptions options;
        const char* error;
    };
    // Starts from default options and changes just what the row is about, so the refusal comes
    // from that change. The parameter is a plain function pointer, which the rows' lambdas can
    // convert to because they capture nothing.
    auto with = [](void (*set)(RequestOptions&)) {
        RequestOptions options;
        set(options);
        return options;
    };
    // The limits are tried right at the edge. 1K is 0x400, so offset 0x400 is the first one
    // outside the buffer; 0x10 + 1009 = 1025 is one byte more than 1024; 0x8000000000000000 is one
    // more than the largest signed 64-bit value. The messages quote an option as it was typed, and
    // 8G where the size is left at its default. A buffer number takes no suffix, unlike sizes and
    // offsets.
    const std::vector<Row> rows = {
        {"no buffer", with([](RequestOptions& o) { o.size = "0"; }), "--size must be at least 1"},
        {"an offset at the end", with([](RequestOptions& o) { o.offset = "8G"; }),
         "--offset 8G lies at or past the end of the buffer (--size 8G)"},
        {"an offset at the end of a small buffer",
         with([](RequestOptions& o) { o.size = "1K"; o.offset = "0x400"; }),
         "--offset 0x400 lies at or past the end of the buffer (--size 1K)"},
        {"a length past the end",
         with([](RequestOptions& o) { o.size = "1K"; o.offset = "0x10"; o.length = "1009"; }),
         "--offset + --length runs past the end of the buffer (--size 1K)"},
        {"a fill at an offset without a length",
         with([](RequestOptions& o) { o.fill = "FF"; o.offset = "1"; }),
         "--fill with a non-zero --offset needs --length: without it the fill would run --size "
         "bytes from the offset, past the end of the buffer"},
        {"a bad pattern", with([](RequestOptions& o) { o.fill = "F"; }),
         "'F' is not a fill pattern: give 1 to 4 bytes in hex, like FF or DEADBEEF"},
        {"a bad start", with([](RequestOptions& o) { o.start = "x"; }),
         "'x' is not a number (decimal, or hex with 0x; K, M, G allowed)"},
        {"a start past 63 bits", with([](RequestOptions& o) { o.start = "0x8000000000000000"; }),
         "'0x8000000000000000' is too large (at most 9223372036854775807)"},
        {"a bad buffer number", with([](RequestOptions& o) { o.buffer = "1K"; }),
         "'1K' is not a 32-bit number"},
    };
    // The request and the error text are new for each row, so a message left by an earlier row
    // cannot make a later one pass.
    for (const Row& row : rows) {
        Request request;
        std::string error;
        EXPECT_FALSE(BuildRequest(row.options, &request, &error)) << row.name;
        EXPECT_EQ(error, row.error) << row.name;
    }
    // The largest window that fits: up to the last byte.
    RequestOptions fits;
    // The counterpart of the refused length 1009: 0x10 + 1008 = 1024 ends exactly at the buffer's
    // end, which is allowed.
    fits.size = "1K";
    fits.offset = "0x10";
    fits.length = "1008";
    Request request;
    std::string error;
    EXPECT_TRUE(BuildRequest(fits, &request, &error)) << error;
}

// Only the last extension of the file name is replaced, so x.tar.s19 becomes x.tar.bin. A dot in a
// folder name (dir.d/fw) or at the start of the name (.hidden) does not begin an extension; there
// .bin is appended.
TEST(Summary, DefaultOutputNames) {
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"fw.s19", "fw.bin"},
        {"fw", "fw.bin"},
        {"x.tar.s19", "x.tar.bin"},
        {".hidden", ".hidden.bin"},
        {"dir.d/fw", "dir.d/fw.bin"},
        {"a/b.c/name.srec", "a/b.c/name.bin"},
        {"/abs/fw.mot", "/abs/fw.bin"},
    };
    for (const auto& row : rows) EXPECT_EQ(DefaultOutput(row.first), row.second) << row.first;
}

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty decides: "C" in LC_ALL wins
// over zh_CN in LC_MESSAGES, while an empty LC_ALL lets zh_TW through. Chinese also needs an
// LC_CTYPE locale in force that can show it, so the same request gives English under "C".
TEST(Summary, DefaultLanguageFromTheLocaleAskedFor) {
    struct Row {
        const char* all;
        const char* messages;
        const char* lang;
        const char* codeset;  // the LC_CTYPE locale in force
        const char* language;
    };
    const std::vector<Row> rows = {
        {nullptr, nullptr, nullptr, "zh_CN.GBK", "English"},
        {"zh_CN.UTF-8", nullptr, nullptr, "zh_CN.GBK", "Chinese"},
        {"", "zh_TW", "en_US", "zh_CN.GBK", "Chinese"},
        {"", "", "zh_CN.GBK", "zh_CN.GBK", "Chinese"},
        {"C", "zh_CN", nullptr, "zh_CN.GBK", "English"},
        {nullptr, nullptr, "de_DE.UTF-8", "zh_CN.GBK", "English"},
        // A zh locale asked for but not installed: plain ASCII stays in force, which cannot
        // show Chinese texts.
        {"zh_CN.UTF-8", nullptr, nullptr, "C", "English"},
        {"", "", "zh_CN.GBK", "C", "English"},
    };
    // In the order of `values` below; the two arrays are walked with one index.
    const char* const names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // Copies, because the pointer from getenv may no longer be valid once setenv or unsetenv
    // changes the variable.
    std::string saved[3];
    // Tells a variable that was not set from one set to an empty string, which `saved` alone would
    // show alike.
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* value = std::getenv(names[i]);
        had[i] = value != nullptr;
        if (had[i]) saved[i] = value;
    }
    for (const Row& row : rows) {
        const char* values[] = {row.all, row.messages, row.lang};
        for (int i = 0; i < 3; ++i) {
            // A null removes the variable and "" sets it to empty; the rows try both. The last
            // argument of setenv makes it overwrite, as the previous row's value may still be
            // there.
            if (values[i] == nullptr)
                unsetenv(names[i]);
            else
                setenv(names[i], values[i], 1);
        }
        // Set apart from the variables, so that a row can ask for one locale while another is in
        // force, as when the one asked for is not installed.
        tolvane::testing::CtypeLocale codeset(row.codeset);
        ASSERT_TRUE(codeset.ok()) << row.codeset << " is not installed (scripts/setup.sh makes it)";
        EXPECT_EQ(DefaultLanguage(), row.language)
            << (row.all ? row.all : "-") << " " << (row.messages ? row.messages : "-") << " "
            << (row.lang ? row.lang : "-");
    }
    for (int i = 0; i < 3; ++i) {
        if (had[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

}  // namespace
}  // namespace tolvane::host
