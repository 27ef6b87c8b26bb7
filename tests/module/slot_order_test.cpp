// SPDX-License-Identifier: MIT
// The slot orders are a binary contract with hosts built apart from the module, so they are
// pinned here without the SDK's class declarations: the host side calls the plug-in object's
// virtual table by entry number, and the host objects handed to the module are virtual tables
// built by hand. Reordering a declaration in the SDK headers fails these tests.
//
// Under the Itanium C++ ABI a virtual table pointer points at the first entry; the entry
// before it holds the type_info and the one before that the offset to the top of the object.
// IFileParser's virtual destructor fills two entries (complete and deleting), so its
// operation in slot s is entry s + 1.
#include <cstdio>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "support/box_catcher.h"
#include "support/catalogue_names.h"
#include "support/loaded_module.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using Calls = std::vector<std::string>;
using Entry = void (*)();

const std::string kData0 = "S10500001234B4\r\n";  // 12 34 at 0, sum 0x46

// The plug-in object's entries as a host compiled from the contract calls them.
enum PluginEntry : size_t {
    kDeleteObject = 1,
    kGetVersion = 2,
    kGetAuthor = 3,
    kGetDescription = 4,
    kInitialize = 5,
    kGetFilter = 6,
    kLoadFile = 7,
    kGetDataSum = 8,
    kClose = 9,
    kReserved = 10,
};

// Calls entry `entry` of `object`'s virtual table with `object` as `this`. The deliberate cast
// of the entry to its contract type is kept out of the function-type sanitizer's sight.
template <typename R, typename... A>
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
R CallEntry(void* object, size_t entry, A... args) {
    const Entry* table;
    std::memcpy(&table, object, sizeof table);
    return reinterpret_cast<R (*)(void*, A...)>(table[entry])(object, args...);
}

TEST(SlotOrder, HostCallsEachOperationByItsEntry) {
    testing::LoadedModule module;
    testing::TempDir dir;
    const std::string path = dir.Write("a.s19", kData0);
    void* object = module.create();
    ASSERT_NE(object, nullptr);

    char text[32];
    const struct {
        size_t entry;
        const char* text;
    } identity[] = {{kGetVersion, "1.0.0.0"}, {kGetAuthor, "Tolvane"}, {kGetDescription, "Open File"}};
    for (const auto& row : identity) {
        std::memset(text, 0x5A, sizeof text);
        EXPECT_EQ(CallEntry<int32_t>(object, row.entry, text), 1) << row.entry;
        EXPECT_STREQ(text, row.text) << row.entry;
    }

    // Initialize reads its text and writes nothing.
    char language[16] = "Chinese";
    EXPECT_EQ(CallEntry<int32_t>(object, kInitialize, static_cast<const char*>(language)), 1);
    EXPECT_STREQ(language, "Chinese");

    char filter[80] = {}, name[24] = {};
    EXPECT_EQ(CallEntry<int32_t>(object, kGetFilter, filter, name), 1);
    EXPECT_STREQ(filter, "S-record File(*.s19;*.mot;*.srec;*.mhx)|*.s19;*.mot;*.srec;*.s*;*.mhx");
    EXPECT_STREQ(name, "Motorola S-Record");

    testing::RecordingHost host;
    LoadRequest request{};
    request.bufferOffset = 0x40;
    EXPECT_EQ(CallEntry<int32_t>(object, kLoadFile, path.c_str(), static_cast<IBufferTarget*>(&host),
                                 static_cast<const LoadRequest*>(&request),
                                 static_cast<IProgressSink*>(&host)),
              1);
    EXPECT_EQ(host.memory, (std::map<uint64_t, uint8_t>{{0x40, 0x12}, {0x41, 0x34}}));

    uint64_t sum = 0;
    EXPECT_EQ(CallEntry<int32_t>(object, kGetDataSum, &sum, int32_t{-5}), 1);
    EXPECT_EQ(sum, 0x46u);

    EXPECT_EQ(CallEntry<int32_t>(object, kReserved, int32_t{1}, int32_t{2}, int32_t{3}, int32_t{4}), 0);
    EXPECT_EQ(CallEntry<int32_t>(object, kGetFilter, filter, name), 1) << "Reserved is not Close";

    EXPECT_EQ(CallEntry<int32_t>(object, kClose), 1);
    EXPECT_EQ(CallEntry<int32_t>(object, kGetFilter, filter, name), 0) << "Close released the parser";
    EXPECT_EQ(CallEntry<int32_t>(object, kGetDataSum, &sum, int32_t{0}), 0);

    // The deleting destructor frees the object: LeakSanitizer and valgrind see it otherwise.
    CallEntry<void>(object, kDeleteObject);
}

