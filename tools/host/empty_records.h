// SPDX-License-Identifier: MIT
// Data records that hold no data byte (S1030010EC): the module writes nothing for them, but
// objcopy --gap-fill counts each as a place in the image, which reaches from the lowest
// address of any data record to the highest. A fill without a window makes the image that
// objcopy does.
#ifndef TOLVANE_HOST_EMPTY_RECORDS_H
#define TOLVANE_HOST_EMPTY_RECORDS_H

#include <cstdint>  // addresses
#include <string>   // the path
#include <vector>   // written ranges

#include "record_marks.h"
#include "sparse_buffer.h"

namespace tolvane_load {

// The lowest and highest address of the empty data records of a file; none when `any` is
// false.
struct EmptyRecords {
    bool any = false;
    uint64_t lowest = 0;
    uint64_t highest = 0;

    void Add(uint64_t address);
    void Add(const EmptyRecords& other);
};

// Reads the records at `marks` (a load's record marks) from the file at `path` again: the
// S1, S2 and S3 records whose byte count covers only address and checksum. Nothing when
// the file cannot be read.
EmptyRecords FindEmptyRecords(const std::string& path, const RecordMarks& marks);

// The image objcopy --gap-fill makes of data at `written` (merged, ascending) and the empty
// records `empty` (whose addresses are buffer offsets, as without a window): from the
// lowest place to the highest, where a place is a data range or an empty record; nothing
// when there is no data and one place only. At most up to `size`, the buffer's end.
Range GapFillExtent(const std::vector<Range>& written, const EmptyRecords& empty, uint64_t size);

}  // namespace tolvane_load

#endif
