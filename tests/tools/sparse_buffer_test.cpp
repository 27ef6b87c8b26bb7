// SPDX-License-Identifier: MIT
// The sparse buffer and the host buffer target: pages taken on first write, the written
// ranges, reads of pages never written, and the fill pattern kept as a range, in phase on
// both sides of its anchor; all of it with pages alone and with flat windows whose edges
// cut across the cases; the window's runs in any order, its bitmap, and its views.
#include "buffers/host_buffer.h"
#include "buffers/sparse_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::host {

bool operator==(const Range& a, const Range& b) { return a.start == b.start && a.end == b.end; }
void PrintTo(const Range& r, std::ostream* out) {
    *out << std::hex << "[0x" << r.start << ", 0x" << r.end << ")";
}

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kPage = 0x10000;
constexpr uint64_t kEightGiB = uint64_t{8} << 30;
constexpr uint64_t kSegment = uint64_t{2} << 20;  // the window's memory comes in these

// The buffer's layouts: every behaviour holds with pages alone and with a window, also one
// whose edge cuts a page or lies inside the writes of a case.
struct Layout {
    const char* name;
    bool window;
    uint64_t base;
};
const Layout kLayouts[] = {
    {"pages only", false, 0},
    {"window at 0", true, 0},
    {"window from 0x10008", true, 0x10008},
    {"window from 0xFFFF0000", true, 0xFFFF0000},
};

SparseBuffer MakeBuffer(uint64_t size, const Layout& layout) {
    SparseBuffer buffer(size);
    if (layout.window && layout.base < size) {
        EXPECT_TRUE(buffer.MapWindow(layout.base));
    }
    return buffer;
}

// Reads [offset, offset + count) (within one page) twice, with Read and piece by piece with
// View, and expects the same bytes from both.
Bytes ReadBack(const SparseBuffer& buffer, uint64_t offset, uint64_t count) {
    Bytes out(count, 0xA5);
    buffer.Read(offset, out.data(), count);
    Bytes viewed;
    Bytes scratch(SparseBuffer::kPageSize, 0x5A);
    for (uint64_t at = offset; at < offset + count;) {
        const Span span = buffer.View(at, offset + count - at, scratch.data());
        EXPECT_GT(span.count, 0u);
        if (span.count == 0) break;
        viewed.insert(viewed.end(), span.bytes, span.bytes + span.count);
        at += span.count;
    }
    EXPECT_EQ(viewed, out) << "View and Read differ at 0x" << std::hex << offset;
    return out;
}

// `count` bytes of `pattern` starting with its byte `phase`.
Bytes PatternFrom(const Bytes& pattern, std::size_t phase, std::size_t count) {
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(pattern[(phase + i) % pattern.size()]);
    return out;
}

TEST(SparseBuffer, BytesFarApartTakeTheirPagesOnly) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        SparseBuffer buffer = MakeBuffer(kEightGiB, layout);
        EXPECT_TRUE(buffer.StoreByte(0x0, 0x11));
        EXPECT_TRUE(buffer.StoreByte(0xFFFF0000, 0x22));
        EXPECT_TRUE(buffer.StoreByte(kEightGiB - 1, 0x33));
        EXPECT_FALSE(buffer.StoreByte(kEightGiB, 0x44));
        EXPECT_FALSE(buffer.StoreByte(UINT64_MAX, 0x44));
        EXPECT_EQ(buffer.WrittenRanges(), (std::vector<Range>{{0x0, 0x1},
                                                              {0xFFFF0000, 0xFFFF0001},
                                                              {kEightGiB - 1, kEightGiB}}));
        EXPECT_EQ(ReadBack(buffer, 0x0, 4), (Bytes{0x11, 0x00, 0x00, 0x00}));
        EXPECT_EQ(ReadBack(buffer, 0xFFFEFFFE, 2), (Bytes{0x00, 0x00})) << "a page never written";
        EXPECT_EQ(ReadBack(buffer, 0xFFFF0000, 2), (Bytes{0x22, 0x00}));
        EXPECT_EQ(ReadBack(buffer, kEightGiB - 2, 2), (Bytes{0x00, 0x33}));
    }
}

TEST(SparseBuffer, TheLastPageFastPathStoresOnlyThere) {
    SparseBuffer buffer(4 * kPage);
    EXPECT_FALSE(buffer.StoreByteOnLastPage(0x10, 0x01)) << "no page used yet";
    EXPECT_TRUE(buffer.StoreByte(0x10, 0x01));
    EXPECT_TRUE(buffer.StoreByteOnLastPage(0x11, 0x02));
    EXPECT_FALSE(buffer.StoreByteOnLastPage(kPage, 0x03)) << "another page";
    EXPECT_EQ(buffer.WrittenRanges(), (std::vector<Range>{{0x10, 0x12}}));
    SparseBuffer small(0x20);
    EXPECT_TRUE(small.StoreByte(0x1F, 0x05));
    EXPECT_FALSE(small.StoreByteOnLastPage(0x20, 0x06)) << "past the end, on the same page";
    EXPECT_EQ(small.WrittenRanges(), (std::vector<Range>{{0x1F, 0x20}}));
}

