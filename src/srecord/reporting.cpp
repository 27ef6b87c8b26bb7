// Status reporting: every message and progress step of a load reaches the host sink here,
// except the buffer-number text, which Load sends itself.
#include <cstring>

#include "messages/message_source.h"
#include "platform/message_box.h"
#include "srecord/srecord_parser.h"

namespace tolvane {

namespace {

constexpr int32_t kMessageCapacity = 260;
// The echoed line is at most this many characters of the record.
constexpr size_t kMaxEchoedLine = 256;

int32_t IsErrorFlag(int32_t ok) { return ok == 1 ? 0 : 1; }

}  // namespace

void CSRecordParser::ReportMessage(IProgressSink* sink, uint32_t messageId, int32_t ok) {
    if (sink == nullptr) return;
    char buffer[kMessageCapacity] = {};
    if (LoadMessageText(messageId, buffer, kMessageCapacity) == 0) {
        platform::ShowMessageBox("Read String Table Error!");
        return;
    }
    const int32_t isError = IsErrorFlag(ok);
    sink->OnMessage(buffer, &isError);
}

void CSRecordParser::ReportText(IProgressSink* sink, const char* text, int32_t ok) {
    if (sink == nullptr) return;
    const int32_t isError = IsErrorFlag(ok);
    sink->OnMessage(text, &isError);
}

void CSRecordParser::ReportProgress(IProgressSink* sink, uint32_t total, uint32_t position) {
    if (sink == nullptr) return;
    const uint32_t positionCopy = position;
    const uint32_t totalCopy = total;
    sink->OnProgress(&positionCopy, &totalCopy);
}

void CSRecordParser::ReportInvalidRecord(const char* recordText, uint32_t messageId,
                                         IProgressSink* sink) {
    ReportMessage(sink, messageId, 0);
    if (sink == nullptr) return;
    // The line ends only at a CR LF pair; the text that holds it ends with a NUL byte, so
    // neither the search nor the copy goes past the end of the file text.
    char line[512] = {};
    size_t n = 0;
    for (; n < kMaxEchoedLine; ++n) {
        const char c = recordText[n];
        // A byte above CR ends nothing: one test for almost every character of a record.
        if (static_cast<unsigned char>(c) > '\r') continue;
        if (c == '\0' || (c == '\r' && recordText[n + 1] == '\n')) break;
    }
    std::memcpy(line, recordText, n);
    ReportText(sink, line, 0);
}

}  // namespace tolvane
