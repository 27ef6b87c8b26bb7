// SPDX-License-Identifier: MIT
// Texts from files and paths made safe for a terminal or a log: a record echoed by the
// module, a file name, a message of the module or of a translation file may hold escape
// sequences that would clear the screen, forge lines or hide a prefix.
#ifndef TOLVANE_HOST_PRINTABLE_TEXT_H
#define TOLVANE_HOST_PRINTABLE_TEXT_H

#include <cstdint>  // numbers shown
#include <string>   // texts in and out

#include "tolvane/host/output.h"

namespace tolvane::host {


// `text` with every control character shown as \xHH: C0 controls (line breaks and tabs
// too), DEL, and C1 controls, both as raw bytes and as the characters U+0080 to U+009F of
// the current LC_CTYPE codeset. In the C locale (plain ASCII) every byte above 0x7F is shown
// as \xHH; elsewhere valid multibyte characters pass unchanged and a byte that starts no
// valid character is shown as \xHH.
std::string PrintableText(const std::string& text);

// The same for a text that may hold several lines: line breaks (\n) stay, everything else
// is filtered as above.
std::string PrintableLines(const std::string& text);

// A module text made safe to print on one line: it ends at the first line break (\r or \n),
// and the rest is filtered as above.
std::string PrintableLine(const char* text);

// A text of the module, delivered in the codeset of the current LC_CTYPE locale (UTF-8 under
// plain ASCII), as UTF-8; as it is when it cannot be converted.
std::string LocaleToUtf8(const std::string& text);

// "0x" and at least `digits` upper-case hex digits.
std::string Hex(uint64_t value, int digits = 8);

// "1 byte", "2 bytes": the count and the noun that goes with it.
std::string Plural(uint64_t count, const char* one, const char* many);

}  // namespace tolvane::host

#endif
