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
#include "tolvane/host/results.h"

namespace tolvane::host {

// Examines the record whose mark is text[0], by the module's rules and in the module's order.
// `toEndOfFile`: `text` holds everything up to the end of the file, so a record longer than
// the text runs past it; otherwise such a record gives kNone with complete false. A byte
// count that runs past the record's line is kPastLine, unless the module met something
// wrong inside the line.
RecordDiagnosis DiagnoseRecord(std::string_view text, bool toEndOfFile);

// The diagnosis of the file's first record mark, where a line of text before the records
// stops the load: kText when the module met no whole record there and the line does not
// read as one (the mark and a type digit at its start). `lineBefore`: what comes before the
// mark on its line.
RecordDiagnosis DiagnoseFirstRecord(std::string_view lineBefore, const RecordDiagnosis& asRecord);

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
