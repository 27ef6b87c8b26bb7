// SPDX-License-Identifier: MIT
// A host double for the fuzz targets that checks every call the module makes against what
// the host contract allows, and aborts (a finding) at the first call that breaks it:
// pointers valid, the buffer number pointing into the host's own request, record writes of
// one byte at an offset that the window translation can produce, pre-fill writes that
// continue the pattern chunk by chunk from bufferOffset, no write reaching past offset
// 2^64 - 1, progress positions within their totals, isError 0 or 1, and texts that are
// terminated and short.
#ifndef TOLVANE_FUZZ_CHECKING_HOST_H
#define TOLVANE_FUZZ_CHECKING_HOST_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/catalogue_names.h"
#include "tolvane/tolvane.h"

namespace tolvane {
namespace fuzzing {

[[noreturn]] inline void Violation(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("host contract violated: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

#define TOLVANE_CHECK(condition, ...) \
    do {                              \
        if (!(condition)) ::tolvane::fuzzing::Violation(__VA_ARGS__); \
    } while (0)

// Little-endian reader over the front of a fuzz input; missing bytes read as 0.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Take(size_t bytes) {
        uint64_t value = 0;
        for (size_t k = 0; k < bytes; ++k, ++at_)
            if (at_ < size_) value |= uint64_t{data_[at_]} << (8 * k);
        return value;
    }
    // Skips to `offset` (the end of a fixed header), whatever was taken before.
    void Seek(size_t offset) { at_ = offset; }
    const uint8_t* rest() const { return data_ + (at_ < size_ ? at_ : size_); }
    size_t restSize() const { return at_ < size_ ? size_ - at_ : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

class CheckingHost final : public IBufferTarget, public IProgressSink {
public:
    // `request` is the host's own, which the module must only read; `fileSize` is the size
    // of the file being loaded (0 for a lone record).
    CheckingHost(const LoadRequest& request, uint64_t fileSize)
        : request_(request), fileSize_(fileSize) {}

    // What the host answers: the buffers it lists, how large its buffer is (writes past
    // the end are refused, as a host with finite buffers would), the write to refuse.
    BufferList listed;
    int32_t listResult = 1;
    uint64_t bufferSize = UINT64_MAX;
    uint32_t refuseWrite = 0;  // 1-based; 0 refuses none

    // What was seen.
    uint32_t writes = 0;
    uint32_t recordWrites = 0;
    uint32_t refused = 0;  // record writes refused
    uint32_t errors = 0;
    bool recordErrorSeen = false;  // a failure the scan must turn into a 0 verdict
    std::string lastMessage;
    bool scanning = false;  // after IDS_PARSING_FILE
    // When set, the NUL-terminated text whose record line is echoed (a lone record): the
    // echo must be exactly its line. Otherwise an echo must start at a record mark.
    const char* recordText = nullptr;
    // Record writes as (offset, byte), kept when keepLog is set.
    bool keepLog = false;
    std::vector<std::pair<uint64_t, uint8_t>> log;

    int32_t Unused0() override { Violation("IBufferTarget slot 0 called"); }
    int32_t Unused1() override { Violation("IProgressSink slot 1 called"); }
    int32_t Unused2() override { Violation("IProgressSink slot 2 called"); }

    int32_t WriteData(const uint8_t* data, const int32_t* bufferNumber, const uint64_t* offset,
                      const uint64_t* byteCount) override {
        TOLVANE_CHECK(data && bufferNumber && offset && byteCount, "null pointer to WriteData");
        TOLVANE_CHECK(bufferNumber == &request_.bufferNumber,
                      "bufferNumber does not point into the host's request");
        ++writes;
        if (scanning) {
            TOLVANE_CHECK(refused == 0, "record write after a refused one");
            CheckRecordWrite(*offset, *byteCount);
            if (keepLog) log.emplace_back(*offset, data[0]);
        } else
            CheckFillWrite(data, *offset, *byteCount);
        // Touch every byte handed over, so that a short source buffer shows up.
        volatile uint8_t sink = 0;
        for (uint64_t i = 0; i < *byteCount; ++i) sink = sink ^ data[i];
        if ((refuseWrite != 0 && writes == refuseWrite) || *offset > bufferSize ||
            *byteCount > bufferSize - *offset) {
            if (scanning) ++refused;
            return 0;
        }
        return 1;
    }

    int32_t ListBuffers(BufferList* list) override {
        TOLVANE_CHECK(list != nullptr, "null list");
        TOLVANE_CHECK(list->empty(), "the module's list is not empty");
        TOLVANE_CHECK(!scanning, "ListBuffers during the scan");
        ++lists_;
        TOLVANE_CHECK(lists_ == 1, "ListBuffers called twice in one load");
        for (const BufferDescriptor& d : listed) list->push_back(d);
        fillStarted_ = true;
        return listResult;
    }

    int32_t OnProgress(const uint32_t* position, const uint32_t* total) override {
        TOLVANE_CHECK(position && total, "null pointer to OnProgress");
        if (scanning || !fillStarted_) {
            // Scan progress: offsets of record marks, then the end, all within the file.
            TOLVANE_CHECK(*total == fileSize_, "scan progress total %u, file size %llu", *total,
                          static_cast<unsigned long long>(fileSize_));
            TOLVANE_CHECK(*position <= *total, "scan progress %u of %u", *position, *total);
            TOLVANE_CHECK(*position >= lastScanPosition_ || !scanning,
                          "scan progress went back from %u to %u", lastScanPosition_, *position);
            lastScanPosition_ = *position;
        } else {
            // Pre-fill progress: chunks written, counted from 0.
            TOLVANE_CHECK(*position == 0 || *position < *total, "fill progress %u of %u",
                          *position, *total);
        }
        return 1;
    }

    int32_t OnMessage(const char* text, const int32_t* isError) override {
        TOLVANE_CHECK(text && isError, "null pointer to OnMessage");
        TOLVANE_CHECK(*isError == 0 || *isError == 1, "isError %d", *isError);
        const size_t length = strnlen(text, 1024);
        TOLVANE_CHECK(length < 260, "message of %zu characters", length);
        const std::string shown(text, length);
        static const std::map<std::string, std::string> ids = testing::CatalogueNames();
        auto id = ids.find(shown);
        const std::string name = id != ids.end() ? id->second : std::string();
        if (*isError) ++errors;
        if (name == "IDS_PARSING_FILE") {
            TOLVANE_CHECK(*isError == 0, "IDS_PARSING_FILE as an error");
            scanning = true;
        }
        if (name == "IDS_INVALID_SRECORD" || name == "IDS_FORMAT_ERROR" ||
            name == "IDS_WRITE_BUFFER_FAILED" || name == "IDS_RECORD_COUNT_MISMATCH" ||
            name == "IDS_NO_VALID_RECORD")
            recordErrorSeen = true;
        if (name.empty() && shown.compare(0, 12, "Buffer No : ") != 0) {
            // Not a catalogue text: only the echo of a rejected record's line, right after
            // IDS_INVALID_SRECORD, starting with its record mark and at most 256 characters.
            TOLVANE_CHECK(lastName_ == "IDS_INVALID_SRECORD", "unexpected text \"%s\"", text);
            TOLVANE_CHECK(*isError == 1, "record line as a status");
            TOLVANE_CHECK(length <= 256, "record line of %zu characters", length);
            if (recordText != nullptr) {
                size_t line = 0;
                while (line < 256 && recordText[line] != '\0' &&
                       !(recordText[line] == '\r' && recordText[line + 1] == '\n'))
                    ++line;
                TOLVANE_CHECK(length == line && std::memcmp(text, recordText, line) == 0,
                              "echo \"%s\" is not the record's line", text);
            } else {
                TOLVANE_CHECK(length > 0 && (text[0] == 'S' || text[0] == 's'),
                              "record line not starting at a mark");
            }
        }
        lastName_ = name.empty() ? "(text)" : name;
        lastMessage = lastName_;
        return 1;
    }

private:
    void CheckRecordWrite(uint64_t offset, uint64_t count) {
        ++recordWrites;
        TOLVANE_CHECK(count == 1, "record write of %llu bytes", static_cast<unsigned long long>(count));
        TOLVANE_CHECK(request_.length >= 0, "record write with a negative length");
        TOLVANE_CHECK(offset >= request_.bufferOffset,
                      "record write at an offset that wrapped past 2^64 - 1");
        // The address that lands at this offset: sourceStart + (offset - bufferOffset).
        const uint64_t distance = offset - request_.bufferOffset;
        if (request_.length > 0)
            TOLVANE_CHECK(distance < static_cast<uint64_t>(request_.length),
                          "record write past the window");
        // Record addresses run from 0 to FFFFFFFF plus at most 251 data bytes, and none
        // below sourceStart: the distance must lie in [lowest, highest] below.
        const int64_t start = request_.sourceStart;
        const uint64_t top = (uint64_t{1} << 32) + 251;
        TOLVANE_CHECK(start <= static_cast<int64_t>(top), "record write above every address");
        const uint64_t lowest = start < 0 ? 0 - static_cast<uint64_t>(start) : 0;
        const uint64_t highest = top - static_cast<uint64_t>(start);
        TOLVANE_CHECK(distance >= lowest && distance <= highest,
                      "record write at an offset no address maps to");
    }

    void CheckFillWrite(const uint8_t* data, uint64_t offset, uint64_t count) {
        TOLVANE_CHECK(fillStarted_, "write before ListBuffers and outside the scan");
        const uint32_t length = request_.fillPatternLength;
        TOLVANE_CHECK(length >= 1 && length <= 4, "fill with pattern length %u", length);
        const uint64_t chunk = uint64_t{length} * 1024;
        TOLVANE_CHECK(!fillEnded_, "fill write after the remainder");
        TOLVANE_CHECK(count >= 1 && count <= chunk, "fill write of %llu bytes",
                      static_cast<unsigned long long>(count));
        TOLVANE_CHECK(offset == request_.bufferOffset + filled_, "fill write out of order");
        TOLVANE_CHECK(filled_ <= UINT64_MAX - request_.bufferOffset &&
                          count - 1 <= UINT64_MAX - offset,
                      "fill write past offset 2^64 - 1");
        if (count < chunk) fillEnded_ = true;
        if (request_.length > 0)
            TOLVANE_CHECK(filled_ + count <= static_cast<uint64_t>(request_.length),
                          "fill past the region");
        for (uint64_t i = 0; i < count; ++i)
            TOLVANE_CHECK(data[i] == request_.fillPattern[i % length], "fill pattern broken");
        filled_ += count;
    }

    const LoadRequest& request_;
    uint64_t fileSize_;
    std::string lastName_;
    uint32_t lastScanPosition_ = 0;
    int lists_ = 0;
    bool fillStarted_ = false;
    bool fillEnded_ = false;
    uint64_t filled_ = 0;
};

}  // namespace fuzzing
}  // namespace tolvane

#endif