// A write of a case: one byte (count 1, StoreByte) or a block (StoreBlock).
struct Write {
    uint64_t offset;
    uint64_t count;
};

// Lays out a case: a fill of `pattern` from 0 to 1 MiB when it is not empty, then `writes`,
// a byte 42 or a block of zeros each; a single byte by StoreByte when `byteByByte`.
void LayOut(SparseBuffer* buffer, const Bytes& pattern, const std::vector<Write>& writes,
            bool byteByByte) {
    if (!pattern.empty()) {
        buffer->ExpectFill(pattern.data(), 1, 0);
        const Bytes fill(1 << 20, pattern[0]);
        ASSERT_TRUE(buffer->StoreBlock(0, fill.data(), fill.size()));
    }
    for (const Write& write : writes) {
        const Bytes data(write.count, write.count == 1 ? 0x42 : 0x00);
        if (byteByByte && write.count == 1)
            ASSERT_TRUE(buffer->StoreByte(write.offset, data[0]));
        else
            ASSERT_TRUE(buffer->StoreBlock(write.offset, data.data(), data.size()));
    }
}

// A case of writes and the ranges they leave written.
struct RangesRow {
    const char* name;
    std::vector<Write> writes;
    std::vector<Range> ranges;
};

TEST(SparseBuffer, WrittenRangesMergeAdjacentBytesAndBlocks) {
    const std::vector<RangesRow> rows = {
        {"nothing", {}, {}},
        {"three bytes and a gap", {{7, 1}, {5, 1}, {6, 1}, {9, 1}}, {{5, 8}, {9, 10}}},
        {"a block over whole 64-byte words", {{60, 200}}, {{60, 260}}},
        {"a block across a page boundary", {{kPage - 2, 4}}, {{kPage - 2, kPage + 2}}},
        {"blocks that touch", {{0x100, 0x10}, {0x110, 0x10}}, {{0x100, 0x120}}},
        {"pages out of order", {{3 * kPage, 1}, {kPage, 1}, {2 * kPage - 1, 1}},
         {{kPage, kPage + 1}, {2 * kPage - 1, 2 * kPage}, {3 * kPage, 3 * kPage + 1}}},
        {"a byte written twice", {{0x40, 1}, {0x40, 1}}, {{0x40, 0x41}}},
    };
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        for (const RangesRow& row : rows) {
            SCOPED_TRACE(row.name);
            SparseBuffer buffer = MakeBuffer(kEightGiB, layout);
            for (const Write& write : row.writes) {
                const Bytes data(write.count, 0x5A);
                if (write.count == 1)
                    EXPECT_TRUE(buffer.StoreByte(write.offset, data[0]));
                else
                    EXPECT_TRUE(buffer.StoreBlock(write.offset, data.data(), write.count));
            }
            EXPECT_EQ(buffer.WrittenRanges(), row.ranges);
        }
    }
}

TEST(SparseBuffer, ABlockPastTheEndKeepsThePartInside) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        SparseBuffer buffer = MakeBuffer(0x10, layout);
        const Bytes data = {0x01, 0x02, 0x03, 0x04};
        EXPECT_FALSE(buffer.StoreBlock(0xE, data.data(), data.size()));
        EXPECT_EQ(buffer.WrittenRanges(), (std::vector<Range>{{0xE, 0x10}}));
        EXPECT_EQ(ReadBack(buffer, 0xC, 4), (Bytes{0x00, 0x00, 0x01, 0x02}));
        EXPECT_FALSE(buffer.StoreBlock(0x10, data.data(), data.size())) << "wholly past the end";
        EXPECT_TRUE(buffer.StoreBlock(0x10, data.data(), 0)) << "nothing to store";
        EXPECT_EQ(buffer.WrittenRanges(), (std::vector<Range>{{0xE, 0x10}}));
    }
}

const Bytes kDeadBeef = {0xDE, 0xAD, 0xBE, 0xEF};
const Bytes kThree = {0xAA, 0xBB, 0xCC};

