// SPDX-License-Identifier: MIT
// Delivery of texts in the process's multibyte codeset (that of the current LC_CTYPE locale,
// which the host sets), and conversion of documents to UTF-8. Texts are kept as UTF-8 inside
// the module.
#ifndef TOLVANE_PLATFORM_CODESET_H
#define TOLVANE_PLATFORM_CODESET_H

#include <cstddef>
#include <string>

namespace tolvane {
namespace platform {

// The name of the process's codeset, as nl_langinfo(CODESET) gives it; "" when it gives
// none. Valid until the locale changes.
const char* ProcessCodesetName();

// Converts a UTF-8 text to the process's codeset. Under a plain ASCII codeset (the C and
// POSIX locales) the text stays UTF-8, and so does a text that cannot be converted as a
// whole: a message is never lost. ASCII-only texts are returned without any conversion work.
//
// The result has at most `limit` bytes: a longer delivery is cut after the last whole
// character, in the codeset delivered, that fits.
std::string ToProcessCodeset(std::string utf8, size_t limit = static_cast<size_t>(-1));

// Converts `text` from `codeset` (a name iconv knows) to UTF-8 into `utf8`. False when iconv
// knows no such codeset or `text` is not a whole valid text in it.
bool ConvertToUtf8(const std::string& text, const char* codeset, std::string& utf8);

}  // namespace platform
}  // namespace tolvane

#endif
