// The sparse buffer and the host buffer target: pages taken on first write, the written
// ranges, reads of pages never written, and the fill pattern kept as a range, in phase on
// both sides of its anchor.
#include "host_buffer.h"
#include "sparse_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane_load {

bool operator==(const Range& a, const Range& b) { return a.start == b.start && a.end == b.end; }
void PrintTo(const Range& r, std::ostream* out) {
    *out << std::hex << "[0x" << r.start << ", 0x" << r.end << ")";
}

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kPage = 0x10000;
constexpr uint64_t kEightGiB = uint64_t{8} << 30;

Bytes ReadBack(const SparseBuffer& buffer, uint64_t offset, uint64_t count) {
    Bytes out(count, 0xA5);
    buffer.Read(offset, out.data(), count);
    return out;
}

// `count` bytes of `pattern` starting with its byte `phase`.
Bytes PatternFrom(const Bytes& pattern, std::size_t phase, std::size_t count) {
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(pattern[(phase + i) % pattern.size()]);
    return out;
}

TEST(SparseBuffer, BytesFarApartTakeTheirPagesOnly) {
    SparseBuffer buffer(kEightGiB);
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

TEST(SparseBuffer, WrittenRangesMergeAdjacentBytesAndBlocks) {
    struct Write {
        uint64_t offset;
        uint64_t count;  // 1: StoreByte, else StoreBlock
    };
    struct Row {
        const char* name;
        std::vector<Write> writes;
        std::vector<Range> ranges;
    };
    const std::vector<Row> rows = {
        {"nothing", {}, {}},
        {"three bytes and a gap", {{7, 1}, {5, 1}, {6, 1}, {9, 1}}, {{5, 8}, {9, 10}}},
        {"a block over whole 64-byte words", {{60, 200}}, {{60, 260}}},
        {"a block across a page boundary", {{kPage - 2, 4}}, {{kPage - 2, kPage + 2}}},
        {"blocks that touch", {{0x100, 0x10}, {0x110, 0x10}}, {{0x100, 0x120}}},
        {"pages out of order", {{3 * kPage, 1}, {kPage, 1}, {2 * kPage - 1, 1}},
         {{kPage, kPage + 1}, {2 * kPage - 1, 2 * kPage}, {3 * kPage, 3 * kPage + 1}}},
        {"a byte written twice", {{0x40, 1}, {0x40, 1}}, {{0x40, 0x41}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SparseBuffer buffer(kEightGiB);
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

TEST(SparseBuffer, ABlockPastTheEndKeepsThePartInside) {
    SparseBuffer buffer(0x10);
    const Bytes data = {0x01, 0x02, 0x03, 0x04};
    EXPECT_FALSE(buffer.StoreBlock(0xE, data.data(), data.size()));
    EXPECT_EQ(buffer.WrittenRanges(), (std::vector<Range>{{0xE, 0x10}}));
    EXPECT_EQ(ReadBack(buffer, 0xC, 4), (Bytes{0x00, 0x00, 0x01, 0x02}));
    EXPECT_FALSE(buffer.StoreBlock(0x10, data.data(), data.size())) << "wholly past the end";
    EXPECT_TRUE(buffer.StoreBlock(0x10, data.data(), 0)) << "nothing to store";
    EXPECT_EQ(buffer.WrittenRanges(), (std::vector<Range>{{0xE, 0x10}}));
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
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SparseBuffer buffer(kEightGiB);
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

TEST(SparseBuffer, APageTakenInsideTheFillHoldsThePatternInPhase) {
    SparseBuffer buffer(kEightGiB);
    buffer.ExpectFill(kDeadBeef.data(), 4, 0x10003);
    const Bytes fill = PatternFrom(kDeadBeef, 1, 0x20000);  // 0x10000 is 3 before the anchor
    ASSERT_TRUE(buffer.StoreBlock(0x10000, fill.data(), fill.size()));
    ASSERT_TRUE(buffer.StoreByte(0x20005, 0x11));
    // 0x20000 lies 0xFFFD after the anchor: phase 1.
    EXPECT_EQ(ReadBack(buffer, 0x20000, 8), (Bytes{0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0x11, 0xEF, 0xDE}));
    EXPECT_EQ(ReadBack(buffer, 0x10000, 4), (Bytes{0xAD, 0xBE, 0xEF, 0xDE}));
    EXPECT_EQ(ReadBack(buffer, 0x2FFFC, 4), (Bytes{0xAD, 0xBE, 0xEF, 0xDE}));
    // Outside the fill run: 00, on a page of its own and on the page just after the run.
    EXPECT_EQ(ReadBack(buffer, 0xFFFC, 4), (Bytes{0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(ReadBack(buffer, 0x30000, 4), (Bytes{0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(buffer.WrittenRanges(), (std::vector<Range>{{0x20005, 0x20006}}));
}

TEST(SparseBuffer, FillOverDataMakesItFillAgain) {
    SparseBuffer buffer(kEightGiB);
    buffer.ExpectFill(kDeadBeef.data(), 4, 0x100);
    ASSERT_TRUE(buffer.StoreByte(0x101, 0x55));
    const Bytes fill = PatternFrom(kDeadBeef, 0, 8);
    ASSERT_TRUE(buffer.StoreBlock(0x100, fill.data(), fill.size()));
    EXPECT_EQ(buffer.WrittenRanges(), std::vector<Range>{});
    EXPECT_EQ(ReadBack(buffer, 0x100, 8), fill);
}

TEST(SparseBuffer, OnlyABlockThatContinuesTheRunIsFill) {
    SparseBuffer buffer(kEightGiB);
    buffer.ExpectFill(kDeadBeef.data(), 4, 0x100);
    const Bytes fill = PatternFrom(kDeadBeef, 0, 8);
    ASSERT_TRUE(buffer.StoreBlock(0x100, fill.data(), fill.size()));
    ASSERT_TRUE(buffer.StoreBlock(0x108, fill.data(), fill.size()));  // continues the run
    ASSERT_TRUE(buffer.StoreBlock(0x120, fill.data(), fill.size()));  // leaves a gap: data
    EXPECT_EQ(buffer.WrittenRanges(), (std::vector<Range>{{0x120, 0x128}}));
    EXPECT_EQ(ReadBack(buffer, 0x10C, 4), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(ReadBack(buffer, 0x110, 4), (Bytes{0x00, 0x00, 0x00, 0x00})) << "the gap";
}

TEST(SparseBuffer, WithoutAFillEveryBlockIsData) {
    SparseBuffer buffer(kEightGiB);
    const Bytes zeros(16, 0x00);
    ASSERT_TRUE(buffer.StoreBlock(0x40, zeros.data(), zeros.size()));
    EXPECT_EQ(buffer.WrittenRanges(), (std::vector<Range>{{0x40, 0x50}}));
}

TEST(HostBuffer, WritesListingAndRefusals) {
    HostBuffer host(3, 0x20);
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

}  // namespace
}  // namespace tolvane_load
