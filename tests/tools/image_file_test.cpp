// The image file: zero blocks become holes, bytes read back unchanged, and the final size
// holds also when the image ends in a hole; on a stream, every zero is written out.
#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tolvane_load {
namespace {

constexpr std::size_t kBlock = ImageFile::kHoleBlock;

// One step of writing an image: bytes (Write) or a count of zeros (WriteZeros).
struct Step {
    std::string bytes;
    uint64_t zeros = 0;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Row {
    const char* name;
    std::vector<Step> steps;
    std::string expected;  // the image's bytes
    bool sparse;           // whether a hole of at least 64 KiB must be left unallocated
};

std::vector<Row> Rows() {
    const std::string block0(kBlock, '\0');
    const std::string big0(32 * kBlock, '\0');
    return {
        {"bytes only", {{"abc", 0}}, "abc", false},
        {"a zero block written as bytes", {{"x" + block0 + big0 + "y", 0}},
         "x" + block0 + big0 + "y", true},
        {"zeros counted", {{"a", 0}, {"", 32 * kBlock}, {"b", 0}}, "a" + big0 + "b", true},
        {"ending in a hole", {{"a", 0}, {"", 32 * kBlock}}, "a" + big0, true},
        {"only zeros", {{"", 32 * kBlock}}, big0, true},
        {"zeros shorter than a block", {{std::string("a\0\0b", 4), 0}},
         std::string("a\0\0b", 4), false},
        {"unaligned zero block", {{"a" + block0, 0}, {"b", 0}}, "a" + block0 + "b", false},
        {"nothing", {}, "", false},
    };
}

void WriteSteps(const Row& row, ImageFile* image) {
    std::string error;
    for (const Step& step : row.steps) {
        if (step.zeros > 0)
            image->WriteZeros(step.zeros);
        else
            ASSERT_TRUE(image->Write(reinterpret_cast<const uint8_t*>(step.bytes.data()),
                                     step.bytes.size(), &error))
                << row.name << ": " << error;
    }
}

TEST(ImageFile, ZeroBlocksBecomeHolesAndReadBackAsZeros) {
    tolvane::testing::TempDir dir;
    for (const Row& row : Rows()) {
        const std::string path = dir.File("image.bin");
        ImageFile image;
        std::string error;
        ASSERT_TRUE(image.Create(path, &error)) << row.name << ": " << error;
        WriteSteps(row, &image);
        EXPECT_EQ(image.Size(), row.expected.size()) << row.name;
        ASSERT_TRUE(image.Commit(false, &error)) << row.name << ": " << error;
        EXPECT_EQ(ReadAll(path), row.expected) << row.name;
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(static_cast<uint64_t>(info.st_size), row.expected.size()) << row.name;
        // st_blocks counts 512-byte units; a hole of 128 KiB leaves at least 64 KiB out.
        if (row.sparse) {
            EXPECT_LE(static_cast<uint64_t>(info.st_blocks) * 512 + 16 * kBlock,
                      row.expected.size() + kBlock)
                << row.name << ": " << info.st_blocks << " blocks";
        }
    }
}

TEST(ImageFile, AStreamGetsEveryZero) {
    tolvane::testing::TempDir dir;
    for (const Row& row : Rows()) {
        const std::string path = dir.File("stream.bin");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ImageFile image;
        image.OpenStream(fd, "standard output");
        std::string error;
        WriteSteps(row, &image);
        ASSERT_TRUE(image.Commit(false, &error)) << row.name << ": " << error;
        // The stream stays open for its owner, and holds the bytes in full.
        EXPECT_NE(fcntl(fd, F_GETFD), -1) << row.name;
        close(fd);
        EXPECT_EQ(ReadAll(path), row.expected) << row.name;
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_GE(static_cast<uint64_t>(info.st_blocks) * 512 + kBlock, row.expected.size())
            << row.name;
    }
}

}  // namespace
}  // namespace tolvane_load