// A fill block at `offset` whose first byte is the pattern's byte `phase` is the pattern
// anchored at `anchor` when `inPhase`; then it takes no page and counts as no data, and
// reads give it back.
TEST(SparseBuffer, FillPhaseOnBothSidesOfTheAnchor) {
    struct Row {
        const char* name;
        const Bytes& pattern;
        uint64_t anchor;
        uint64_t offset;
        std::size_t phase;
        bool inPhase;
    };
    const uint64_t a = 0x10003;
    const std::vector<Row> rows = {
        {"at the anchor", kDeadBeef, a, a, 0, true},
        {"one after", kDeadBeef, a, a + 1, 1, true},
        {"five after", kDeadBeef, a, a + 5, 1, true},
        {"one before", kDeadBeef, a, a - 1, 3, true},
        {"two before", kDeadBeef, a, a - 2, 2, true},
        {"three before", kDeadBeef, a, a - 3, 1, true},
        {"four before", kDeadBeef, a, a - 4, 0, true},
        {"a page and one before", kDeadBeef, a, a - kPage - 1, 3, true},
        {"three bytes, one before", kThree, a, a - 1, 2, true},
        {"three bytes, two before", kThree, a, a - 2, 1, true},
        {"three bytes, four after", kThree, a, a + 4, 1, true},
        {"anchor 0", kDeadBeef, 0, 6, 2, true},
        {"one before, out of phase", kDeadBeef, a, a - 1, 0, false},
        {"three before, out of phase", kDeadBeef, a, a - 3, 3, false},
        {"one after, out of phase", kDeadBeef, a, a + 1, 0, false},
        {"three bytes, one before, out of phase", kThree, a, a - 1, 1, false},
    };
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            SparseBuffer buffer = MakeBuffer(kEightGiB, layout);
            buffer.ExpectFill(row.pattern.data(), static_cast<uint32_t>(row.pattern.size()), row.anchor);
            const Bytes block = PatternFrom(row.pattern, row.phase, 3 * kPage);
            EXPECT_TRUE(buffer.StoreBlock(row.offset, block.data(), block.size()));
            const std::vector<Range> expected =
                row.inPhase ? std::vector<Range>{} : std::vector<Range>{{row.offset, row.offset + block.size()}};
            EXPECT_EQ(buffer.WrittenRanges(), expected);
            // Read back a page at a time, across the page boundaries of the block.
            for (uint64_t at = row.offset; at < row.offset + block.size();) {
                const uint64_t count = std::min(row.offset + block.size(), (at | (kPage - 1)) + 1) - at;
                EXPECT_EQ(ReadBack(buffer, at, count),
                          Bytes(block.begin() + static_cast<std::ptrdiff_t>(at - row.offset),
                                block.begin() + static_cast<std::ptrdiff_t>(at - row.offset + count)));
                at += count;
            }
        }
    }
}

TEST(SparseBuffer, APageTakenInsideTheFillHoldsThePatternInPhase) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        SparseBuffer buffer = MakeBuffer(kEightGiB, layout);
        buffer.ExpectFill(kDeadBeef.data(), 4, 0x10003);
        const Bytes fill = PatternFrom(kDeadBeef, 1, 0x20000);  // 0x10000 is 3 before the anchor
        ASSERT_TRUE(buffer.StoreBlock(0x10000, fill.data(), fill.size()));
        ASSERT_TRUE(buffer.StoreByte(0x20005, 0x11));
        // 0x20000 lies 0xFFFD after the anchor: phase 1.
        EXPECT_EQ(ReadBack(buffer, 0x20000, 8), (Bytes{0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0x11, 0xEF, 0xDE}));
        EXPECT_EQ(ReadBack(buffer, 0x20005, 3), (Bytes{0x11, 0xEF, 0xDE})) << "from data into the fill";
        EXPECT_EQ(ReadBack(buffer, 0x10000, 4), (Bytes{0xAD, 0xBE, 0xEF, 0xDE}));
        EXPECT_EQ(ReadBack(buffer, 0x2FFFC, 4), (Bytes{0xAD, 0xBE, 0xEF, 0xDE}));
        // Outside the fill run: 00, on a page of its own and on the page just after the run.
        EXPECT_EQ(ReadBack(buffer, 0xFFFC, 4), (Bytes{0x00, 0x00, 0x00, 0x00}));
        EXPECT_EQ(ReadBack(buffer, 0x30000, 4), (Bytes{0x00, 0x00, 0x00, 0x00}));
        EXPECT_EQ(buffer.WrittenRanges(), (std::vector<Range>{{0x20005, 0x20006}}));
    }
}

TEST(SparseBuffer, FillOverDataMakesItFillAgain) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        SparseBuffer buffer = MakeBuffer(kEightGiB, layout);
        buffer.ExpectFill(kDeadBeef.data(), 4, 0x100);
        ASSERT_TRUE(buffer.StoreByte(0x101, 0x55));
        const Bytes fill = PatternFrom(kDeadBeef, 0, 8);
        ASSERT_TRUE(buffer.StoreBlock(0x100, fill.data(), fill.size()));
        EXPECT_EQ(buffer.WrittenRanges(), std::vector<Range>{});
        EXPECT_EQ(ReadBack(buffer, 0x100, 8), fill);
    }
}

