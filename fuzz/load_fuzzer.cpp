// SPDX-License-Identifier: MIT
// A whole load of arbitrary file contents with random request fields, through the module's
// exported entry point, against a host that checks every call.
//
// Input: a 40-byte header, then the file's contents; a short input reads as zeros.
//   [0] bit 0 partialLoad, bit 1 fillBeforeLoad, bit 2 ListBuffers fails, bit 3 another
//       buffer with the same number is listed after the real one, bit 4 the requested
//       buffer is not listed
//   [1] fillPatternLength, modulo 6 (0 to 5)   [2,6) fillPattern
//   [6,14) sourceStart  [14,22) bufferOffset  [22,30) length  [30,34) bufferNumber
//   [34,36) the host buffer's size in bytes (writes past it are refused)
//   [36,38) the 1-based write that the host refuses (0: none)
// The file is a memory file reused from input to input, reached by its /proc path.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "checking_host.h"
#include "memory_file.h"
#include "support/recording_host.h"
#include "tolvane/tolvane.h"

using tolvane::LoadRequest;
using tolvane::fuzzing::CheckingHost;
using tolvane::fuzzing::InputReader;
using tolvane::fuzzing::MemoryFile;
using tolvane::fuzzing::Violation;
using tolvane::testing::Listed;

namespace {

constexpr size_t kHeaderSize = 40;

void NoBoxExpected(void*, const char* text) { Violation("message box \"%s\"", text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryFile file;
    static bool boxHandlerSet = (SetMessageBoxHandler(NoBoxExpected, nullptr), true);
    (void)boxHandlerSet;

    InputReader in(data, size);
    const uint8_t flags = static_cast<uint8_t>(in.Take(1));
    LoadRequest request{};
    request.partialLoad = flags & 1;
    request.fillBeforeLoad = (flags >> 1) & 1;
    request.fillPatternLength = static_cast<uint32_t>(in.Take(1) % 6);
    for (uint8_t& byte : request.fillPattern) byte = static_cast<uint8_t>(in.Take(1));
    request.sourceStart = static_cast<int64_t>(in.Take(8));
    request.bufferOffset = in.Take(8);
    request.length = static_cast<int64_t>(in.Take(8));
    request.bufferNumber = static_cast<int32_t>(in.Take(4));
    const uint64_t bufferSize = in.Take(2);
    const uint32_t refuse = static_cast<uint32_t>(in.Take(2));
    in.Seek(kHeaderSize);
    file.Fill(in.rest(), in.restSize());

    CheckingHost host(request, in.restSize());
    host.bufferSize = bufferSize;
    host.refuseWrite = refuse;
    host.listResult = (flags & 4) ? 0 : 1;
    host.listed.push_back(Listed(static_cast<int32_t>(uint32_t(request.bufferNumber) ^ 1), 64));
    if (!(flags & 16)) host.listed.push_back(Listed(request.bufferNumber, bufferSize));
    if (flags & 8) host.listed.push_back(Listed(request.bufferNumber, bufferSize * 2 + 1));

    tolvane::IFileParser* parser = CreateFileParser();
    TOLVANE_CHECK(parser != nullptr, "CreateFileParser gave null");
    const int32_t loaded = parser->LoadFile(file.path.c_str(), &host, &request, &host);
    uint64_t sum = UINT64_MAX;
    TOLVANE_CHECK(parser->GetDataSum(&sum, 0) == 1, "GetDataSum failed");
    delete parser;

    TOLVANE_CHECK(loaded == 0 || loaded == 1, "LoadFile gave %d", loaded);
    if (request.partialLoad) {
        TOLVANE_CHECK(loaded == 0 && host.writes == 0 && sum == 0, "partial load went ahead");
        TOLVANE_CHECK(host.lastMessage == "IDS_PARTIAL_LOAD_UNSUPPORTED", "partial load refused with %s",
                      host.lastMessage.c_str());
        return 0;
    }
    // The file is always there and readable, so every load ends with a verdict.
    if (loaded == 1) {
        TOLVANE_CHECK(host.lastMessage == "IDS_PARSE_DONE", "loaded, last message %s",
                      host.lastMessage.c_str());
        TOLVANE_CHECK(!host.recordErrorSeen, "loaded although a record error was reported");
    } else {
        TOLVANE_CHECK(host.lastMessage == "IDS_PARSE_FAILED", "not loaded, last message %s",
                      host.lastMessage.c_str());
    }
    // Every data byte summed takes two characters of its own in the file.
    TOLVANE_CHECK(sum <= 255 * (in.restSize() / 2), "data sum %llu for %zu bytes",
                  static_cast<unsigned long long>(sum), in.restSize());
    return 0;
}
