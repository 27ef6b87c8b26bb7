// SPDX-License-Identifier: MIT
#include "srecord/reporting.h"

#include <cstring>

#include "messages/message_source.h"
#include "platform/codeset.h"
#include "platform/message_box.h"

namespace tolvane {

namespace {

constexpr int32_t kMessageCapacity = 260;
// The echoed line is at most this many characters of the record.
constexpr size_t kMaxEchoedLine = 256;

int32_t IsErrorFlag(int32_t ok) { return ok == 1 ? 0 : 1; }

}  // namespace

void ReportMessage(IProgressSink* sink, uint32_t messageId, int32_t ok) {
    if (sink == nullptr) return;
    char buffer[kMessageCapacity] = {};
    if (LoadMessageText(messageId, buffer, kMessageCapacity) == 0) {
        platform::ShowMessageBox("Read String Table Error!");
        return;
    }
    const int32_t isError = IsErrorFlag(ok);
    sink->OnMessage(buffer, &isError);
}

void ReportText(IProgressSink* sink, const char* text, int32_t ok) {
    if (sink == nullptr) return;
    const int32_t isError = IsErrorFlag(ok);
    sink->OnMessage(text, &isError);
}

void ReportInvalidRecord(const char* recordText, uint32_t messageId, IProgressSink* sink) {
    ReportInvalidRecord(recordText, messageId, sink, nullptr, 0);
}

void ReportInvalidRecord(const char* recordText, uint32_t messageId, IProgressSink* sink,
                         DeliveredText* kept, size_t plainLength) {
    if (sink == nullptr) return;
    const char* codeset = nullptr;
    if (kept != nullptr) {
        codeset = platform::ProcessCodesetName();
        if (kept->messageId != messageId || std::strcmp(kept->codeset, codeset) != 0)
            kept->messageId = 0;
    }
    if (kept != nullptr && kept->messageId == messageId) {
        // A copy, so that nothing a host does with the text reaches the kept one.
        char buffer[kMessageCapacity];
        std::memcpy(buffer, kept->text, kept->length);
        const int32_t isError = 1;
        sink->OnMessage(buffer, &isError);
    } else {
        char buffer[kMessageCapacity] = {};
        const int32_t length = LoadMessageText(messageId, buffer, kMessageCapacity);
        if (length == 0) {
            // Not kept: every invalid record reports the failed lookup, and its line still
            // follows.
            platform::ShowMessageBox("Read String Table Error!");
        } else {
            if (kept != nullptr && std::strlen(codeset) < sizeof(kept->codeset)) {
                kept->messageId = messageId;
                kept->length = static_cast<size_t>(length);
                std::memcpy(kept->text, buffer, kept->length);
                std::strcpy(kept->codeset, codeset);
            }
            const int32_t isError = 1;
            sink->OnMessage(buffer, &isError);
        }
    }
    // The line ends only at a CR LF pair; the text that holds it ends with a NUL byte, so
    // neither the search nor the copy goes past the end of the file text.
    char line[kMaxEchoedLine + 1];
    size_t n = plainLength < kMaxEchoedLine ? plainLength : kMaxEchoedLine;
    for (; n < kMaxEchoedLine; ++n) {
        const char c = recordText[n];
        // A byte above CR ends nothing: one test for almost every character of a record.
        if (static_cast<unsigned char>(c) > '\r') continue;
        if (c == '\0' || (c == '\r' && recordText[n + 1] == '\n')) break;
    }
    std::memcpy(line, recordText, n);
    line[n] = '\0';
    ReportText(sink, line, 0);
}

}  // namespace tolvane
