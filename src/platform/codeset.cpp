// SPDX-License-Identifier: MIT
#include "platform/codeset.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

#include <utility>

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

// Cuts a UTF-8 text to at most `limit` bytes, before the character that crosses the limit.
std::string CutUtf8(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t cut = limit;
    // A character has at most three continuation bytes (10xxxxxx) after its first byte.
    for (int k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++k)
        --cut;
    text.resize(cut);
    return text;
}

// Converts `utf8` with `cd` into `out`, at most `room` bytes of it. When the whole text needs
// more, iconv stops before the first character that does not fit (it writes no part of a
// character), so `out` ends on a whole character. False when the text cannot be converted,
// or, in a codeset with shift states, when the closing shift sequence finds no room.
bool Convert(iconv_t cd, const std::string& utf8, size_t room, std::string& out) {
    // No codeset takes more than 4 bytes for a character that UTF-8 writes in 1 or more;
    // the extra room covers a final shift sequence.
    const size_t whole = utf8.size() * 4 + 16;
    const bool cutting = room < whole;
    out.assign(std::min(room, whole), '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* outPtr = &out[0];
    size_t outLeft = out.size();
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) &&
        !(cutting && errno == E2BIG))
        return false;
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
    out.resize(out.size() - outLeft);
    return true;
}

}  // namespace

const char* ProcessCodesetName() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr ? codeset : "";
}

std::string ToProcessCodeset(std::string utf8, size_t limit) {
    // ASCII is cut anywhere alike.
    if (IsAscii(utf8)) return CutUtf8(std::move(utf8), limit);
    const char* codeset = ProcessCodesetName();
    if (DeliversUtf8(codeset)) return CutUtf8(std::move(utf8), limit);

    iconv_t cd = iconv_open(codeset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return CutUtf8(std::move(utf8), limit);
    // Whether the text is delivered converted is decided by the whole text, as if uncut.
    std::string out;
    bool ok = Convert(cd, utf8, static_cast<size_t>(-1), out);
    if (ok && out.size() > limit) {
        // Less room until the closing shift sequence fits as well (stateless codesets
        // fit at once).
        for (size_t room = limit;; --room) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
            if (Convert(cd, utf8, room, out) || room == 0) break;
        }
    }
    iconv_close(cd);
    if (!ok) return CutUtf8(std::move(utf8), limit);
    return out;
}

bool ConvertToUtf8(const std::string& text, const char* codeset, std::string& utf8) {
    iconv_t cd = iconv_open("UTF-8", codeset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Room for the common case; grown when a codeset's characters take more in UTF-8.
    utf8.assign(text.size() + text.size() / 2 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    size_t done = 0;
    bool ok = true;
    for (;;) {
        char* out = &utf8[done];
        size_t outLeft = utf8.size() - done;
        const size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        done = utf8.size() - outLeft;
        if (result != static_cast<size_t>(-1)) break;  // the whole text converted
        if (error != E2BIG) {
            ok = false;  // an invalid or incomplete sequence
            break;
        }
        utf8.resize(utf8.size() * 2);
    }
    iconv_close(cd);
    utf8.resize(ok ? done : 0);
    return ok;
}

}  // namespace platform
}  // namespace tolvane