TEST(SparseBuffer, OnlyABlockThatContinuesTheRunIsFill) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        SparseBuffer buffer = MakeBuffer(kEightGiB, layout);
        buffer.ExpectFill(kDeadBeef.data(), 4, 0x100);
        const Bytes fill = PatternFrom(kDeadBeef, 0, 8);
        ASSERT_TRUE(buffer.StoreBlock(0x100, fill.data(), fill.size()));
        ASSERT_TRUE(buffer.StoreBlock(0x108, fill.data(), fill.size()));  // continues the run
        ASSERT_TRUE(buffer.StoreBlock(0x120, fill.data(), fill.size()));  // leaves a gap: data
        EXPECT_EQ(buffer.WrittenRanges(), (std::vector<Range>{{0x120, 0x128}}));
        EXPECT_EQ(ReadBack(buffer, 0x10C, 4), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
        EXPECT_EQ(ReadBack(buffer, 0x110, 4), (Bytes{0x00, 0x00, 0x00, 0x00})) << "the gap";
    }
}

TEST(SparseBuffer, WithoutAFillEveryBlockIsData) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        SparseBuffer buffer = MakeBuffer(kEightGiB, layout);
        const Bytes zeros(16, 0x00);
        ASSERT_TRUE(buffer.StoreBlock(0x40, zeros.data(), zeros.size()));
        EXPECT_EQ(buffer.WrittenRanges(), (std::vector<Range>{{0x40, 0x50}}));
    }
}

// A stretch that holds only zeros no write put there may become a hole in the image: never
// when data lies there, also data that is 00, or a pattern other than 00 covers it; always
// where nothing was written.
TEST(SparseBuffer, OnlyUnwrittenZerosMayBecomeHoles) {
    struct Row {
        const char* name;
        Bytes pattern;  // a fill from 0 to 1 MiB first, when not empty
        std::vector<Write> writes;  // blocks of zeros
        uint64_t offset;
        bool zeros;
    };
    const uint64_t p = 0x20000;
    const std::vector<Row> rows = {
        {"nothing written", {}, {}, p, true},
        {"a byte in the page", {}, {{p + 5, 1}}, p, false},
        {"a byte on the page before", {}, {{p - 1, 1}}, p, true},
        {"data that is 00", {}, {{p + 0x10, 0x20}}, p, false},
        {"a fill of 00", {0x00}, {}, p, true},
        {"a fill of FF", {0xFF}, {}, p, false},
        {"a byte below the window's cut", {}, {{0x10004, 1}}, 0x10000, false},
        {"a byte above the cut", {}, {{0x10010, 1}}, 0x10000, false},
        {"nothing near the cut", {}, {{0x30000, 1}}, 0x10000, true},
    };
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            SparseBuffer buffer = MakeBuffer(kEightGiB, layout);
            ASSERT_NO_FATAL_FAILURE(LayOut(&buffer, row.pattern, row.writes, true));
            EXPECT_EQ(buffer.HoldsOnlyZeros(row.offset, kPage), row.zeros);
        }
    }
}

// The stretch of unwritten zeros from an offset on ends at the first byte that may hold
// anything else, however far that lies (GiBs away, in the window or in pages): never past
// it, and at most back at the start of its page; at the limit when nothing lies before it.
TEST(SparseBuffer, ZerosReachToTheNextWrittenByte) {
    struct Row {
        const char* name;
        Bytes pattern;              // a fill from 0 to 1 MiB first, when not empty
        std::vector<Write> writes;  // a byte 42, or blocks of zeros
        uint64_t offset;
        uint64_t limit;
        uint64_t end;  // the first byte that may hold anything but unwritten zeros, or limit
    };
    const uint64_t p = 0x20000;
    const uint64_t gib = uint64_t{1} << 30;
    const std::vector<Row> rows = {
        {"nothing written", {}, {}, 0, kEightGiB, kEightGiB},
        {"a byte ahead", {}, {{p + 5, 1}}, 0, kEightGiB, p + 5},
        {"at the byte", {}, {{p + 5, 1}}, p + 5, kEightGiB, p + 5},
        {"the limit before the byte", {}, {{p + 5, 1}}, 0, p, p},
        {"data that is 00, GiBs ahead", {}, {{3 * gib + 0x100, 0x20}}, 0x100, kEightGiB,
         3 * gib + 0x100},
        {"a byte 6 GiB ahead", {}, {{6 * gib + 7, 1}}, 0, kEightGiB, 6 * gib + 7},
        {"from the page after a byte to one GiBs on", {}, {{2 * gib + 0xFFFF, 1}, {7 * gib, 1}},
         2 * gib + kPage, kEightGiB, 7 * gib},
        {"past the last byte", {}, {{2 * gib + 0xFFFF, 1}}, 2 * gib + kPage, kEightGiB, kEightGiB},
        {"inside a fill of FF", {0xFF}, {}, 0x100, kEightGiB, 0x100},
        {"after a fill of FF", {0xFF}, {}, 1 << 20, kEightGiB, kEightGiB},
        {"a fill of 00", {0x00}, {}, 0, kEightGiB, kEightGiB},
    };
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            SparseBuffer buffer = MakeBuffer(kEightGiB, layout);
            ASSERT_NO_FATAL_FAILURE(LayOut(&buffer, row.pattern, row.writes, false));
            buffer.Settle();
            const uint64_t end = buffer.ZerosEnd(row.offset, row.limit);
            EXPECT_LE(end, row.end);
            EXPECT_GE(end, std::max(row.offset, row.end & ~(kPage - 1)));
            // What it steps over is zeros to HoldsOnlyZeros, at its first and its last page.
            if (end > row.offset) {
                const uint64_t firstEnd = std::min((row.offset | (kPage - 1)) + 1, end);
                EXPECT_TRUE(buffer.HoldsOnlyZeros(row.offset, firstEnd - row.offset));
                const uint64_t lastStart = std::max(row.offset, (end - 1) & ~(kPage - 1));
                EXPECT_TRUE(buffer.HoldsOnlyZeros(lastStart, end - lastStart));
            }
        }
    }
}

