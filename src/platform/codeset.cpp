#include "platform/codeset.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

namespace tolvane {
namespace platform {

namespace {

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Codesets in which a UTF-8 text is delivered as it is.
bool DeliversUtf8(const char* codeset) {
    return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
           std::strcmp(codeset, "ASCII") == 0 || std::strcmp(codeset, "US-ASCII") == 0 ||
           codeset[0] == '\0';
}

}  // namespace

std::string ToProcessCodeset(const std::string& utf8) {
    if (IsAscii(utf8)) return utf8;
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || DeliversUtf8(codeset)) return utf8;

    iconv_t cd = iconv_open(codeset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
    // No codeset takes more than 4 bytes for a character that UTF-8 writes in 1 or more;
    // the extra room covers a final shift sequence.
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* outPtr = &out[0];
    size_t outLeft = out.size();
    bool ok = iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
              iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) return utf8;
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace platform
}  // namespace tolvane
