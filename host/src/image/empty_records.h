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

#include "buffers/load_request.h"
#include "buffers/sparse_buffer.h"
#include "records/record_marks.h"
#include "tolvane/host/results.h"

namespace tolvane::host {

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

// The image's extent for `request` over `written` (merged, ascending) once `loads` are done:
// ImageExtent's, but for a fill without a window, whose image is objcopy --gap-fill's and so
// reaches the empty records too, read again from readFrom[i], the text load i read (a load
// with no marks kept, one that read its facts, adds none).
Range LoadedImageExtent(const Request& request, const std::vector<Range>& written,
                        const std::vector<FileLoad>& loads, const std::vector<std::string>& readFrom);

}  // namespace tolvane::host

#endif