// A data byte that tells where it was written: reads show each byte from its own write.
uint8_t ByteFor(uint64_t offset, uint8_t round) { return static_cast<uint8_t>(offset * 7 + round); }

// Writes in any order into a window from 0x1000: the runs they make, merged at the end;
// bytes just outside the window go to pages and join the window's ranges at its edges.
TEST(Window, RunsInAnyOrderGiveTheWrittenRanges) {
    const uint64_t base = 0x1000;
    const uint64_t top = base + SparseBuffer::kWindowSpan;  // the first offset past the window
    const std::vector<RangesRow> rows = {
        {"ascending bytes, one run", {{0x1000, 1}, {0x1001, 1}, {0x1002, 1}}, {{0x1000, 0x1003}}},
        {"descending bytes", {{0x1005, 1}, {0x1004, 1}, {0x1003, 1}}, {{0x1003, 0x1006}}},
        {"records out of order",
         {{0x1040, 0x20}, {0x1000, 0x20}, {0x1080, 0x10}, {0x1020, 0x20}},
         {{0x1000, 0x1060}, {0x1080, 0x1090}}},
        {"a rewrite inside the current run", {{0x1000, 0x10}, {0x1004, 1}, {0x1005, 1}},
         {{0x1000, 0x1010}}},
        {"a block from the run's end extends it", {{0x1010, 1}, {0x1011, 0x0F}, {0x1020, 1}},
         {{0x1010, 0x1021}}},
        {"a block that ends where the run starts", {{0x1100, 0x10}, {0x10F0, 0x10}},
         {{0x10F0, 0x1110}}},
        {"overlapping blocks", {{0x1200, 0x40}, {0x1220, 0x40}, {0x11F0, 0x20}},
         {{0x11F0, 0x1260}}},
        {"bytes below the window join it", {{0x0FFE, 1}, {0x0FFF, 1}, {0x1000, 1}},
         {{0x0FFE, 0x1001}}},
        {"a block across the window's start", {{0x0FF0, 0x20}}, {{0x0FF0, 0x1010}}},
        {"the window's last byte and the first past it", {{top - 1, 1}, {top, 1}, {top + 1, 1}},
         {{top - 1, top + 2}}},
        {"a block across the window's end", {{top - 8, 0x10}}, {{top - 8, top + 8}}},
        {"far apart, both sides", {{top + kPage, 1}, {0x20000, 1}, {0x10, 1}},
         {{0x10, 0x11}, {0x20000, 0x20001}, {top + kPage, top + kPage + 1}}},
        {"bytes across a 2 MiB segment's end",
         {{base + kSegment - 2, 1}, {base + kSegment - 1, 1}, {base + kSegment, 1}, {base + kSegment + 1, 1}},
         {{base + kSegment - 2, base + kSegment + 2}}},
        {"a block over three segments", {{base + kSegment - 0x10, kSegment + 0x20}},
         {{base + kSegment - 0x10, base + 2 * kSegment + 0x10}}},
        {"segments far apart", {{base + 0xFFFF0000, 0x10}, {base + 0x08000000, 0x10}},
         {{base + 0x08000000, base + 0x08000010}, {base + 0xFFFF0000, base + 0xFFFF0010}}},
    };
    for (const bool settle : {false, true}) {
        SCOPED_TRACE(settle ? "settled" : "not settled");
        for (const RangesRow& row : rows) {
            SCOPED_TRACE(row.name);
            SparseBuffer buffer(kEightGiB);
            ASSERT_TRUE(buffer.MapWindow(base));
            std::vector<std::pair<Write, Bytes>> done;  // each write and its bytes
            std::set<uint64_t> probes;  // each write's ends, and the segment edges inside it
            uint8_t round = 0;
            for (const Write& write : row.writes) {
                ++round;
                Bytes data;
                for (uint64_t i = 0; i < write.count; ++i) data.push_back(ByteFor(write.offset + i, round));
                if (write.count == 1)
                    EXPECT_TRUE(buffer.StoreByte(write.offset, data[0]));
                else
                    EXPECT_TRUE(buffer.StoreBlock(write.offset, data.data(), write.count));
                done.push_back({write, data});
                probes.insert({write.offset, write.offset + write.count - 1});
                for (uint64_t edge = (write.offset - base) / kSegment * kSegment + kSegment + base;
                     edge < write.offset + write.count; edge += kSegment)
                    probes.insert({edge - 1, edge});
            }
            if (settle) buffer.Settle();
            EXPECT_EQ(buffer.WrittenRanges(), row.ranges);
            for (const uint64_t at : probes) {
                // The byte of the last write that covers it.
                for (auto last = done.rbegin(); last != done.rend(); ++last) {
                    if (at < last->first.offset || at >= last->first.offset + last->first.count) continue;
                    EXPECT_EQ(ReadBack(buffer, at, 1), Bytes{last->second[at - last->first.offset]})
                        << "at 0x" << std::hex << at;
                    break;
                }
            }
            for (const Range& range : row.ranges) {
                if (range.start > 0) {
                    EXPECT_EQ(ReadBack(buffer, range.start - 1, 1), Bytes{0x00}) << "before a range";
                }
                EXPECT_EQ(ReadBack(buffer, range.end, 1), Bytes{0x00}) << "after a range";
            }
        }
    }
}

