// SPDX-License-Identifier: MIT
// The scan of a text as a plain loop, the reference that ScanRecords is held against: the
// first uppercase mark from where the last record leaves off (the lowercase one once no
// uppercase mark is left), each record read field by field, a progress step after each.
// For the record paths test and the record fuzzer.
#ifndef TOLVANE_TESTS_CORE_PLAIN_SCAN_H
#define TOLVANE_TESTS_CORE_PLAIN_SCAN_H

#include <cstdint>
#include <cstring>

#include "core/record_parser_access.h"
#include "srecord/reporting.h"
#include "srecord/srecord_parser.h"

namespace tolvane {

inline CSRecordParserTestAccess::ScanTally PlainScan(CSRecordParser* parser, const char* start,
                                                     const char* end, const LoadRequest* request,
                                                     IBufferTarget* target, IProgressSink* sink) {
    using Access = CSRecordParserTestAccess;
    Access::ScanTally tally;
    bool upperAhead = true;
    const char* position = start;
    while (position < end && tally.lastResult > RECORD_WRITE_FAILED) {
        const size_t left = static_cast<size_t>(end - position);
        const char* mark = nullptr;
        if (upperAhead) {
            mark = static_cast<const char*>(std::memchr(position, 'S', left));
            upperAhead = mark != nullptr;
        }
        if (mark == nullptr) mark = static_cast<const char*>(std::memchr(position, 's', left));
        if (mark == nullptr) break;
        const int32_t result =
            Access::ParseRecordExact(*parser, mark, request, target, &tally.dataRecordCount,
                                     &tally.expectedRecordCount, static_cast<int32_t>(end - mark),
                                     sink);
        tally.lastResult = result;
        if (result < 0) tally.success = false;
        ReportProgress(sink, static_cast<uint32_t>(end - start),
                       static_cast<uint32_t>(mark - start));
        position = result >= 1 ? mark + 2 * result : mark + 1;
        if (result <= RECORD_WRITE_FAILED) break;
        if (result >= 0) ++tally.acceptedCount;
    }
    return tally;
}

}  // namespace tolvane

#endif
