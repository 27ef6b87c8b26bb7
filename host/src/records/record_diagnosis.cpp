// SPDX-License-Identifier: MIT
#include "records/record_diagnosis.h"

#include <cstdio>

#include "base/hex_digit.h"

namespace tolvane::host {

namespace {

// Finds what is wrong with an S-record and puts it into words. Text that starts at a record mark
// goes through DiagnoseRecord, which reads it field by field as the module does and then, when the
// byte count reaches past the line, decides whether the fault met belongs to the record or to what
// follows it. DiagnoseFirstRecord may turn that result into plain text, and DescribeDiagnosis
// makes the message. No state is kept between calls: RecordDiagnosis carries it all, and a false
// complete in it means that the text given was too short to judge.
bool IsFieldSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A character as the user should read it: 'G', or \x07 for one that does not print.
std::string Shown(unsigned char c) {
    char text[8];
    if (c >= 0x20 && c < 0x7F)
        std::snprintf(text, sizeof(text), "'%c'", c);
    else
        std::snprintf(text, sizeof(text), "\\x%02X", c);
    return text;
}

std::string TypeName(unsigned char type) {
    // A space starts the escaped range here, unlike in Shown: without quotes around it, "S " would
    // hide the type, so it reads S\x20.
    if (type >= 0x21 && type < 0x7F) return std::string("S") + static_cast<char>(type);
    char text[8];
    std::snprintf(text, sizeof(text), "S\\x%02X", type);
    return text;
}

}  // namespace

// Zero doubles as "not accepted": S4 and S6 get it like any letter, and ReadAsTheModule turns it
// into kTypeNotAccepted. For S5 the two bytes are its count, which stands where an address would.
int AddressBytesOfType(unsigned char type) {
    switch (type) {
        case '0': case '1': case '5': case '9': return 2;
        case '2': case '8': return 3;
        case '3': case '7': return 4;
        default: return 0;
    }
}

// Reads up to `width` hexadecimal digits from `at`. Leading white space uses up the width, so " 7"
// in a field of two gives 7 and a field of spaces alone gives 0. On failure *bad is the index of
// the offending character, or the text's size when the text ends first, and *value holds only the
// digits before it. A width over 8 would overflow the value.
bool ReadRecordField(std::string_view text, std::size_t at, int width, uint32_t* value,
                     std::size_t* bad) {
    *value = 0;
    const std::size_t end = at + static_cast<std::size_t>(width);
    std::size_t i = at;
    for (; i < end && i < text.size() && IsFieldSpace(static_cast<unsigned char>(text[i])); ++i) {
    }
    for (; i < end; ++i) {
        if (i >= text.size()) {
            *bad = i;
            return false;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A NUL ends the field early and keeps the digits so far, as in a C string: "1" and a NUL
        // give 1.
        if (c == '\0') return true;
        const int digit = HexDigitValue(text[i]);
        if (digit < 0) {
            *bad = i;
            return false;
        }
        *value = *value * 16 + static_cast<uint32_t>(digit);
    }
    return true;
}

namespace {

// The record read as the module reads it: its fields in order, each from where the byte
// count puts it, whatever line it lies on.
RecordDiagnosis ReadAsTheModule(std::string_view text, bool toEndOfFile) {
    RecordDiagnosis d;
    if (text.size() >= 2) d.type = static_cast<unsigned char>(text[1]);
    // The module needs more than four characters from the mark to the end of the file.
    if (text.size() <= 4) {
        if (toEndOfFile) {
            d.kind = RecordDiagnosis::Kind::kCutOff;
            d.available = text.size();
        } else {
            d.complete = false;
        }
        return d;
    }
    auto badDigit = [&d, text](std::size_t at, const char* field) {
        if (at >= text.size()) {
            d.complete = false;  // the text given ends inside the field
            return d;
        }
        d.kind = RecordDiagnosis::Kind::kBadDigit;
        d.column = at + 1;
        d.found = static_cast<unsigned char>(text[at]);
        d.field = field;
        return d;
    };
    uint32_t count = 0;
    std::size_t bad = 0;
    if (!ReadRecordField(text, 2, 2, &count, &bad)) return badDigit(bad, "byte count");
    d.byteCount = count;
    // Mark, type and two count digits, then two characters a byte: a count of 13 hex (19) makes 4
    // + 38 = 42 characters.
    const uint64_t length = 4 + uint64_t{2} * count;
    if (length > text.size()) {
        if (!toEndOfFile) {
            d.complete = false;
            return d;
        }
        d.kind = RecordDiagnosis::Kind::kPastEnd;
        d.needed = length;
        d.available = text.size();
        return d;
    }
    uint32_t checksum = 0;
    // The checksum is read ahead of the type and address checks, so a bad digit in it is reported
    // before an unaccepted type. It is the record's last two characters: with a count of 3 the
    // record is 10 long and the checksum is at 8.
    if (!ReadRecordField(text, 2 + 2 * count, 2, &checksum, &bad)) return badDigit(bad, "checksum");
    const int addressBytes = AddressBytesOfType(d.type);
    if (addressBytes == 0) {
        d.kind = RecordDiagnosis::Kind::kTypeNotAccepted;
        return d;
    }
    // This also keeps dataBytes below from wrapping around, as it is an unsigned difference.
    if (count < static_cast<uint32_t>(addressBytes) + 1) {
        d.kind = RecordDiagnosis::Kind::kNoRoom;
        d.addressBytes = addressBytes;
        return d;
    }
    uint32_t address = 0;
    if (!ReadRecordField(text, 4, 2 * addressBytes, &address, &bad)) return badDigit(bad, "address");
    // Shorter addresses leave the upper bytes zero, so one sum serves all widths. For S9030000FC
    // the sum is 3, and FF - 03 gives the FC it holds.
    uint32_t sum = count + (address & 0xFF) + (address >> 8 & 0xFF) + (address >> 16 & 0xFF) +
                   (address >> 24);
    const uint32_t dataBytes = count - static_cast<uint32_t>(addressBytes) - 1;
    for (uint32_t i = 0; i < dataBytes; ++i) {
        uint32_t byte = 0;
        if (!ReadRecordField(text, 4 + 2 * static_cast<std::size_t>(addressBytes) + 2 * i, 2, &byte,
                             &bad))
            return badDigit(bad, "data");
        sum += byte;
    }
    const uint8_t expected = static_cast<uint8_t>(0xFF - (sum & 0xFF));
    if (expected != checksum) {
        d.kind = RecordDiagnosis::Kind::kChecksum;
        d.held = static_cast<uint8_t>(checksum);
        d.expected = expected;
    }
    return d;
}

}  // namespace

RecordDiagnosis DiagnoseRecord(std::string_view text, bool toEndOfFile) {
    using Kind = RecordDiagnosis::Kind;
    const RecordDiagnosis asRead = ReadAsTheModule(text, toEndOfFile);
    if (!asRead.complete) return asRead;
    // A byte count larger than the record's line makes the module read the fields that
    // follow from the next line: the checksum, digit or end of file it then meets says
    // nothing of the record. What it meets inside the line is what is wrong, and so is a
    // type it does not take or a count too small for the address.
    const std::size_t lineEnd = text.find_first_of("\r\n");
    uint32_t count = 0;
    std::size_t bad = 0;
    // The line's own findings stand when it has no end in the text, its count cannot be read
    // inside it, or the whole record fits before the line end.
    if (lineEnd == std::string_view::npos || lineEnd < 4 ||
        !ReadRecordField(text, 2, 2, &count, &bad) || 4 + uint64_t{2} * count <= lineEnd)
        return asRead;
    switch (asRead.kind) {
        case Kind::kBadDigit:
            // The column counts from 1 and lineEnd from 0, so a column equal to lineEnd is the
            // line's last character; the break itself is one further.
            if (asRead.column <= lineEnd) return asRead;
            break;
        case Kind::kCutOff:
        case Kind::kNoRoom:
        case Kind::kTypeNotAccepted:
            return asRead;
        // Even kNone lands here: a record that happens to read well across the line end is still
        // reported as kPastLine.
        default:
            break;
    }
    RecordDiagnosis d;
    d.kind = Kind::kPastLine;
    d.asRead = asRead.kind;
    d.type = asRead.type;
    d.byteCount = count;
    // Whole bytes after the count field: S105000001 ends at 10, so it holds (10 - 4) / 2 = 3 where
    // its count says 5. An odd last character is dropped.
    d.lineBytes = (lineEnd - 4) / 2;
    return d;
}

// Tells a damaged first record from prose that merely contains a mark. "Set up" fails at 't' as a
// bad digit, but its type 'e' is no digit, so it becomes kText.
RecordDiagnosis DiagnoseFirstRecord(std::string_view lineBefore, const RecordDiagnosis& asRecord) {
    using Kind = RecordDiagnosis::Kind;
    switch (asRecord.kind) {
        case Kind::kNone:
        case Kind::kChecksum:
        case Kind::kTypeNotAccepted:
        case Kind::kText:
            return asRecord;  // a whole record, or a line already named as text
        default:
            break;
    }
    const bool textBefore = lineBefore.find_first_not_of(" \t\v\f") != std::string_view::npos;
    if (!textBefore && asRecord.type >= '0' && asRecord.type <= '9') return asRecord;
    RecordDiagnosis d;
    d.kind = Kind::kText;
    // kPastLine is itself a verdict laid over the module's reading, so the reading beneath it is
    // passed on.
    d.asRead = asRecord.kind == Kind::kPastLine ? asRecord.asRead : asRecord.kind;
    d.type = asRecord.type;
    return d;
}

// Reads just the fields that belong to d.kind, so whoever sets a kind must fill those too;
// kBadDigit needs `field` set.
std::string DescribeDiagnosis(const RecordDiagnosis& d) {
    char text[160];
    switch (d.kind) {
        case RecordDiagnosis::Kind::kNone:
            return "";
        case RecordDiagnosis::Kind::kCutOff:
            std::snprintf(text, sizeof(text), "the file ends after %llu character%s of the record",
                          static_cast<unsigned long long>(d.available), d.available == 1 ? "" : "s");
            return text;
        case RecordDiagnosis::Kind::kBadDigit:
            return Shown(d.found) + " in the " + d.field +
                   " where a hexadecimal digit should be (character " + std::to_string(d.column) +
                   ")";
        case RecordDiagnosis::Kind::kPastEnd:
            std::snprintf(text, sizeof(text),
                          "byte count %02X needs %llu characters, %llu are left in the file",
                          d.byteCount, static_cast<unsigned long long>(d.needed),
                          static_cast<unsigned long long>(d.available));
            return text;
        case RecordDiagnosis::Kind::kNoRoom:
            std::snprintf(text, sizeof(text),
                          "byte count %02X leaves no room for the %d-byte address and the checksum",
                          d.byteCount, d.addressBytes);
            return text;
        case RecordDiagnosis::Kind::kTypeNotAccepted:
            return "record type " + TypeName(d.type) + " is not accepted";
        case RecordDiagnosis::Kind::kChecksum:
            std::snprintf(text, sizeof(text), "checksum %02X, should be %02X", d.held, d.expected);
            return text;
        case RecordDiagnosis::Kind::kPastLine:
            std::snprintf(text, sizeof(text), "the byte count says 0x%02X bytes, the line holds %llu",
                          d.byteCount, static_cast<unsigned long long>(d.lineBytes));
            return text;
        case RecordDiagnosis::Kind::kText:
            return "plain text, not a record";
    }
    return "";
}

}  // namespace tolvane::host
