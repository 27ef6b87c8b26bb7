// SPDX-License-Identifier: MIT
#include "base/printable_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace tolvane::host {

namespace {

// Rewrites texts so that control characters and undecodable bytes show as \xHH, and also converts
// locale text to UTF-8 and formats counts and hex numbers. The Printable functions share Filter
// and differ in how much of the text they hand it and whether \n stays. Filter and LocaleToUtf8
// both ask PlainAsciiCodeset on each call, so results follow the LC_CTYPE locale current at that
// moment.
void AppendEscape(std::string* out, unsigned char byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    *out += "\\x";
    *out += kDigits[byte >> 4];
    *out += kDigits[byte & 15];
}

// Filters text[0, size); `keepNewlines` lets \n through.
std::string Filter(const char* text, std::size_t size, bool keepNewlines) {
    std::string out;
    out.reserve(size);
    const bool ascii = PlainAsciiCodeset();
    std::mbstate_t state{};
    for (std::size_t at = 0; at < size;) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            // A tab becomes \x09, and so does \n become \x0A unless newlines are kept.
            if ((byte < 0x20 && !(keepNewlines && byte == '\n')) || byte == 0x7F)
                AppendEscape(&out, byte);
            else
                out += static_cast<char>(byte);
            ++at;
            continue;
        }
        if (!ascii) {
            wchar_t wide = 0;
            const std::size_t length = std::mbrtowc(&wide, text + at, size - at, &state);
            // Both error values are huge as a size_t, so the comparison with the bytes left rules
            // them out, a character cut off by the end of the text included.
            if (length != 0 && length <= size - at) {  // (size_t)-1 and -2 are invalid
                // In UTF-8, U+009B is the bytes C2 9B and comes out as \xC2\x9B: each byte of the
                // character is escaped.
                const bool c1 = wide >= 0x80 && wide <= 0x9F;
                for (std::size_t i = 0; i < length; ++i) {
                    if (c1)
                        AppendEscape(&out, static_cast<unsigned char>(text[at + i]));
                    else
                        out += text[at + i];
                }
                at += length;
                continue;
            }
            // A failed decode leaves the state unusable. Starting afresh and stepping over one
            // byte only lets a valid character right after the bad byte still be found.
            state = std::mbstate_t{};
        }
        AppendEscape(&out, byte);
        ++at;
    }
    return out;
}

}  // namespace

bool PlainAsciiCodeset() {
    // A multibyte codeset is settled here; single-byte ones such as ISO-8859-1 are told from ASCII
    // by name below.
    if (MB_CUR_MAX != 1) return false;
    const char* codeset = nl_langinfo(CODESET);
    return codeset == nullptr || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
           std::strcmp(codeset, "ASCII") == 0 || std::strcmp(codeset, "US-ASCII") == 0;
}

std::string PrintableText(const std::string& text) {
    return Filter(text.data(), text.size(), false);
}

std::string PrintableLines(const std::string& text) {
    return Filter(text.data(), text.size(), true);
}

std::string PrintableLine(const char* text) {
    return Filter(text, std::strcspn(text, "\r\n"), false);
}

std::string LocaleToUtf8(const std::string& text) {
    if (PlainAsciiCodeset()) return text;  // the module wrote UTF-8
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0) return text;
    iconv_t convert = iconv_open("UTF-8", codeset);
    if (convert == reinterpret_cast<iconv_t>(-1)) return text;
    // Four bytes, the longest UTF-8 form of a character, for each input byte; the extra 4 keep the
    // buffer from being empty.
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* to = &out[0];
    std::size_t outLeft = out.size();
    const std::size_t done = iconv(convert, &in, &inLeft, &to, &outLeft);
    iconv_close(convert);
    if (done == static_cast<std::size_t>(-1)) return text;
    // iconv lowers outLeft by what it wrote, so this cuts the unused tail: a 3-byte text gets 16
    // bytes, and with 12 left over 4 remain.
    out.resize(out.size() - outLeft);
    return out;
}

std::string Plural(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Hex(uint64_t value, int digits) {
    char text[24];
    // The star takes `digits` as the least width, padded with zeros: Hex(255, 8) gives 0x000000FF.
    // A full 64-bit value needs 19 bytes with its terminator.
    std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

}  // namespace tolvane::host