// Single bytes far more numerous than a run record is worth (every third byte, from the top
// down) move the window's record into a bitmap; ranges, reads, a fill over part of them and
// writes after that stay right.
TEST(Window, ManyShortRunsGoToABitmap) {
    const uint64_t base = 0x40;
    const uint64_t bytes = 5000;
    SparseBuffer buffer(kEightGiB);
    ASSERT_TRUE(buffer.MapWindow(base));
    buffer.ExpectFill(kDeadBeef.data(), 4, base);
    for (uint64_t k = bytes; k-- > 0;) ASSERT_TRUE(buffer.StoreByte(base + 3 * k, 0x77));
    std::vector<Range> expected;
    for (uint64_t k = 0; k < bytes; ++k) expected.push_back({base + 3 * k, base + 3 * k + 1});
    EXPECT_EQ(buffer.WrittenRanges(), expected);
    EXPECT_EQ(ReadBack(buffer, base + 2, 4), (Bytes{0x00, 0x77, 0x00, 0x00}));

    // The pattern over [base + 0x300, base + 0x600): no data there now; it reads back as
    // the pattern, in phase with the anchor at the base.
    const Bytes fill = PatternFrom(kDeadBeef, 0, 0x300);
    ASSERT_TRUE(buffer.StoreBlock(base + 0x300, fill.data(), fill.size()));
    std::vector<Range> left;
    for (const Range& range : expected)
        if (range.start < base + 0x300 || range.start >= base + 0x600) left.push_back(range);
    EXPECT_EQ(buffer.WrittenRanges(), left);
    EXPECT_EQ(ReadBack(buffer, base + 0x300, 4), kDeadBeef);

    // Data after the switch: a byte in the filled stretch, a block past everything, and a
    // byte in a segment that nothing had written before the switch.
    ASSERT_TRUE(buffer.StoreByte(base + 0x401, 0x99));
    const Bytes block(0x100, 0x55);
    ASSERT_TRUE(buffer.StoreBlock(0x20000, block.data(), block.size()));
    ASSERT_TRUE(buffer.StoreByte(base + 0x08000000, 0x66));
    buffer.Settle();
    std::vector<Range> after;
    for (const Range& range : left) {
        if (range.start > base + 0x401 && after.back().start < base + 0x401)
            after.push_back({base + 0x401, base + 0x402});
        after.push_back(range);
    }
    after.push_back({0x20000, 0x20100});
    after.push_back({base + 0x08000000, base + 0x08000001});
    EXPECT_EQ(buffer.WrittenRanges(), after);
    EXPECT_EQ(ReadBack(buffer, base + 0x07FFFFFF, 3), (Bytes{0x00, 0x66, 0x00}));
    EXPECT_EQ(ReadBack(buffer, base + 0x400, 4), (Bytes{0xDE, 0x99, 0xBE, 0xEF}));
    EXPECT_EQ(ReadBack(buffer, 0x200FE, 4), (Bytes{0x55, 0x55, 0x00, 0x00}));
}

