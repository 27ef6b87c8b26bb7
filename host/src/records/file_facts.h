// SPDX-License-Identifier: MIT
// Facts about an S-record file that the module does not report: the header text (S0), the
// entry address (S7, S8, S9), the records of each type, the count record (S5, S6) and the
// line ends. Read in one pass over the record marks the module met during the load; data
// records are only counted, never parsed again.
#ifndef TOLVANE_HOST_FILE_FACTS_H
#define TOLVANE_HOST_FILE_FACTS_H

#include <array>    // counts by type
#include <cstdint>  // counts, addresses, line numbers
#include <string>   // header bytes, texts

#include "records/file_text.h"
#include "records/record_marks.h"

namespace tolvane::host {

// Whether a record type ends a file (S7, S8, S9).
inline bool IsTerminationType(unsigned char type) { return type == '7' || type == '8' || type == '9'; }

struct FileFacts {
    uint64_t records = 0;              // record marks the module met
    std::array<uint64_t, 10> byType{};  // records of types S0 to S9
    uint64_t otherTypes = 0;           // marks followed by any other character

    bool hasHeader = false;  // the first S0 record:
    std::string header;      //   its data bytes, as they are (not made printable)
    uint64_t headerLine = 0;

    uint64_t terminations = 0;  // S7, S8 and S9 records; the first one:
    unsigned char entryType = 0;
    bool entryKnown = false;    //   false when its address is not readable
    uint32_t entryAddress = 0;
    uint64_t entryLine = 0;

    unsigned char lastType = 0;  // the last record's type character, and its line
    uint64_t lastLine = 0;

    // The count record the module checks (the last S5), or else the last S6, which the
    // module refuses; countType 0 when the file has neither.
    unsigned char countType = 0;
    bool countKnown = false;
    uint32_t count = 0;
    uint64_t countLine = 0;

    // What comes just before each record mark but the first: LF, CR LF, CR CR LF (two CRs
    // or more before the LF: one line end all the same, as grep counts lines), a CR alone,
    // or anything else (records on one line, text between them).
    uint64_t lf = 0, crlf = 0, crcrlf = 0, cr = 0, otherBreaks = 0;

    uint64_t DataRecords() const { return byType[1] + byType[2] + byType[3]; }
    bool CountMatches() const { return countKnown && count == DataRecords(); }
    bool EndsWithTermination() const { return IsTerminationType(lastType); }
};

// Reads the facts of the records at `marks` from `text`.
FileFacts ReadFileFacts(FileText& text, const RecordMarks& marks);

// The line ends in a few words: "CR LF", "LF", "CR", "CR CR LF", "none" or "mixed (3 LF,
// 2 CR LF)".
std::string DescribeLineEnds(const FileFacts& facts);

// The warning for a file of `records` records whose last one is of type `lastType`: empty when
// that one is a termination record or there are no records.
std::string TerminationWarning(uint64_t records, unsigned char lastType);

}  // namespace tolvane::host

#endif
