// SPDX-License-Identifier: MIT
#include "records/file_facts.h"

#include <string_view>

#include "records/record_diagnosis.h"

namespace tolvane::host {

namespace {

// The longest record: a mark, a type, a byte count of FF and 255 two-character fields.
constexpr std::size_t kLongestRecord = 4 + 2 * 255;

// The address field of `bytes` bytes; false when it is not readable or the byte count
// leaves no room for it.
bool ReadAddress(std::string_view record, int bytes, uint32_t* address) {
    std::size_t bad = 0;
    uint32_t count = 0;
    return bytes != 0 && ReadRecordField(record, 2, 2, &count, &bad) &&
           count >= static_cast<uint32_t>(bytes) + 1 && 4 + 2 * std::size_t{count} <= record.size() &&
           ReadRecordField(record, 4, 2 * bytes, address, &bad);
}

// The data bytes of an S0 record, as far as they are readable.
std::string ReadHeaderData(std::string_view record) {
    std::string data;
    uint32_t count = 0;
    std::size_t bad = 0;
    if (!ReadRecordField(record, 2, 2, &count, &bad) || count < 3) return data;
    for (uint32_t i = 0; i + 3 < count; ++i) {
        const std::size_t at = 8 + 2 * std::size_t{i};
        uint32_t byte = 0;
        if (at + 2 > record.size() || !ReadRecordField(record, at, 2, &byte, &bad)) break;
        data += static_cast<char>(byte);
    }
    return data;
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

FileFacts ReadFileFacts(FileText& text, const RecordMarks& marks) {
    FileFacts facts;
    RecordMarks::Reader reader(marks);
    uint64_t mark = 0;
    while (reader.Next(&mark)) {
        // Three characters before the mark tell the line end; the record follows.
        const std::size_t before = mark >= 3 ? 3 : static_cast<std::size_t>(mark);
        const std::string_view bytes = text.Bytes(mark - before, before + kLongestRecord);
        if (bytes.size() <= before) break;  // the file has become shorter since the load
        const std::string_view record = bytes.substr(before);
        if (facts.records != 0) {
            const std::string_view end = bytes.substr(0, before);
            if (EndsWith(end, "\r\r\n"))
                ++facts.crcrlf;
            else if (EndsWith(end, "\r\n"))
                ++facts.crlf;
            else if (EndsWith(end, "\n"))
                ++facts.lf;
            else if (EndsWith(end, "\r"))
                ++facts.cr;
            else
                ++facts.otherBreaks;
        }
        ++facts.records;
        const unsigned char type = record.size() >= 2 ? static_cast<unsigned char>(record[1]) : 0;
        facts.lastType = type;
        if (type < '0' || type > '9') {
            ++facts.otherTypes;
            continue;
        }
        ++facts.byType[type - '0'];
        uint32_t address = 0;
        switch (type) {
            case '0':
                if (!facts.hasHeader) {
                    facts.hasHeader = true;
                    facts.header = ReadHeaderData(record);
                    facts.headerLine = text.Line(mark);
                }
                break;
            case '5':
            case '6': {
                // The module checks the last S5; an S6 is shown only where there is no S5.
                if (type == '6' && facts.countType == '5') break;
                uint32_t count = 0;
                // An S6 holds its 24-bit count where an S2 holds its address.
                const bool known = ReadAddress(record, type == '5' ? 2 : 3, &count);
                facts.countType = type;
                facts.countKnown = known;
                facts.count = known ? count : 0;
                facts.countLine = text.Line(mark);
                break;
            }
            case '7':
            case '8':
            case '9':
                if (facts.terminations++ == 0) {
                    facts.entryType = type;
                    facts.entryKnown = ReadAddress(record, AddressBytesOfType(type), &address);
                    facts.entryAddress = facts.entryKnown ? address : 0;
                    facts.entryLine = text.Line(mark);
                }
                break;
            default:
                break;
        }
    }
    if (facts.records != 0) facts.lastLine = text.Line(mark);
    return facts;
}

std::string DescribeLineEnds(const FileFacts& facts) {
    struct Kind {
        uint64_t count;
        const char* name;
    };
    const Kind kinds[] = {{facts.crlf, "CR LF"},     {facts.lf, "LF"}, {facts.cr, "CR"},
                          {facts.crcrlf, "CR CR LF"}, {facts.otherBreaks, "other"}};
    int used = 0;
    const char* only = "none";
    for (const Kind& kind : kinds) {
        if (kind.count == 0) continue;
        ++used;
        only = kind.name;
    }
    if (used <= 1) return only;
    std::string text = "mixed (";
    for (const Kind& kind : kinds) {
        if (kind.count == 0) continue;
        if (text.back() != '(') text += ", ";
        text += std::to_string(kind.count) + " " + kind.name;
    }
    return text + ")";
}

std::string TerminationWarning(uint64_t records, unsigned char lastType) {
    if (records == 0 || IsTerminationType(lastType)) return "";
    return "the file ends without a termination record (S7, S8 or S9)";
}

LastTermination FindLastTermination(FileText& text, const RecordMarks& marks) {
    LastTermination last;
    RecordMarks::Reader reader(marks);
    uint64_t mark = 0;
    while (reader.Next(&mark)) {
        const std::string_view bytes = text.Bytes(mark, 2);
        if (bytes.size() < 2) break;  // the file has become shorter since the load
        if (last.found && last.after++ == 0) last.next = mark;
        if (!IsTerminationType(static_cast<unsigned char>(bytes[1]))) continue;
        last.found = true;
        last.type = static_cast<unsigned char>(bytes[1]);
        last.offset = last.next = mark;
        last.after = 0;
    }
    return last;
}

std::string TerminationNotLastWarning(unsigned char type, uint64_t line, uint64_t after) {
    // A count of records in thousands, as a reader takes it in at a glance: 2,048.
    std::string count = std::to_string(after);
    for (std::size_t at = count.size(); at > 3; at -= 3) count.insert(at - 3, ",");
    return std::string("the termination record is not the last one: S") + static_cast<char>(type) +
           " at line " + std::to_string(line) + ", " + count + (after == 1 ? " record" : " records") +
           " after it";
}

}  // namespace tolvane::host
