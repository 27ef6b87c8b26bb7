// SPDX-License-Identifier: MIT
// A stand-in module for the host's own paths that the real module reaches only in rare
// failures. TOLVANE_FAKE_MODULE selects what it does:
//   null  CreateFileParser gives no object
//   box   LoadFile shows a message box and fails, as the module does on an exception
//   late-box  the same after 60 ms and 256 progress reports, enough for a Python host to
//         call its progress function first
//   flood LoadFile sends 2,000,000 progress reports and 50 error messages, then succeeds
//   truncate, remove  LoadFile cuts the file to 0 bytes, or removes it, and fails without a
//         word, as the module does when the file changes under its read
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tolvane/tolvane.h"

namespace {

void (*g_box)(void*, const char*) = nullptr;
void* g_boxContext = nullptr;

const char* Mode() {
    const char* mode = std::getenv("TOLVANE_FAKE_MODULE");
    return mode != nullptr ? mode : "";
}

class FakeParser : public tolvane::IFileParser {
public:
    int32_t GetVersion(char* text) override { return Copy(text, "9.9.9.9"); }
    int32_t GetAuthor(char* text) override { return Copy(text, "fake"); }
    int32_t GetDescription(char* text) override { return Copy(text, "Fake"); }
    int32_t Initialize(const char*) override { return 1; }
    int32_t GetFilter(char* filter, char* formatName) override {
        Copy(filter, "Fake|*.*");
        return Copy(formatName, "Fake format");
    }
    int32_t LoadFile(const char* path, tolvane::IBufferTarget* target,
                     const tolvane::LoadRequest* request, tolvane::IProgressSink* sink) override {
        if (std::strcmp(Mode(), "truncate") == 0 && truncate(path, 0) == 0) return 0;
        if (std::strcmp(Mode(), "remove") == 0 && unlink(path) == 0) return 0;
        if (std::strcmp(Mode(), "late-box") == 0) {
            usleep(60 * 1000);
            const uint32_t total = 256;
            for (uint32_t position = 1; position <= total; ++position) sink->OnProgress(&position, &total);
        }
        if (std::strcmp(Mode(), "box") == 0 || std::strcmp(Mode(), "late-box") == 0) {
            if (g_box != nullptr) g_box(g_boxContext, "Open File Exception");
            return 0;
        }
        const int32_t error = 1;
        for (int i = 0; i < 50; ++i) sink->OnMessage("flooded", &error);
        const uint32_t total = 2000000;
        for (uint32_t position = 0; position <= total; ++position) sink->OnProgress(&position, &total);
        const uint8_t byte = 0x5A;
        const uint64_t offset = 3, count = 1;
        return target->WriteData(&byte, &request->bufferNumber, &offset, &count);
    }
    int32_t GetDataSum(uint64_t* sum, int32_t) override {
        *sum = 0x5A;
        return 1;
    }
    int32_t Close() override { return 1; }
    int32_t Reserved(int32_t, int32_t, int32_t, int32_t) override { return 0; }

private:
    static int32_t Copy(char* text, const char* value) {
        if (text != nullptr) std::strcpy(text, value);
        return 1;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) tolvane::IFileParser* CreateFileParser() {
    if (std::strcmp(Mode(), "null") == 0) return nullptr;
    return new FakeParser;
}

extern "C" __attribute__((visibility("default"))) void SetMessageBoxHandler(
    void (*handler)(void*, const char*), void* context) {
    g_box = handler;
    g_boxContext = context;
}
