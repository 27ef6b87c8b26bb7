// SPDX-License-Identifier: MIT
// The largest gap of an image and the warning for an image that is mostly gap; figures and
// texts worked out by hand.
#include "image/image_gaps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::host {
namespace {

// Table-driven check of LargestGap: each row gives the written ranges and the extent, and the
// result is compared bound by bound. Ranges are half-open, so {0, 4} and {4, 8} touch and leave
// nothing uncovered between them.
TEST(LargestGap, TheWidestUncoveredRunInsideTheExtent) {
    struct Row {
        const char* name;
        std::vector<Range> written;
        Range extent;
        // The expected gap, {0, 0} when the extent is fully covered.
        Range gap;
    };
    // With nothing written, the whole extent is the gap. In the last row the extent {4, 0x28}
    // clips {0, 8} to end at 8 and {0x20, 0x30} to start at 0x20, and {0x80, 0x90} plays no part,
    // which leaves {8, 0x20}.
    const std::vector<Row> rows = {
        {"none written", {}, {0x10, 0x20}, {0x10, 0x20}},
        {"no gap", {{0, 4}, {4, 8}}, {0, 8}, {0, 0}},
        {"between two", {{0, 4}, {0x10, 0x12}}, {0, 0x12}, {4, 0x10}},
        {"the first of equal ones", {{0, 1}, {3, 4}, {6, 7}}, {0, 7}, {1, 3}},
        {"before the data", {{0x100, 0x101}}, {0, 0x101}, {0, 0x100}},
        {"after the data", {{0, 1}}, {0, 0x40}, {1, 0x40}},
        {"ranges outside the extent", {{0, 8}, {0x20, 0x30}, {0x80, 0x90}}, {4, 0x28}, {8, 0x20}},
    };
    for (const Row& row : rows) {
        const Range gap = LargestGap(row.written, row.extent);
        EXPECT_EQ(gap.start, row.gap.start) << row.name;
        EXPECT_EQ(gap.end, row.gap.end) << row.name;
    }
}

// Both limits must be exceeded before a text is expected; otherwise the result is an empty string.
TEST(GapWarning, AboveSixteenMebibytesAndSixtyFourTimesTheData) {
    tolvane::LoadRequest plain{};
    tolvane::LoadRequest moved{};  // --start 0x08000000: offset 0 holds that address
    // Ranges stay offsets, while the text shows addresses: the gap's end 0x2000000 becomes
    // 0x0A000000 for the data above it.
    moved.sourceStart = 0x08000000;
    struct Row {
        const char* name;
        std::vector<Range> written;
        Range extent;
        const tolvane::LoadRequest* load;
        std::string warning;
    };
    // The text gives the gap's last byte, not its exclusive end: {4, 0x10000000} reads 0x00000004
    // to 0x0FFFFFFF. Advice covers only a side that holds data, and --length runs from the
    // extent's start to the gap, as in 0x110 - 0x100 = 0x10.
    const std::vector<Row> rows = {
        {"data at 0 and 256 MiB", {{0, 4}, {0x10000000, 0x10000004}}, {0, 0x10000004}, &plain,
         "the image is 268435460 bytes for 8 data bytes; its largest gap, 268435452 bytes, runs "
         "from 0x00000004 to 0x0FFFFFFF; to cut it, give --start 0x10000000 for the data above "
         "it, or --start 0x00000000 --length 0x4 for the data below it"},
        {"16 MiB exactly", {{0, 1}, {0xFFFFFF, 0x1000000}}, {0, 0x1000000}, &plain, ""},
        // 16 MiB + 1 bytes: 262,144 data bytes are just below 1/64 of it, 262,145 are not.
        {"just above 64 times", {{0, 262143}, {0x1000000, 0x1000001}}, {0, 0x1000001}, &plain,
         "the image is 16777217 bytes for 262144 data bytes; its largest gap, 16515073 bytes, "
         "runs from 0x0003FFFF to 0x00FFFFFF; to cut it, give --start 0x01000000 for the data "
         "above it, or --start 0x00000000 --length 0x3FFFF for the data below it"},
        {"64 times", {{0, 262144}, {0x1000000, 0x1000001}}, {0, 0x1000001}, &plain, ""},
        {"the gap before the data, addresses moved", {{0x2000000, 0x2000010}}, {0, 0x2000010},
         &moved,
         "the image is 33554448 bytes for 16 data bytes; its largest gap, 33554432 bytes, runs "
         "from 0x08000000 to 0x09FFFFFF; to cut it, give --start 0x0A000000 for the data above "
         "it"},
        {"the gap after the data", {{0x100, 0x110}}, {0x100, 0x2000100}, &plain,
         "the image is 33554432 bytes for 16 data bytes; its largest gap, 33554416 bytes, runs "
         "from 0x00000110 to 0x020000FF; to cut it, give --start 0x00000100 --length 0x10 for "
         "the data below it"},
    };
    // The whole text is compared, so any change to its wording or number format must be made in
    // the rows too.
    for (const Row& row : rows)
        EXPECT_EQ(GapWarning(row.written, row.extent, *row.load), row.warning) << row.name;
}

}  // namespace
}  // namespace tolvane::host
