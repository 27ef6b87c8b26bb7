// SPDX-License-Identifier: MIT
// What is wrong with a record the module refused, found again from the record's text: the
// checksum it holds and the one it should hold, the character that is no hexadecimal digit,
// a byte count that runs past the end of the file. The module says only "invalid record" or
// nothing at all; this is what a user needs to mend the file.
#ifndef TOLVANE_HOST_RECORD_DIAGNOSIS_H
#define TOLVANE_HOST_RECORD_DIAGNOSIS_H

#include <cstddef>      // character positions
#include <cstdint>      // field values
#include <string>       // the description
#include <string_view>  // the record's text

namespace tolvane::host {

struct RecordDiagnosis {
    enum class Kind {
        kNone,             // the text reads as a valid record, or too little of it was given
        kCutOff,           // the file ends within the record's first four characters
        kBadDigit,         // a field holds a character that is no hexadecimal digit
        kPastEnd,          // the byte count runs past the end of the file
        kNoRoom,           // the byte count leaves no room for the address and the checksum
        kTypeNotAccepted,  // a record type the module does not take (S4, S6, ...)
        kChecksum,         // the checksum does not match
    };
    Kind kind = Kind::kNone;
    bool complete = true;       // false: kNone because the text ended before the record did
    unsigned char type = 0;     // the character after the record mark
    uint32_t byteCount = 0;     // kPastEnd, kNoRoom
    uint64_t needed = 0;        // kPastEnd: characters the byte count asks for
    uint64_t available = 0;     // kPastEnd, kCutOff: characters left in the file
    std::size_t column = 0;     // kBadDigit: the character's position in the record, from 1
    unsigned char found = 0;    // kBadDigit: the character
    const char* field = "";     // kBadDigit: "byte count", "address", "data" or "checksum"
    int addressBytes = 0;       // kNoRoom
    uint8_t held = 0;           // kChecksum: the record's checksum field
    uint8_t expected = 0;       // kChecksum: the checksum its bytes call for
};

// Examines the record whose mark is text[0], by the module's rules and in the module's order.
// `toEndOfFile`: `text` holds everything up to the end of the file, so a record longer than
// the text runs past it; otherwise such a record gives kNone with complete false.
RecordDiagnosis DiagnoseRecord(std::string_view text, bool toEndOfFile);

// One phrase for the user, "checksum B5, should be B4"; empty for kNone.
std::string DescribeDiagnosis(const RecordDiagnosis& diagnosis);

// Address bytes of each record type the module takes: S0, S1, S5, S9 2; S2, S8 3; S3, S7 4;
// 0 for every other type character.
int AddressBytesOfType(unsigned char type);

// Reads the `width` (1 to 8) characters at text[at] as the module reads a field: white space
// before the digits is skipped and a NUL byte ends the field early. False when a character is
// no hexadecimal digit (its index in text goes to *bad) or the field runs past the text.
bool ReadRecordField(std::string_view text, std::size_t at, int width, uint32_t* value,
                     std::size_t* bad);

}  // namespace tolvane::host

#endif
