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
#include "tolvane/host/results.h"

namespace tolvane::host {

// Reads the facts of the records at `marks` from `text`.
FileFacts ReadFileFacts(FileText& text, const RecordMarks& marks);

// The warning for a file of `records` records whose last one is of type `lastType`: empty when
// that one is a termination record or there are no records.
std::string TerminationWarning(uint64_t records, unsigned char lastType);

// The last termination record (S7, S8, S9) among the records at `marks`, and the records
// that follow it.
struct LastTermination {
    bool found = false;
    unsigned char type = 0;
    uint64_t offset = 0;  // its record mark
    uint64_t next = 0;    // the mark of the record right after it; `offset` when none
    uint64_t after = 0;   // the records after it
};
LastTermination FindLastTermination(FileText& text, const RecordMarks& marks);

// The warning for a file that goes on after its last termination record, of `type`, on
// `line`: "the termination record is not the last one: S7 at line 3, 2,048 records after it".
std::string TerminationNotLastWarning(unsigned char type, uint64_t line, uint64_t after);

}  // namespace tolvane::host

#endif
