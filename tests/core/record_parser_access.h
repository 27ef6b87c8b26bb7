// SPDX-License-Identifier: MIT
// The tests' seam into the parser object: the steps of a load that the module keeps
// private (the pre-fill, one record by either path, the scan of a text) and the data sum
// they add to, which tests set beforehand to see that a step leaves it or adds to it. For the
// tests, the record fuzzer and the microbenchmarks; the module never includes it.
#ifndef TOLVANE_TESTS_CORE_RECORD_PARSER_ACCESS_H
#define TOLVANE_TESTS_CORE_RECORD_PARSER_ACCESS_H

#include <cstdint>

#include "srecord/srecord_parser.h"

namespace tolvane {

struct CSRecordParserTestAccess {
    using ScanTally = CSRecordParser::ScanTally;

    static uint64_t& DataSum(CSRecordParser& parser) { return parser.dataSum_; }

    static int32_t PreFillBuffer(CSRecordParser& parser, IBufferTarget* target,
                                 const LoadRequest* request, IProgressSink* sink) {
        return parser.PreFillBuffer(target, request, sink);
    }

    static int32_t ParseRecord(CSRecordParser& parser, const char* recordText,
                               const LoadRequest* request, IBufferTarget* target,
                               int32_t* dataRecordCount, int32_t* expectedRecordCount,
                               int32_t remaining, IProgressSink* sink) {
        return parser.ParseRecord(recordText, request, target, dataRecordCount,
                                  expectedRecordCount, remaining, sink);
    }

    static int32_t ParseRecordExact(CSRecordParser& parser, const char* recordText,
                                    const LoadRequest* request, IBufferTarget* target,
                                    int32_t* dataRecordCount, int32_t* expectedRecordCount,
                                    int32_t remaining, IProgressSink* sink) {
        return parser.ParseRecordExact(recordText, request, target, dataRecordCount,
                                       expectedRecordCount, remaining, sink);
    }

    // ScanRecords over a text that is in no file buffer.
    static ScanTally ScanRecords(CSRecordParser& parser, const char* start, const char* position,
                                 const char* end, const LoadRequest* request,
                                 IBufferTarget* target, IProgressSink* sink) {
        return parser.ScanRecords(start, position, end, request, target, sink);
    }
};

}  // namespace tolvane

#endif
