// SPDX-License-Identifier: MIT
// A minimal Tolvane host, written to be copied: it loads one S-record file into a buffer of
// its own and prints the module's messages, the progress and the data sum.
//   tolvane-example-host FILE [BASE]    BASE: the record address of the buffer's first byte
#include <tolvane/tolvane.h>

#include <dlfcn.h>

#include <cinttypes>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kBufferNumber = 0;
constexpr uint64_t kBufferSize = 64 * 1024;

// The host's memory. `final`: the interfaces have no virtual destructor (see host.h).
class Buffer final : public tolvane::IBufferTarget {
public:
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kBufferSize);

    int32_t Unused0() override { return 0; }  // a slot the module never calls

    // Once per data byte of the file (and per chunk of a pre-fill): keep it cheap. The
    // pointers are valid only during the call.
    int32_t WriteData(const uint8_t* data, const int32_t* bufferNumber, const uint64_t* offset,
                      const uint64_t* byteCount) override {
        if (*bufferNumber != kBufferNumber || *offset > bytes.size() ||
            *byteCount > bytes.size() - *offset)
            return 0;  // refused: the load ends with an error message
        std::memcpy(bytes.data() + *offset, data, *byteCount);
        return 1;
    }

    // Only for a pre-fill: the module asks for the buffers' sizes. Append, never replace.
    int32_t ListBuffers(tolvane::BufferList* list) override {
        tolvane::BufferDescriptor buffer{};
        buffer.size = bytes.size();
        buffer.bufferNumber = kBufferNumber;
        list->push_back(buffer);
        return 1;
    }
};

// Progress and messages. The module ignores both results; neither may Close, delete or
// start another load on the parser, nor throw.
class Display final : public tolvane::IProgressSink {
public:
    // Once per record: keep it cheap (here, one line per tenth of the way).
    int32_t OnProgress(const uint32_t* position, const uint32_t* total) override {
        const unsigned tenths = *total ? unsigned(uint64_t{*position} * 10 / *total) : 10;
        if (tenths != shown_) std::fprintf(stderr, "%u%%\n", (shown_ = tenths) * 10);
        return 1;
    }
    int32_t Unused1() override { return 0; }
    int32_t Unused2() override { return 0; }
    // The text is in the codeset of the host's locale (UTF-8 under the C locale).
    int32_t OnMessage(const char* text, const int32_t* isError) override {
        std::fprintf(stderr, "%s%s\n", *isError ? "error: " : "", text);
        return 1;
    }

private:
    unsigned shown_ = 11;
};

// Failures the module cannot tell the sink (an exception inside a load) come here.
void ShowBox(void*, const char* text) { std::fprintf(stderr, "module: %s\n", text); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FILE [BASE]\n", argv[0]);
        return 2;
    }
    // The host sets the locale; the module delivers its texts in that locale's codeset.
    std::setlocale(LC_ALL, "");

    // TOLVANE_MODULE: ${Tolvane_PLUGIN_DIR}/Tolvane.so, or pkg-config's plugindir.
    void* module = dlopen(TOLVANE_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto create = reinterpret_cast<CreateFileParserFunction>(
        dlsym(module, "CreateFileParser"));
    auto setBox = reinterpret_cast<SetMessageBoxHandlerFunction>(
        dlsym(module, "SetMessageBoxHandler"));
    tolvane::IFileParser* parser = create ? create() : nullptr;  // null: out of memory
    if (parser == nullptr || setBox == nullptr) {
        std::fprintf(stderr, "%s is not a usable Tolvane module\n", TOLVANE_MODULE);
        return 2;
    }
    setBox(ShowBox, nullptr);

    // Once, before any load (never while one runs): "Chinese" is the built-in catalogue,
    // any other name reads Language/<name>/Tolvane<name>.xml beside the module's Plugins/.
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    parser->Initialize(messages && std::strncmp(messages, "zh", 2) == 0 ? "Chinese" : "English");

    tolvane::LoadRequest request{};  // zero: no partial load, window without upper bound
    request.sourceStart = argc > 2 ? std::strtoll(argv[2], nullptr, 0) : 0;
    request.bufferOffset = 0;        // the byte at sourceStart lands at offset 0
    request.bufferNumber = kBufferNumber;
    request.fillBeforeLoad = 1;      // fill the whole buffer (length 0) with FF first
    request.fillPattern[0] = 0xFF;
    request.fillPatternLength = 1;

    Buffer buffer;
    Display display;
    // 1 loaded; 0 not. Some refusals say nothing (a file that cannot be opened or read).
    const int32_t loaded = parser->LoadFile(argv[1], &buffer, &request, &display);
    uint64_t sum = 0;
    parser->GetDataSum(&sum, 0);  // every data byte read, also those outside the window
    std::printf("%s: %s, data sum %" PRIu64 "\n", argv[1], loaded ? "loaded" : "not loaded",
                sum);

    parser->Close();  // releases the parser; optional before delete
    delete parser;    // the module frees its own object
    dlclose(module);  // only once no object of the module is left
    return loaded ? 0 : 1;
}