// The image is written straight from the window where data lies there without a gap; gaps
// and short stretches come as copies, a page at most.
TEST(Window, ViewsHandOverLongDataAsItLies) {
    SparseBuffer buffer(kEightGiB);
    ASSERT_TRUE(buffer.MapWindow(0));
    const Bytes block(3 * kPage + 5, 0x3C);
    ASSERT_TRUE(buffer.StoreBlock(0x10, block.data(), block.size()));
    for (uint64_t at = 4 * kPage; at < 4 * kPage + 0x100; at += 2) ASSERT_TRUE(buffer.StoreByte(at, 0x1));
    Bytes scratch(kPage);

    const Span whole = buffer.View(0x10, 8 * kPage, scratch.data());
    EXPECT_NE(whole.bytes, scratch.data()) << "the window's own memory";
    EXPECT_EQ(whole.count, block.size()) << "up to the end of the data";
    const Span part = buffer.View(0x20, 0x30, scratch.data());
    EXPECT_EQ(part.count, 0x30u) << "all that was asked for lies there";

    const Span gap = buffer.View(0x0, 0x100, scratch.data());
    EXPECT_EQ(gap.bytes, scratch.data());
    EXPECT_EQ(gap.count, 0x100u);
    const Span sparse = buffer.View(4 * kPage, 2 * kPage, scratch.data());
    EXPECT_EQ(sparse.bytes, scratch.data()) << "short stretches, copied together";
    EXPECT_EQ(sparse.count, kPage) << "up to the page boundary";
    EXPECT_EQ(Bytes(scratch.begin(), scratch.begin() + 4), (Bytes{0x1, 0x0, 0x1, 0x0}));

    // Without scratch memory: the window's data as before, nothing where a copy is needed.
    EXPECT_EQ(buffer.View(0x10, 8 * kPage, nullptr).bytes, whole.bytes);
    EXPECT_EQ(buffer.View(0x10, 8 * kPage, nullptr).count, block.size());
    EXPECT_EQ(buffer.View(0x0, 0x100, nullptr).count, 0u);
    EXPECT_EQ(buffer.View(4 * kPage, 2 * kPage, nullptr).count, 0u);
}

// A run long enough for its segments to be filled in at once, written in blocks and then
// byte by byte: the bytes read back at the edges of its 2 MiB segments, and a view hands
// over a whole segment.
TEST(Window, ALongRunReadsBackAcrossItsSegments) {
    SparseBuffer buffer(kEightGiB);
    ASSERT_TRUE(buffer.MapWindow(0x100));
    const uint64_t blocks = 18;
    Bytes block(uint64_t{1} << 20);
    for (uint64_t k = 0; k < blocks; ++k) {
        for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<uint8_t>(k + 1);
        ASSERT_TRUE(buffer.StoreBlock(0x100 + k * block.size(), block.data(), block.size()));
    }
    const uint64_t end = 0x100 + blocks * block.size();
    for (uint64_t at = end; at < end + 3 * kSegment; ++at) ASSERT_TRUE(buffer.StoreByte(at, 0xEE));
    EXPECT_EQ(buffer.WrittenRanges(), (std::vector<Range>{{0x100, end + 3 * kSegment}}));
    for (uint64_t k = 1; k < blocks; ++k) {
        const uint64_t at = 0x100 + k * block.size();
        EXPECT_EQ(ReadBack(buffer, at - 1, 2), (Bytes{0x00, static_cast<uint8_t>(k + 1)})) << k;
    }
    EXPECT_EQ(ReadBack(buffer, end - 1, 2), (Bytes{0x00, 0xEE}));
    EXPECT_EQ(ReadBack(buffer, end + 2 * kSegment, 1), Bytes{0xEE});
    Bytes scratch(kPage);
    const Span span = buffer.View(0x100 + kSegment + 0x10, 4 * kSegment, scratch.data());
    EXPECT_EQ(span.count, kSegment - 0x10) << "up to the end of a segment";
    EXPECT_EQ(span.bytes[0], 0x00);
    EXPECT_EQ(span.bytes[kSegment - 0x10 - 1], 0x00);
}

