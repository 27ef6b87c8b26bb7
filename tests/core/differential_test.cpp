// SPDX-License-Identifier: MIT
// Generated S-record files load into the host buffer with exactly the bytes that binutils'
// objcopy decodes from them, and with the data sum of all their data bytes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "srecord/srecord_parser.h"
#include "support/srec_writer.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// A flat host buffer for offsets [origin, origin + size) that remembers the extent written.
class FlatHost final : public IBufferTarget {
public:
    FlatHost(uint64_t origin, uint64_t size) : origin_(origin), bytes(size, 0) {}
    uint64_t origin_;
    std::vector<uint8_t> bytes;
    uint64_t low = UINT64_MAX;
    uint64_t high = 0;  // one past the highest byte written, relative to the origin

    int32_t Unused0() override { return 0; }
    int32_t WriteData(const uint8_t* data, const int32_t*, const uint64_t* offset,
                      const uint64_t* count) override {
        if (*offset < origin_) return 0;
        const uint64_t at = *offset - origin_;
        if (at > bytes.size() || *count > bytes.size() - at) return 0;
        for (uint64_t i = 0; i < *count; ++i) bytes[at + i] = data[i];
        if (at < low) low = at;
        if (at + *count > high) high = at + *count;
        return 1;
    }
    int32_t ListBuffers(BufferList*) override { return 0; }
};

struct Generated {
    std::string text;
    uint64_t dataSum = 0;
    uint64_t base = 0;  // no address lies below this
    uint64_t span = 0;  // nor at base + span or above
};

// Records of one type (1, 2 or 3), random data in runs with gaps, 16 to 64 bytes a line,
// CR LF or LF line ends; sometimes a header, a count record, a block placed below earlier
// ones, lowercase hexadecimal digits. Deterministic for a seed: only raw mt19937 outputs.
Generated Generate(uint32_t seed) {
    std::mt19937 random(seed);
    auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    const int type = 1 + static_cast<int>(seed % 3);
    const bool crlf = seed % 2 == 0;
    const bool lowerDigits = seed % 5 == 4;
    const char* eol = crlf ? "\r\n" : "\n";
    const uint64_t base = type == 1 ? 0x100 : type == 2 ? 0x3F0000 : (seed % 4 == 3 ? 0xFFFE0000u : 0x08000000u);

    Generated out;
    testing::RecordStyle style;
    style.letters = lowerDigits ? testing::Letters::kLowerDigits : testing::Letters::kUpper;
    auto record = [&](int recordType, uint32_t address, const std::vector<uint8_t>& data) {
        out.text += testing::Record(recordType, address, data, style) + eol;
    };

    if (seed % 3 != 1) record(0, 0, {'d', 'i', 'f', 'f'});
    uint64_t address = base + pick(64);
    int dataRecords = 0;
    const int runs = 2 + static_cast<int>(pick(5));
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> lines;
    for (int run = 0; run < runs; ++run) {
        const int linesInRun = 5 + static_cast<int>(pick(60));
        for (int l = 0; l < linesInRun; ++l) {
            std::vector<uint8_t> data(16 + pick(49));
            for (uint8_t& b : data) {
                b = static_cast<uint8_t>(random());
                out.dataSum += b;
            }
            lines.emplace_back(address, data);
            address += data.size();
        }
        address += 1 + pick(700);  // a gap
    }
    // Sometimes one block goes to the front of the file although it lies highest.
    if (seed % 4 == 1) std::rotate(lines.begin(), lines.end() - 3, lines.end());
    for (const auto& line : lines) {
        record(type, static_cast<uint32_t>(line.first), line.second);
        ++dataRecords;
    }
    if (seed % 2 == 1 && dataRecords < 0x10000) record(5, static_cast<uint32_t>(dataRecords), {});
    record(type == 1 ? 9 : type == 2 ? 8 : 7, 0, {});
    out.base = base;
    out.span = address + 1 - base;
    return out;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Differential, GeneratedFilesMatchObjcopy) {
    testing::TempDir dir;
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Generated file = Generate(seed);
        const std::string input = dir.Write("in" + std::to_string(seed) + ".srec", file.text);
        const std::string expected = dir.File("objcopy" + std::to_string(seed) + ".bin");
        const std::string command = "objcopy -I srec -O binary '" + input + "' '" + expected + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        FlatHost host(file.base, file.span);
        LoadRequest request{};
        CSRecordParser parser;
        ASSERT_EQ(parser.Load(input.c_str(), &host, &request, nullptr), 1);
        ASSERT_LT(host.low, host.high);
        const std::vector<uint8_t> image(host.bytes.begin() + static_cast<std::ptrdiff_t>(host.low),
                                         host.bytes.begin() + static_cast<std::ptrdiff_t>(host.high));
        EXPECT_TRUE(image == ReadAll(expected)) << input << " differs from " << expected;
        uint64_t sum = 0;
        parser.GetDataSum(&sum);
        EXPECT_EQ(sum, file.dataSum + ('d' + 'i' + 'f' + 'f') * (seed % 3 != 1));
    }
}

}  // namespace
}  // namespace tolvane
