// Memory that runs out inside a callback of a merge: the recorder that notes the ranges of
// every file after the first cannot keep a run. The failure is noted for the merge to end
// with and the write refused, never thrown into the module (which would report a failure
// of its own, "Open File Exception"). The
// program's allocation functions are replaced so that the allocation right after a chosen
// write fails.
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_buffer.h"
#include "merge.h"
#include "support/box_catcher.h"
#include "support/loaded_module.h"
#include "support/temp_dir.h"

namespace {

bool g_failNext = false;  // the next allocation fails

__attribute__((noinline)) void* Allocate(std::size_t size) {
    if (g_failNext) {
        g_failNext = false;
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = Allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace tolvane_load {
namespace {

// Passes the writes on to the buffer; after the `failAfter`-th it makes the next allocation,
// the recorder's for that write's run, fail.
class FailAfterWrite : public tolvane::IBufferTarget {
public:
    FailAfterWrite(HostBuffer* buffer, int failAfter) : buffer_(buffer), failAfter_(failAfter) {}

    int32_t Unused0() override { return 0; }
    int32_t WriteData(const uint8_t* data, const int32_t* bufferNumber, const uint64_t* offset,
                      const uint64_t* byteCount) override {
        const int32_t written = buffer_->WriteData(data, bufferNumber, offset, byteCount);
        if (++writes_ == failAfter_) g_failNext = true;
        return written;
    }
    int32_t ListBuffers(tolvane::BufferList* list) override { return buffer_->ListBuffers(list); }

private:
    HostBuffer* buffer_;
    int failAfter_;
    int writes_ = 0;
};

// 11 22 33 44 at 0: 07+11+22+33+44 = B1, FF-B1 = 4E.
const char kBoot[] = "S1070000112233444E\nS9030000FC\n";
// One byte AB at 0x10, 0x20, 0x30, 0x40, each its own run: 04+10+AB = BF, FF-BF = 40, and so on.
const char kApp[] = "S1040010AB40\nS1040020AB30\nS1040030AB20\nS1040040AB10\nS9030000FC\n";

TEST(MergeMemory, ARunThatCannotBeKeptIsNotedNotThrownIntoTheModule) {
    struct Row {
        const char* name;
        int failAfter;  // the write whose run cannot be kept
    };
    // The runs' list grows at its first, second, third and fifth run.
    const Row rows[] = {{"the first run", 1}, {"a later run", 3}};
    tolvane::testing::TempDir dir;
    const std::string boot = dir.Write("boot.s19", kBoot), app = dir.Write("app.s19", kApp);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tolvane::testing::LoadedModule module;
        tolvane::testing::BoxCatcher boxes(module.setMessageBoxHandler);
        auto parser = module.Create();
        HostBuffer buffer(0, 1 << 20);
        tolvane::LoadRequest request{};
        request.fillPatternLength = 1;
        MergeLoad merge(parser.get(), &buffer, request);
        ASSERT_TRUE(merge.Load(boot, nullptr, nullptr, false).loaded);
        FailAfterWrite target(&buffer, row.failAfter);
        const FileLoad& file = merge.Load(app, nullptr, nullptr, false, &target);
        EXPECT_FALSE(g_failNext) << "no allocation failed";
        g_failNext = false;
        EXPECT_TRUE(file.outOfMemory);
        EXPECT_TRUE(file.rangesOutOfMemory);
        // The write was refused, which stops the load; the module met no exception.
        EXPECT_FALSE(file.loaded);
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front();
        for (const LoadNote& note : file.log.notes) EXPECT_EQ(note.text.find("Exception"), std::string::npos);
    }
}

}  // namespace
}  // namespace tolvane_load