// Host objects with hand-made virtual tables. Each entry logs its own number, so a call to the
// wrong entry shows in the sequence. The type_info entries name classes derived from the SDK
// interfaces, which keeps the vptr sanitizer content; they say nothing about the order.
class TargetType final : public IBufferTarget {
    int32_t Unused0() override { return 0; }
    int32_t WriteData(const uint8_t*, const int32_t*, const uint64_t*, const uint64_t*) override { return 0; }
    int32_t ListBuffers(BufferList*) override { return 0; }
};
class SinkType final : public IProgressSink {
    int32_t OnProgress(const uint32_t*, const uint32_t*) override { return 0; }
    int32_t Unused1() override { return 0; }
    int32_t Unused2() override { return 0; }
    int32_t OnMessage(const char*, const int32_t*) override { return 0; }
};

template <size_t N>
struct RawTable {
    std::ptrdiff_t offsetToTop;
    const std::type_info* type;
    Entry entries[N];
};

struct RawTarget {
    const Entry* vptr;
    Calls* log;
    const LoadRequest* request;
    BufferDescriptor listed;
};

struct RawSink {
    const Entry* vptr;
    Calls* log;
    std::map<std::string, std::string> names = testing::CatalogueNames();
};

int32_t TargetEntry0(RawTarget* self) {
    self->log->push_back("target 0");
    return 0;
}
int32_t TargetEntry1(RawTarget* self, const uint8_t*, const int32_t* bufferNumber,
                     const uint64_t* offset, const uint64_t* byteCount) {
    // Every write names the buffer through the request's own field; anything else here is a
    // call meant for another entry, whose arguments are not to be read as a write's.
    if (bufferNumber != &self->request->bufferNumber) {
        self->log->push_back("target 1 with arguments that are not a write's");
        return 0;
    }
    char line[96];
    std::snprintf(line, sizeof line, "target 1 write %d @0x%llx +%llu", *bufferNumber,
                  static_cast<unsigned long long>(*offset),
                  static_cast<unsigned long long>(*byteCount));
    self->log->push_back(line);
    return 1;
}
int32_t TargetEntry2(RawTarget* self, BufferList* list) {
    if (!list->empty()) {  // the module hands over an empty list; a chunk of pattern is not one
        self->log->push_back("target 2 with arguments that are not a list's");
        return 0;
    }
    self->log->push_back("target 2 list");
    list->push_back(self->listed);
    return 1;
}
int32_t SinkEntry0(RawSink* self, const uint32_t* position, const uint32_t* total) {
    self->log->push_back("sink 0 progress " + std::to_string(*position) + "/" + std::to_string(*total));
    return 1;
}
int32_t SinkEntry1(RawSink* self) {
    self->log->push_back("sink 1");
    return 0;
}
int32_t SinkEntry2(RawSink* self) {
    self->log->push_back("sink 2");
    return 0;
}
int32_t SinkEntry3(RawSink* self, const char* text, const int32_t* isError) {
    auto named = self->names.find(text);
    self->log->push_back(std::string(*isError == 0 ? "sink 3 status " : "sink 3 error ") +
                         (named != self->names.end() ? named->second : std::string(text)));
    return 1;
}

const RawTable<3> kTargetTable = {0, &typeid(TargetType),
                                  {reinterpret_cast<Entry>(&TargetEntry0),
                                   reinterpret_cast<Entry>(&TargetEntry1),
                                   reinterpret_cast<Entry>(&TargetEntry2)}};
const RawTable<4> kSinkTable = {0, &typeid(SinkType),
                                {reinterpret_cast<Entry>(&SinkEntry0),
                                 reinterpret_cast<Entry>(&SinkEntry1),
                                 reinterpret_cast<Entry>(&SinkEntry2),
                                 reinterpret_cast<Entry>(&SinkEntry3)}};

TEST(SlotOrder, ModuleCallsEachHostOperationByItsEntry) {
    testing::LoadedModule module;
    testing::TempDir dir;
    const std::string path = dir.Write("a.s19", kData0);
    auto parser = module.Create();

    LoadRequest request{};
    request.fillPatternLength = 1;
    request.fillPattern[0] = 0xEE;
    request.fillBeforeLoad = 1;
    request.bufferNumber = 5;
    Calls log;
    RawTarget target{kTargetTable.entries, &log, &request, testing::Listed(5, 1500)};
    RawSink sink{kSinkTable.entries, &log};
    testing::BoxCatcher boxes(module.setMessageBoxHandler);
    EXPECT_EQ(parser->LoadFile(path.c_str(), reinterpret_cast<IBufferTarget*>(&target), &request,
                               reinterpret_cast<IProgressSink*>(&sink)),
              1);
    EXPECT_EQ(log, (Calls{"sink 3 status Buffer No : 5",
                          "target 2 list",
                          "sink 3 status IDS_INIT_BUFFER",
                          "sink 0 progress 0/1",
                          "target 1 write 5 @0x0 +1024",
                          "sink 0 progress 0/1",
                          "target 1 write 5 @0x400 +476",
                          "sink 3 status IDS_INIT_BUFFER_DONE",
                          "sink 0 progress 0/16",
                          "sink 3 status IDS_PARSING_FILE",
                          "target 1 write 5 @0x0 +1",
                          "target 1 write 5 @0x1 +1",
                          "sink 0 progress 0/16",
                          "sink 0 progress 16/16",
                          "sink 3 status IDS_PARSE_DONE"}));
    EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
}  // namespace tolvane
