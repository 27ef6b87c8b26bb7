// SPDX-License-Identifier: MIT
// Status reporting: every message and progress step of a load reaches the host sink through
// these, except the buffer-number text, which Load sends itself. Each is a no-op for a null
// sink.
#ifndef TOLVANE_SRECORD_REPORTING_H
#define TOLVANE_SRECORD_REPORTING_H

#include <cstddef>
#include <cstdint>

#include "tolvane/host.h"

namespace tolvane {

// The text of `messageId` with its flag (isError 0 for `ok` 1, else 1); the missing-text box
// where there is no text.
void ReportMessage(IProgressSink* sink, uint32_t messageId, int32_t ok);
// `text` with its flag, as ReportMessage gives it.
void ReportText(IProgressSink* sink, const char* text, int32_t ok);
inline void ReportProgress(IProgressSink* sink, uint32_t total, uint32_t position) {
    if (sink == nullptr) return;
    const uint32_t positionCopy = position;
    const uint32_t totalCopy = total;
    sink->OnProgress(&positionCopy, &totalCopy);
}
// The text of `messageId` as an error, then the record's line (up to CR LF or the text's
// NUL, at most 256 characters) as an error.
void ReportInvalidRecord(const char* recordText, uint32_t messageId, IProgressSink* sink);

// A message's text as delivered, kept from the first invalid record of a load for the rest
// of it: no source can be installed while a load runs, so the text stays the same, and the
// next load looks it up again. Kept only while the codeset it was delivered in is in force.
struct DeliveredText {
    uint32_t messageId = 0;  // 0: nothing kept
    size_t length = 0;       // with the terminator
    char codeset[64] = {};
    char text[260] = {};
};
// ReportInvalidRecord with `kept` (may be null) for the message's text and the first
// `plainLength` characters of the record known to hold neither a NUL nor a CR, so the
// search for the line's end starts after them.
void ReportInvalidRecord(const char* recordText, uint32_t messageId, IProgressSink* sink,
                         DeliveredText* kept, size_t plainLength);

}  // namespace tolvane

#endif
