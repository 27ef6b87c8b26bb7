// SPDX-License-Identifier: MIT
// The parser object: loads a Motorola S-record file into a numbered host buffer.
#ifndef TOLVANE_SRECORD_SRECORD_PARSER_H
#define TOLVANE_SRECORD_SRECORD_PARSER_H

#include <cstdint>

#include "tolvane/host.h"

namespace tolvane {

namespace platform {
class FileBuffer;
}
struct DeliveredText;

// Results of ParseRecord besides a data-byte count of 0 or more.
enum RecordResult : int32_t {
    RECORD_INVALID = -1,       // type not accepted or checksum mismatch; the scan goes on
    RECORD_WRITE_FAILED = -2,  // the host refused a data byte; the scan stops
    RECORD_MALFORMED = -3,     // bad arguments, too short, past the text, or a bad digit; stops
};

// Converts a NUL-terminated field of up to 8 hexadecimal digits after optional leading white
// space: 0 with the number in *value, or -1 at a character that is not a digit. The record
// parser reads a field that is not all digits with it.
int32_t ReadHexField(const char* field, uint32_t* value);

// The parser object that the plug-in object owns. Only its three operations are public; the
// steps of a load are private, and tests reach them through CSRecordParserTestAccess, which
// only the tests define.
class CSRecordParser {
public:
    CSRecordParser() = default;
    virtual ~CSRecordParser() = default;
    CSRecordParser(const CSRecordParser&) = delete;
    CSRecordParser& operator=(const CSRecordParser&) = delete;

    // The file-dialog filter (70 bytes) and the format name (18 bytes); null pointers are
    // skipped. 1 always.
    virtual int32_t GetFilter(char* filter, char* formatName);
    // Loads the file at `path`: 1 loaded, 0 not. Never lets an exception out.
    virtual int32_t Load(const char* path, IBufferTarget* target, const LoadRequest* request,
                         IProgressSink* sink);
    // Stores the data sum of the last load; 1, or 0 for a null pointer.
    virtual int32_t GetDataSum(uint64_t* sum);

private:
    friend struct CSRecordParserTestAccess;

    // What a scan of the records found: the last record's result, the records accepted,
    // whether any failed, and the data-record count and the count record's number (-1
    // without one).
    struct ScanTally {
        int32_t lastResult = 0;
        int32_t acceptedCount = 0;
        bool success = true;
        int32_t dataRecordCount = 0;
        int32_t expectedRecordCount = -1;
    };

    // Reads the whole file and parses record after record: 1 loaded, 0 not.
    int32_t ScanFile(const char* path, const LoadRequest* request, IBufferTarget* target,
                     IProgressSink* sink);
    // Fills the request's region with its pattern. 0 for a null target or request or a
    // pattern length outside 1 to 4, whether a fill is asked for or not; else 1 when no fill
    // is asked for, 0 when the buffer is not listed or the fill is refused or fails, and
    // non-zero (the last write's result) when all of it was written.
    int32_t PreFillBuffer(IBufferTarget* target, const LoadRequest* request, IProgressSink* sink);
    // Parses the record whose mark is at `recordText`, `remaining` characters before the end
    // of the text: its data-byte count, or a RecordResult. Allocates nothing.
    int32_t ParseRecord(const char* recordText, const LoadRequest* request, IBufferTarget* target,
                        int32_t* dataRecordCount, int32_t* expectedRecordCount, int32_t remaining,
                        IProgressSink* sink);
    // ParseRecord without its whole-record reading of all-hexadecimal records: every field
    // read on its own, and every data byte placed in the window on its own terms. The same
    // result and effects for every input; apart so that tests and the record fuzzer can hold
    // the two against each other.
    int32_t ParseRecordExact(const char* recordText, const LoadRequest* request,
                             IBufferTarget* target, int32_t* dataRecordCount,
                             int32_t* expectedRecordCount, int32_t remaining, IProgressSink* sink);
    // Parses record after record of the text [start, end) from `position` on, each at the
    // next record mark, with a progress step after each, until the text ends or a record
    // stops the scan. When the text is in `buffer` (may be null), the memory of what lies
    // before the record being read is given back as the scan goes. `request` and `target`
    // must not be null (ScanFile checks them once for the whole scan).
    ScanTally ScanRecords(const char* start, const char* position, const char* end,
                          const LoadRequest* request, IBufferTarget* target, IProgressSink* sink,
                          platform::FileBuffer* buffer = nullptr);

    // The sum of the data bytes read during the last load.
    uint64_t dataSum_ = 0;
    // The texts kept for the load under way; null outside ScanFile.
    DeliveredText* keptText_ = nullptr;
};

}  // namespace tolvane

#endif
