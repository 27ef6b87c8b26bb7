// SPDX-License-Identifier: MIT
#include "image/empty_records.h"

#include <algorithm>
#include <string_view>

#include "records/file_text.h"
#include "records/record_diagnosis.h"

namespace tolvane::host {

// Works out how far a gap-filled image reaches when records without data count as places in it.
// LoadedImageExtent goes back to the text files of loads that kept marks, FindEmptyRecords parses
// the record at each mark, and GapFillExtent widens the written extent by what was found. Only the
// outermost two addresses are kept, so the order in which records and files are added does not
// matter.
void EmptyRecords::Add(uint64_t address) {
    lowest = any ? std::min(lowest, address) : address;
    highest = any ? std::max(highest, address) : address;
    any = true;
}

void EmptyRecords::Add(const EmptyRecords& other) {
    // Without this, the zero addresses of an empty set would pull lowest down to 0.
    if (!other.any) return;
    Add(other.lowest);
    Add(other.highest);
}

EmptyRecords FindEmptyRecords(const std::string& path, const RecordMarks& marks) {
    EmptyRecords empty;
    FileText text;
    std::string error;
    if (!text.Open(path, &error)) return empty;
    RecordMarks::Reader reader(marks);
    uint64_t mark = 0;
    while (reader.Next(&mark)) {
        // Mark, type, byte count and an address of up to 8 digits.
        const std::string_view record = text.Bytes(mark, 12);
        // Too short for mark, type and count: this ends the whole scan, not just this record.
        if (record.size() < 4) break;
        const unsigned char type = static_cast<unsigned char>(record[1]);
        if (type != '1' && type != '2' && type != '3') continue;
        const int addressBytes = AddressBytesOfType(type);
        uint32_t count = 0, address = 0;
        std::size_t bad = 0;
        // In S1030010EC the count 3 is two address bytes and the checksum, so no data: address
        // 0x0010 is added.
        if (!ReadRecordField(record, 2, 2, &count, &bad) ||
            count != static_cast<uint32_t>(addressBytes) + 1 ||
            record.size() < 4 + 2 * static_cast<std::size_t>(addressBytes) ||
            !ReadRecordField(record, 4, 2 * addressBytes, &address, &bad))
            continue;
        empty.Add(address);
    }
    return empty;
}

Range GapFillExtent(const std::vector<Range>& written, const EmptyRecords& empty, uint64_t size) {
    Range extent = written.empty() ? Range{0, 0} : Range{written.front().start, written.back().end};
    if (!empty.any) return extent;
    const uint64_t lowest = std::min(empty.lowest, size), highest = std::min(empty.highest, size);
    // One place alone gives no image; empty records at 0x10 and 0x20 give [0x10, 0x20).
    if (written.empty()) return lowest < highest ? Range{lowest, highest} : Range{0, 0};
    return {std::min(extent.start, lowest), std::max(extent.end, highest)};
}

Range LoadedImageExtent(const Request& request, const std::vector<Range>& written,
                        const std::vector<FileLoad>& loads, const std::vector<std::string>& readFrom) {
    if (request.load.fillBeforeLoad == 0 || request.window) return ImageExtent(request, written);
    EmptyRecords empty;
    // readFrom is indexed by load, so it must run parallel to loads.
    for (std::size_t i = 0; i < loads.size(); ++i)
        if (loads[i].marks) empty.Add(FindEmptyRecords(readFrom[i], *loads[i].marks));
    return GapFillExtent(written, empty, request.size);
}

}  // namespace tolvane::host
