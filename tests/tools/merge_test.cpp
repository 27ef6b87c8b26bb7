// SPDX-License-Identifier: MIT
// Several files loaded into one buffer through the real module: each file's own ranges and
// sum, the pre-fill only before the first, and the bytes two files both write. Sums and
// checksums are worked out by hand.
#include "loading/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/loaded_module.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace tolvane::host {
namespace {

using tolvane::testing::LoadedModule;
using tolvane::testing::RecordingHost;
using tolvane::testing::TempDir;

using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;

// Ranges as pairs, which gtest compares and prints.
Pairs P(const std::vector<Range>& ranges) {
    Pairs pairs;
    for (const Range& range : ranges) pairs.emplace_back(range.start, range.end);
    return pairs;
}

// The offsets set in `map`, as merged ranges.
std::vector<Range> RangesOf(const std::vector<bool>& map) {
    std::vector<Range> ranges;
    for (uint64_t at = 0; at < map.size(); ++at) {
        if (!map[at]) continue;
        if (!ranges.empty() && ranges.back().end == at)
            ++ranges.back().end;
        else
            ranges.push_back({at, at + 1});
    }
    return ranges;
}

TEST(Merge, IntersectionOfRangeLists) {
    struct Row {
        const char* name;
        std::vector<Range> a, b, shared;
    };
    const Row rows[] = {
        {"disjoint", {{0, 4}}, {{4, 6}}, {}},
        {"one inside another", {{0, 100}}, {{10, 20}, {30, 40}}, {{10, 20}, {30, 40}}},
        {"edges", {{0, 4}, {8, 12}}, {{3, 9}}, {{3, 4}, {8, 9}}},
        {"same", {{5, 6}}, {{5, 6}}, {{5, 6}}},
        {"empty", {}, {{0, 1}}, {}},
        {"high offsets", {{uint64_t{1} << 40, (uint64_t{1} << 40) + 8}},
         {{(uint64_t{1} << 40) + 7, (uint64_t{1} << 40) + 9}},
         {{(uint64_t{1} << 40) + 7, (uint64_t{1} << 40) + 8}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(P(Intersection(row.a, row.b)), P(row.shared));
        EXPECT_EQ(P(Intersection(row.b, row.a)), P(row.shared));
    }
}

using Overlaps = std::vector<std::vector<uint64_t>>;  // earlier, later, first, bytes, different

Overlaps O(const std::vector<Overlap>& overlaps) {
    Overlaps rows;
    for (const Overlap& o : overlaps) rows.push_back({o.earlier, o.later, o.first, o.bytes, o.differentBytes});
    return rows;
}

std::vector<FileLoad> FilesOf(const std::vector<std::vector<Range>>& ranges) {
    std::vector<FileLoad> files(ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) files[i].ranges = ranges[i];
    return files;
}

// The shapes a sweep over sorted ranges can get wrong: ranges that touch without sharing a
// byte, one inside another, one across many of another file, equal starts, three files over
// one address, and the counts of different bytes taken from the later file's differences.
TEST(Merge, OverlapsOfRangeShapes) {
    const uint64_t high = uint64_t{1} << 40;
    struct Row {
        const char* name;
        std::vector<std::vector<Range>> ranges;
        std::vector<std::vector<Range>> differences;  // none: every shared byte differs
        Overlaps expected;
    };
    const Row rows[] = {
        {"touching", {{{0, 4}}, {{4, 8}}, {{8, 9}, {12, 16}}}, {}, {}},
        {"touching the other way", {{{4, 8}}, {{0, 4}}}, {}, {}},
        {"nested", {{{0, 100}}, {{10, 20}}}, {}, {{0, 1, 10, 10, 10}}},
        {"nested in the later file", {{{10, 20}}, {{0, 100}}}, {}, {{0, 1, 10, 10, 10}}},
        {"one range across many",
         {{{2, 4}, {6, 8}, {10, 12}, {20, 30}}, {{3, 25}}},
         {},
         {{0, 1, 3, 1 + 2 + 2 + 5, 1 + 2 + 2 + 5}}},
        {"many across one, the earlier file whole",
         {{{0, 50}}, {{1, 2}, {5, 7}}, {{8, 9}}},
         {},
         {{0, 1, 1, 3, 3}, {0, 2, 8, 1, 1}}},
        {"equal starts", {{{5, 9}}, {{5, 6}}, {{5, 20}}}, {}, {{0, 1, 5, 1, 1}, {0, 2, 5, 4, 4}, {1, 2, 5, 1, 1}}},
        {"three files over one address",
         {{{7, 8}}, {{7, 8}}, {{7, 8}}},
         {{}, {}, {{7, 8}}},
         {{0, 1, 7, 1, 0}, {0, 2, 7, 1, 1}, {1, 2, 7, 1, 1}}},
        {"a file over nothing between two others", {{{0, 2}}, {{10, 12}}, {{4, 6}}}, {}, {}},
        {"different bytes in part",
         {{{0, 16}}, {{8, 24}}},
         {{}, {{9, 11}, {14, 15}}},
         {{0, 1, 8, 8, 3}}},
        {"equal bytes", {{{0, 16}}, {{8, 24}}}, {{}, {}}, {{0, 1, 8, 8, 0}}},
        {"differences across two earlier files",
         {{{0, 4}}, {{4, 8}}, {{2, 6}}},
         {{}, {}, {{3, 5}}},
         {{0, 2, 2, 2, 1}, {1, 2, 4, 2, 1}}},
        {"high offsets",
         {{{high, high + 8}}, {{high + 7, high + 9}}},
         {},
         {{0, 1, high + 7, 1, 1}}},
        {"empty files", {{}, {{0, 4}}, {}}, {}, {}},
        {"ordered by the later file, then the earlier",
         {{{0, 4}}, {{10, 14}}, {{12, 13}}, {{2, 3}, {13, 14}}},
         {},
         {{1, 2, 12, 1, 1}, {0, 3, 2, 1, 1}, {1, 3, 13, 1, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<FileLoad> files = FilesOf(row.ranges);
        EXPECT_EQ(O(FindOverlaps(files, row.differences.empty() ? nullptr : &row.differences)), row.expected);
    }
    // Differences that stop short of the later files: theirs count as different.
    const std::vector<FileLoad> files = FilesOf({{{0, 4}}, {{2, 6}}, {{3, 8}}});
    const std::vector<std::vector<Range>> first = {{}, {}};
    EXPECT_EQ(O(FindOverlaps(files, &first)), (Overlaps{{0, 1, 2, 2, 0}, {0, 2, 3, 1, 1}, {1, 2, 3, 3, 3}}));
}

// Random merges of up to eight files over a few hundred offsets against a map of which file
// wrote each byte: every pair that shares a byte, its first offset, its bytes and how many
// of them the later file wrote differently.
TEST(Merge, OverlapsAgainstAByteMap) {
    std::mt19937 random(24);
    constexpr uint64_t kSpan = 300;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const std::size_t count = 2 + random() % 7;
        std::vector<std::vector<bool>> wrote(count, std::vector<bool>(kSpan));
        std::vector<std::vector<bool>> differs(count, std::vector<bool>(kSpan));
        std::vector<bool> before(kSpan);
        for (std::size_t f = 0; f < count; ++f) {
            // A few runs of random length anywhere, some long, some of one byte.
            for (int runs = static_cast<int>(random() % 5); runs > 0; --runs) {
                const uint64_t start = random() % kSpan;
                const uint64_t length = random() % 3 == 0 ? random() % 150 : 1 + random() % 4;
                for (uint64_t b = start; b < std::min(kSpan, start + length); ++b) wrote[f][b] = true;
            }
            for (uint64_t b = 0; b < kSpan; ++b) {
                if (wrote[f][b] && before[b]) differs[f][b] = random() % 2 == 0;
            }
            for (uint64_t b = 0; b < kSpan; ++b) before[b] = before[b] || wrote[f][b];
        }
        std::vector<std::vector<Range>> ranges, differences;
        for (std::size_t f = 0; f < count; ++f) {
            ranges.push_back(RangesOf(wrote[f]));
            differences.push_back(RangesOf(differs[f]));
        }
        Overlaps expected;
        for (std::size_t later = 1; later < count; ++later) {
            for (std::size_t earlier = 0; earlier < later; ++earlier) {
                std::vector<uint64_t> row = {earlier, later, 0, 0, 0};
                for (uint64_t b = 0; b < kSpan; ++b) {
                    if (!wrote[earlier][b] || !wrote[later][b]) continue;
                    if (row[3]++ == 0) row[2] = b;
                    row[4] += differs[later][b] ? 1 : 0;
                }
                if (row[3] != 0) expected.push_back(row);
            }
        }
        const std::vector<FileLoad> files = FilesOf(ranges);
        ASSERT_EQ(O(FindOverlaps(files, &differences)), expected);
        // Without the comparison every shared byte counts as different.
        for (std::vector<uint64_t>& row : expected) row[4] = row[3];
        ASSERT_EQ(O(FindOverlaps(files)), expected);
    }
}

// Records written out of order, far more of them than the recorder keeps before merging:
// the ranges are those of the data, as the buffer's own bitmap tells them.
TEST(Merge, RecorderRangesOfWritesInAnyOrder) {
    RecordingHost inner;
    inner.recordByteWrites = false;
    WriteRecorder recorder(&inner, 0);
    // 20,000 records of two bytes; every tenth followed by a gap of one byte.
    std::vector<uint64_t> starts;
    std::vector<Range> expected;
    uint64_t at = 0x1000;
    for (int i = 0; i < 20000; ++i) {
        starts.push_back(at);
        if (expected.empty() || expected.back().end != at) expected.push_back({at, at});
        expected.back().end = at + 2;
        at += (i % 10 == 9) ? 3 : 2;
    }
    std::shuffle(starts.begin(), starts.end(), std::mt19937(7));
    const int32_t number = 0, other = 1;
    const uint64_t one = 1;
    const uint8_t byte = 0x5A;
    for (uint64_t start : starts) {
        for (uint64_t offset : {start, start + 1})
            ASSERT_EQ(recorder.WriteData(&byte, &number, &offset, &one), 1);
    }
    // A write to another buffer is not this buffer's.
    const uint64_t elsewhere = 0;
    recorder.WriteData(&byte, &other, &elsewhere, &one);
    EXPECT_EQ(P(recorder.Ranges()), P(expected));
    EXPECT_EQ(expected.size(), 2000u);
    // A refused write is no range.
    inner.refuseWrite = inner.writeCount + 1;
    const uint64_t refused = 0x10;
    EXPECT_EQ(recorder.WriteData(&byte, &number, &refused, &one), 0);
    EXPECT_EQ(P(recorder.Ranges()), P(expected));
}

// A later file's writes, in address order and out of it, over the ranges earlier files wrote
// and the gaps between them (at the ends too): the offsets where it wrote another byte than
// the one there, as a map of the buffer's bytes tells them, and the ranges it wrote, without
// one byte in a gap that the buffer refused amid a run.
TEST(Merge, RecorderDifferencesOverEarlierRangesAndGaps) {
    constexpr uint64_t kSpan = 2000;
    std::mt19937 random(5);
    for (const bool shuffled : {false, true}) {
        SCOPED_TRACE(shuffled ? "out of order" : "in order");
        std::vector<Range> before = {{0, 3}, {10, 11}, {12, 40}, {500, 900}, {1990, kSpan}};
        SparseBuffer buffer(kSpan);
        std::vector<bool> earlier(kSpan);
        std::vector<uint8_t> there(kSpan);
        for (const Range& range : before) {
            for (uint64_t at = range.start; at < range.end; ++at) {
                earlier[at] = true;
                there[at] = static_cast<uint8_t>(random() % 3);
                ASSERT_TRUE(buffer.StoreByte(at, there[at]));
            }
        }
        RecordingHost inner;
        inner.recordByteWrites = false;
        WriteRecorder recorder(&inner, 0, &before, &buffer);
        std::vector<uint64_t> offsets;
        for (uint64_t at = 0; at < kSpan; ++at)
            if (random() % 4 != 0 || at - 1199 < 3) offsets.push_back(at);  // 1199-1201: a run
        if (shuffled) std::shuffle(offsets.begin(), offsets.end(), random);
        std::vector<bool> differs(kSpan), written(kSpan);
        const int32_t number = 0;
        const uint64_t one = 1, refused = 1200;
        for (const uint64_t at : offsets) {
            const uint8_t byte = static_cast<uint8_t>(random() % 3);
            if (at == refused) inner.refuseWrite = inner.writeCount + 1;
            ASSERT_EQ(recorder.WriteData(&byte, &number, &at, &one), at == refused ? 0 : 1) << at;
            differs[at] = earlier[at] && byte != there[at];
            written[at] = at != refused;
        }
        EXPECT_EQ(P(recorder.Ranges()), P(RangesOf(written)));
        EXPECT_EQ(P(recorder.Differences()), P(RangesOf(differs)));
    }
}

// A later file's long run straight into the host's buffer, which the recorder then stores
// itself: across the points where the buffer's one-byte store hands over to its other path
// (new pages), and over an earlier file's range amid the run, every byte lands, the run is
// one range, and only the byte that differs from the earlier file's counts.
TEST(Merge, RecorderStoringIntoTheHostBufferItself) {
    constexpr uint64_t kEarlier = 3 << 20, kEnd = 5 << 20;
    HostBuffer buffer(0, 8 << 20);
    const int32_t number = 0;
    const uint64_t one = 1;
    auto byteAt = [](uint64_t at) { return static_cast<uint8_t>(at * 7 + (at >> 12)); };
    for (uint64_t at = kEarlier; at < kEarlier + 10; ++at) {
        const uint8_t byte = byteAt(at);
        ASSERT_EQ(buffer.WriteData(&byte, &number, &at, &one), 1);
    }
    const std::vector<Range> before = buffer.Buffer().WrittenRanges();
    WriteRecorder recorder(&buffer, number, &before, &buffer.Buffer(), &buffer);
    for (uint64_t at = 16; at < kEnd; ++at) {
        const uint8_t byte = at == kEarlier + 4 ? 0xEE : byteAt(at);
        ASSERT_EQ(recorder.WriteData(&byte, &number, &at, &one), 1) << at;
    }
    EXPECT_EQ(P(recorder.Ranges()), P({{16, kEnd}}));
    EXPECT_EQ(P(recorder.Differences()), P({{kEarlier + 4, kEarlier + 5}}));
    EXPECT_EQ(P(buffer.Buffer().WrittenRanges()), P({{16, kEnd}}));
    std::vector<uint8_t> back(kEnd - 16);
    buffer.Buffer().Read(16, back.data(), back.size());
    for (uint64_t at = 16; at < kEnd; ++at)
        ASSERT_EQ(back[at - 16], at == kEarlier + 4 ? 0xEE : byteAt(at)) << at;
}

struct Loaded {
    std::vector<FileLoad> files;
    std::vector<uint8_t> bytes;  // buffer offsets 0 to 15
};

Loaded LoadAll(const std::vector<std::string>& paths, bool fill) {
    LoadedModule module;
    auto parser = module.Create();
    HostBuffer buffer(0, 1 << 20);
    tolvane::LoadRequest request{};
    request.fillPatternLength = 1;
    if (fill) {
        request.fillBeforeLoad = 1;
        request.fillPattern[0] = 0xFF;
        request.length = 16;
        buffer.Buffer().ExpectFill(request.fillPattern, 1, 0);
    }
    MergeLoad merge(parser.get(), &buffer, request);
    for (const std::string& path : paths) merge.Load(path, nullptr, nullptr, false);
    Loaded loaded{merge.Files(), std::vector<uint8_t>(16)};
    buffer.Buffer().Read(0, loaded.bytes.data(), 16);
    return loaded;
}

// 11 22 33 44 at 0: 07+11+22+33+44 = B1, FF-B1 = 4E. 55 66 at 4: 05+04+55+66 = C4, FF-C4 = 3B.
// 55 66 at 2: 05+02+55+66 = C2, FF-C2 = 3D. AA at 3: 04+03+AA = B1, FF-B1 = 4E.
const char kBoot[] = "S00600004844521B\nS1070000112233444E\nS9030000FC\n";
const char kApp[] = "S105000455663B\nS9030000FC\n";
const char kOver[] = "S105000255663D\nS9030000FC\n";
const char kThird[] = "S1040003AA4E\nS9030000FC\n";

TEST(Merge, EachFileItsRangesAndSumThePreFillOnlyFirst) {
    TempDir dir;
    const Loaded loaded = LoadAll({dir.Write("boot.s19", kBoot), dir.Write("app.s19", kApp)}, true);
    ASSERT_EQ(loaded.files.size(), 2u);
    EXPECT_TRUE(loaded.files[0].loaded);
    EXPECT_TRUE(loaded.files[1].loaded);
    // The module sums the data bytes of every record, the header's "HDR" too:
    // 11+22+33+44 + 48+44+52 = AA + DE = 188.
    EXPECT_EQ(loaded.files[0].dataSum, 0x188u);
    EXPECT_EQ(loaded.files[1].dataSum, 0xBBu);  // 55+66
    EXPECT_EQ(P(loaded.files[0].ranges), (Pairs{{0, 4}}));
    EXPECT_EQ(P(loaded.files[1].ranges), (Pairs{{4, 6}}));
    EXPECT_TRUE(FindOverlaps(loaded.files).empty());
    // A second pre-fill would have covered the boot loader's bytes with FF.
    const std::vector<uint8_t> expected = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(loaded.bytes, expected);
}

TEST(Merge, OverlapsNameBothFilesAndTheFirstOffset) {
    TempDir dir;
    const Loaded loaded = LoadAll({dir.Write("boot.s19", kBoot), dir.Write("over.s19", kOver),
                                   dir.Write("third.s19", kThird)},
                                  false);
    const std::vector<Overlap> overlaps = FindOverlaps(loaded.files);
    ASSERT_EQ(overlaps.size(), 3u);
    const std::vector<std::vector<uint64_t>> expected = {{0, 1, 2, 2}, {0, 2, 3, 1}, {1, 2, 3, 1}};
    for (std::size_t i = 0; i < overlaps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((std::vector<uint64_t>{overlaps[i].earlier, overlaps[i].later, overlaps[i].first,
                                         overlaps[i].bytes}),
                  expected[i]);
    }
    // The later file wins: 55 from over.s19 at 2, AA from third.s19 at 3.
    EXPECT_EQ(loaded.bytes[2], 0x55);
    EXPECT_EQ(loaded.bytes[3], 0xAA);
    std::vector<FileLoad> named = loaded.files;
    named[0].path = "boot.s19";
    named[1].path = "over.s19";
    EXPECT_EQ(OverlapText(overlaps[0], named, 0x8000),
              "boot.s19 and over.s19 both write address 0x00008002 (2 bytes in all)");
}

// A target that counts the writes on their way to the buffer.
class CountingTarget final : public tolvane::IBufferTarget {
public:
    explicit CountingTarget(HostBuffer* buffer) : buffer_(buffer) {}
    int32_t Unused0() override { return 0; }
    int32_t WriteData(const uint8_t* data, const int32_t* number, const uint64_t* offset,
                      const uint64_t* count) override {
        if (*count > 1) ++blocks;
        return buffer_->WriteData(data, number, offset, count);
    }
    int32_t ListBuffers(tolvane::BufferList* list) override { return buffer_->ListBuffers(list); }
    uint64_t blocks = 0;

private:
    HostBuffer* buffer_;
};

TEST(Merge, AFillOfTheWholeBufferIsPaintedAsTheModuleWouldFillIt) {
    // The module's pre-fill of the whole buffer, a chunk at a time, against the buffer's own
    // paint: the same bytes everywhere, in the same phase, the same ranges and messages,
    // and not one chunk written. Patterns of 1 to 4 bytes; a size that is no multiple of a
    // chunk; records inside and past the window's start.
    TempDir dir;
    const std::string boot = dir.Write("boot.s19", kBoot), app = dir.Write("app.s19", kApp);
    const uint64_t size = 0x3003;
    for (uint32_t length = 1; length <= 4; ++length) {
        for (const int64_t sourceStart : {int64_t{0}, int64_t{3}}) {
            SCOPED_TRACE(std::to_string(length) + " bytes from " + std::to_string(sourceStart));
            tolvane::LoadRequest request{};
            request.sourceStart = sourceStart;
            request.fillBeforeLoad = 1;
            request.fillPatternLength = length;
            for (uint32_t i = 0; i < length; ++i) request.fillPattern[i] = static_cast<uint8_t>(0xA1 + 0x11 * i);
            std::vector<uint8_t> bytes[2];
            Pairs ranges[2];
            std::vector<std::string> messages[2];
            uint64_t blocks[2];
            for (const bool painted : {false, true}) {
                LoadedModule module;
                auto parser = module.Create();
                HostBuffer buffer(0, size, WindowBase(request));
                if (painted)
                    buffer.PrepareFill(request);
                else
                    buffer.Buffer().ExpectFill(request.fillPattern, length, 0);
                CountingTarget target(&buffer);
                RecordingHost display;
                MergeLoad merge(parser.get(), &buffer, request);
                merge.Load(boot, &display, nullptr, false, &target);
                merge.Load(app, &display, nullptr, false, &target);
                EXPECT_TRUE(merge.Files()[0].loaded && merge.Files()[1].loaded);
                bytes[painted].resize(size);
                for (uint64_t at = 0; at < size; at += 0x1000)
                    buffer.Buffer().Read(at, bytes[painted].data() + at, std::min<uint64_t>(0x1000, size - at));
                buffer.Buffer().Settle();
                ranges[painted] = P(buffer.Buffer().WrittenRanges());
                // Progress differs: the module's chunks are no more.
                for (const std::string& call : display.calls)
                    if (call.rfind("progress", 0) != 0) messages[painted].push_back(call);
                blocks[painted] = target.blocks;
            }
            EXPECT_EQ(bytes[1], bytes[0]);
            EXPECT_EQ(ranges[1], ranges[0]);
            EXPECT_EQ(messages[1], messages[0]);
            EXPECT_GT(blocks[0], 0u);
            EXPECT_EQ(blocks[1], 0u) << "the module wrote the fill";
        }
    }
}

}  // namespace
}  // namespace tolvane::host
