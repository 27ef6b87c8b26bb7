// SPDX-License-Identifier: MIT
// The translation-file loader on arbitrary file contents, then lookups of ids 0 to 20, both
// straight from the source and through the text lookup the status reporter uses, under the
// C locale and under a GBK locale (where the texts go through iconv).
//
// Input: the whole file. It is a memory file reused from input to input, reached by its
// /proc path.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "checking_host.h"
#include "memory_file.h"
#include "messages/catalogue.h"
#include "messages/message_source.h"
#include "messages/xml_message_source.h"

using tolvane::fuzzing::MemoryFile;
using tolvane::fuzzing::Violation;

namespace {

bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// Whether `text` is a sequence of whole characters of the current locale's codeset.
bool IsWholeInLocale(const std::string& text) {
    std::mbstate_t state{};
    for (size_t i = 0; i < text.size();) {
        const size_t length = std::mbrlen(text.data() + i, text.size() - i, &state);
        if (length == 0 || length > text.size() - i) return false;  // a NUL, an error, a part
        i += length;
    }
    return true;
}

void Lookups(bool utf8Locale) {
    for (uint32_t id = 0; id <= 20; ++id) {
        // Exactly the reporter's buffer: any write past it is caught.
        std::unique_ptr<char[]> buffer(new char[260]);
        std::memset(buffer.get(), 'x', 260);
        const int32_t written = tolvane::LoadMessageText(id, buffer.get(), 260);
        TOLVANE_CHECK(written >= 0 && written <= 260, "LoadMessageText gave %d", written);
        if (written == 0) {
            TOLVANE_CHECK(buffer[0] == '\0', "no text, but the buffer is not empty");
            continue;
        }
        const size_t length = strnlen(buffer.get(), 260);
        TOLVANE_CHECK(length < 260, "text not terminated inside the buffer");
        TOLVANE_CHECK(static_cast<size_t>(written) == length + 1, "%d written for %zu characters",
                      written, length);
        // Also a text cut to the buffer ends on a whole character of the codeset it is
        // delivered in: UTF-8, or the locale's (a text it cannot hold stays UTF-8).
        const std::string text(buffer.get(), length);
        if (utf8Locale)
            TOLVANE_CHECK(IsUtf8(text), "text of id %u is not UTF-8", id);
        else
            TOLVANE_CHECK(IsWholeInLocale(text) || IsUtf8(text),
                          "text of id %u ends inside a character", id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryFile file;
    static const bool gbk = std::setlocale(LC_CTYPE, "zh_CN.GBK") != nullptr;
    std::setlocale(LC_CTYPE, "C");
    file.Fill(data, size);

    auto* source = new tolvane::CXmlMessageSource(file.path);
    TOLVANE_CHECK(source->valid == 0 || source->valid == 1, "valid is %d", source->valid);
    // Straight from the source: what it lacks comes from the catalogue, under the C locale
    // byte for byte.
    for (uint32_t id = 0; id <= 20; ++id) {
        std::string text;
        const int32_t found = source->LoadText(text, id);
        TOLVANE_CHECK(found == 0 || found == 1, "LoadText gave %d", found);
        const char* catalogue = tolvane::CatalogueText(id);
        if (source->valid == 0) {
            TOLVANE_CHECK(found == (catalogue != nullptr && *catalogue != '\0'),
                          "an unusable file changed the answer for id %u", id);
            if (found) TOLVANE_CHECK(text == catalogue, "an unusable file changed text %u", id);
        }
        if (found) TOLVANE_CHECK(IsUtf8(text), "text of id %u is not UTF-8", id);
    }

    // Installed as the source in force (an unusable one is refused and destroyed).
    const int32_t valid = source->valid;
    const bool installed = tolvane::SetMessageSource(source) == 1;
    TOLVANE_CHECK(installed == (valid == 1), "a source with valid %d %s installed", valid,
                  installed ? "was" : "was not");
    Lookups(true);
    if (gbk) {
        std::setlocale(LC_CTYPE, "zh_CN.GBK");
        Lookups(false);
        std::setlocale(LC_CTYPE, "C");
    }
    // Back to the catalogue for the next input.
    tolvane::SetMessageSource(new tolvane::CMessageSource());
    return 0;
}
