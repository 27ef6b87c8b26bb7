// Delivery of texts in the process's multibyte codeset (that of the current LC_CTYPE locale,
// which the host sets). Texts are kept as UTF-8 inside the module.
#ifndef TOLVANE_PLATFORM_CODESET_H
#define TOLVANE_PLATFORM_CODESET_H

#include <string>

namespace tolvane {
namespace platform {

// Converts a UTF-8 text to the process's codeset. Under a plain ASCII codeset (the C and
// POSIX locales) the text stays UTF-8, and so does a text that cannot be converted: a
// message is never lost. ASCII-only texts are returned without any conversion work.
std::string ToProcessCodeset(const std::string& utf8);

}  // namespace platform
}  // namespace tolvane

#endif