// Segments mapped in any order are joined into one stretch of memory: a view then hands over
// the whole run as it lies, the bytes read as before, and writes after it still land right.
TEST(Window, JoinedSegmentsHandOverTheWholeRun) {
    SparseBuffer buffer(kEightGiB);
    ASSERT_TRUE(buffer.MapWindow(0));
    const uint64_t count = 5 * kSegment + 0x1234;
    Bytes data(count);
    for (uint64_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 4093);
    // Last segment first: the kernel places the segments as it likes.
    for (uint64_t k = 6; k-- > 0;) {
        const uint64_t from = k * kSegment, to = std::min(count, from + kSegment);
        ASSERT_TRUE(buffer.StoreBlock(0x40 + from, data.data() + from, to - from));
    }
    EXPECT_TRUE(buffer.JoinSegments(0x40, count));
    const Span span = buffer.View(0x40, count, nullptr);
    ASSERT_EQ(span.count, kSegment - 0x40) << "View stops at a segment's end";
    for (uint64_t at = 0x40; at < 0x40 + count;) {
        const Span part = buffer.View(at, 0x40 + count - at, nullptr);
        ASSERT_EQ(part.bytes, span.bytes + (at - 0x40)) << at;
        at += part.count;
    }
    EXPECT_TRUE(std::equal(data.begin(), data.end(), span.bytes));
    EXPECT_EQ(ReadBack(buffer, 0x40 + 3 * kSegment - 2, 4),
              Bytes(data.begin() + 3 * kSegment - 2, data.begin() + 3 * kSegment + 2));
    EXPECT_TRUE(buffer.JoinSegments(0x40, count)) << "joined already";
    ASSERT_TRUE(buffer.StoreByte(0x40 + count, 0xAB));  // the run goes on where it was
    ASSERT_TRUE(buffer.StoreByte(0x10, 0xCD));
    EXPECT_EQ(ReadBack(buffer, 0x40 + count - 1, 2), (Bytes{data.back(), 0xAB}));
    EXPECT_EQ(ReadBack(buffer, 0x10, 1), Bytes{0xCD});
    EXPECT_FALSE(buffer.JoinSegments(0x40, 8 * kSegment)) << "a segment there is not mapped";
}

TEST(Window, MappedOnlyInsideTheBufferAndOnce) {
    SparseBuffer small(0x100);
    EXPECT_FALSE(small.MapWindow(0x100)) << "at the end";
    EXPECT_FALSE(small.HasWindow());
    EXPECT_TRUE(small.MapWindow(0xF0));
    EXPECT_FALSE(small.MapWindow(0x0)) << "a second window";
    const Bytes data(0x20, 0x11);
    EXPECT_FALSE(small.StoreBlock(0xF0, data.data(), data.size())) << "cut at the buffer's end";
    EXPECT_TRUE(small.StoreByte(0x10, 0x22)) << "below the window, in a page";
    EXPECT_EQ(small.WrittenRanges(), (std::vector<Range>{{0x10, 0x11}, {0xF0, 0x100}}));
}

// The window covers what a request can write: from the buffer offset, or further up by the
// magnitude of a negative source start.
TEST(HostBuffer, WindowBaseOfARequest) {
    struct Row {
        int64_t sourceStart;
        uint64_t bufferOffset;
        uint64_t base;
    };
    const std::vector<Row> rows = {
        {0, 0, 0},
        {0x8000, 0x40, 0x40},
        {-0x10, 0x40, 0x50},
        {INT64_MIN, 0, uint64_t{1} << 63},
        {-1, UINT64_MAX, UINT64_MAX},
    };
    for (const Row& row : rows) {
        tolvane::LoadRequest request{};
        request.sourceStart = row.sourceStart;
        request.bufferOffset = row.bufferOffset;
        EXPECT_EQ(WindowBase(request), row.base) << row.sourceStart << " " << row.bufferOffset;
    }
}

TEST(HostBuffer, WritesListingAndRefusals) {
    // A window over the whole buffer, one from the middle, and none (at the end).
    for (const uint64_t base : {uint64_t{0}, uint64_t{0x10}, uint64_t{0x20}}) {
        SCOPED_TRACE(base);
        HostBuffer host(3, 0x20, base);
        const uint8_t one = 0x42;
        const Bytes two = {0x01, 0x02};
        const int32_t mine = 3, other = 4;
        const uint64_t at0 = 0, at1F = 0x1F, at20 = 0x20, at10 = 0x10;
        const uint64_t count1 = 1, count2 = 2;
        EXPECT_EQ(host.WriteData(&one, &mine, &at0, &count1), 1);
        EXPECT_EQ(host.WriteData(&one, &mine, &at1F, &count1), 1);
        EXPECT_EQ(host.WriteData(two.data(), &mine, &at10, &count2), 1);
        EXPECT_EQ(host.RefusedWrites(), 0u);
        EXPECT_EQ(host.WriteData(&one, &other, &at10, &count1), 0) << "another buffer";
        EXPECT_EQ(host.WriteData(two.data(), &other, &at10, &count2), 0) << "another buffer";
        EXPECT_EQ(host.WriteData(&one, &mine, &at20, &count1), 0) << "past the end";
        EXPECT_EQ(host.WriteData(two.data(), &mine, &at1F, &count2), 0) << "runs past the end";
        EXPECT_EQ(host.RefusedWrites(), 4u);
        EXPECT_EQ(host.Buffer().WrittenRanges(), (std::vector<Range>{{0x0, 0x1}, {0x10, 0x12}, {0x1F, 0x20}}));

        tolvane::BufferList list;
        EXPECT_EQ(host.ListBuffers(&list), 1);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list.front().size, 0x20u);
        EXPECT_EQ(list.front().bufferNumber, 3);
        EXPECT_EQ(host.ListBuffers(nullptr), 0);
    }
}

}  // namespace
}  // namespace tolvane::host
