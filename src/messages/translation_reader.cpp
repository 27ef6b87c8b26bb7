// SPDX-License-Identifier: MIT
#include "messages/translation_reader.h"

#include <cstring>
#include <memory>
#include <new>

// The amplification limits are declared for a library built with DTD support, as Debian's
// is (without it the module would not link).
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include "platform/codeset.h"

namespace tolvane {

namespace {

// Entity expansion allowed before expat's amplification check applies, and the ratio of
// expanded to direct bytes past which it stops the parse. Translation texts need no entity
// at all (one in a text is refused anyway); these bounds only keep an entity bomb elsewhere
// in a document, such as in an attribute default or in content, from running long.
constexpr unsigned long long kExpansionWithoutCheck = 1u << 20;
constexpr float kMaximumAmplification = 10.0f;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ASCII case-insensitive comparison of an encoding name.
bool SameName(const std::string& name, const char* other) {
    if (name.size() != std::strlen(other)) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char a = name[i], b = other[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

bool NamesUtf8(const std::string& name) { return SameName(name, "UTF-8") || SameName(name, "UTF8"); }

bool NamesUtf16(const std::string& name) {
    return SameName(name, "UTF-16") || SameName(name, "UTF16") || SameName(name, "UTF-16LE") ||
           SameName(name, "UTF-16BE");
}

// An encoding name as XML spells one: [A-Za-z] ([A-Za-z0-9._] | '-')*. Nothing else reaches
// iconv (no "//" suffixes, no empty name).
bool IsEncodingName(const std::string& name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (i == 0 ? !letter
                   : !(letter || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'))
            return false;
    }
    return true;
}

// A version number of XML 1: "1." and digits ("1.0", also "1.1" and "1.").
bool IsVersion1(const std::string& version) {
    if (version.size() < 2 || version[0] != '1' || version[1] != '.') return false;
    for (size_t i = 2; i < version.size(); ++i)
        if (version[i] < '0' || version[i] > '9') return false;
    return true;
}

// Reads the XML declaration at the start of `text` (ASCII-compatible bytes), if there is
// one: `encoding` is the name it declares, or empty. False when the declaration's version
// is not one of XML 1 or its encoding cannot be read; expat checks the rest of its syntax.
bool ReadDeclaration(const std::string& text, std::string& encoding) {
    encoding.clear();
    if (text.compare(0, 5, "<?xml") != 0 || text.size() < 6 || !IsBlank(text[5])) return true;
    size_t at = 5;
    for (;;) {
        while (at < text.size() && IsBlank(text[at])) ++at;
        if (at >= text.size() || text[at] == '?') return true;
        const size_t nameStart = at;
        while (at < text.size() && !IsBlank(text[at]) && text[at] != '=' && text[at] != '?') ++at;
        const std::string name = text.substr(nameStart, at - nameStart);
        while (at < text.size() && IsBlank(text[at])) ++at;
        if (at >= text.size() || text[at] != '=') return name.empty();
        ++at;
        while (at < text.size() && IsBlank(text[at])) ++at;
        if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return false;
        const size_t close = text.find(text[at], at + 1);
        if (close == std::string::npos) return false;
        const std::string value = text.substr(at + 1, close - at - 1);
        if (name == "version" && !IsVersion1(value)) return false;
        if (name == "encoding") {
            encoding = value;
            return IsEncodingName(encoding);
        }
        at = close + 1;
    }
}

// Converts from a declared encoding. Names are matched loosely, as XML readers commonly do:
// one that iconv does not know is tried again with only its letters and digits ("UTF_8",
// "G-B-K").
bool ConvertDeclared(const std::string& text, const std::string& name, std::string& utf8) {
    if (platform::ConvertToUtf8(text, name.c_str(), utf8)) return true;
    std::string loose;
    for (char c : name)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) loose += c;
    return loose != name && !loose.empty() && platform::ConvertToUtf8(text, loose.c_str(), utf8);
}

bool NamesUcs4(const std::string& name) {
    return SameName(name, "UCS-4") || SameName(name, "UCS4") || SameName(name, "ISO-10646-UCS-4");
}

// What a declaration may name in a document whose first bytes already fixed its encoding:
// the encoding itself, or UTF-8 and UTF-16, which other XML readers also take as no change
// there. Any other name contradicts the document.
bool ConfirmsUtf16Be(const std::string& name) {
    return NamesUtf8(name) || (NamesUtf16(name) && !SameName(name, "UTF-16LE"));
}
bool ConfirmsUtf16Le(const std::string& name) {
    return NamesUtf8(name) || (NamesUtf16(name) && !SameName(name, "UTF-16BE"));
}
bool ConfirmsUcs4(const std::string& name) {
    return NamesUtf8(name) || SameName(name, "UTF-16") || SameName(name, "UTF16") ||
           NamesUcs4(name);
}

// The document as UTF-8 without a byte-order mark, by the rules of XML's appendix on
// encoding detection: a byte-order mark, else the first characters "<?" in UTF-16 (or "<"
// in big-endian UCS-4, or "<?xm" in EBCDIC), else the declaration of an ASCII-compatible
// document, else UTF-8.
bool DecodeDocument(const std::string& document, std::string& utf8) {
    const auto starts = [&document](const char* bytes, size_t n) {
        return document.size() >= n && std::memcmp(document.data(), bytes, n) == 0;
    };
    struct Wide {
        const char* start;
        size_t startLength;
        size_t mark;  // bytes of the start that are a byte-order mark
        const char* codeset;
        bool (*confirms)(const std::string& declared);
    };
    static const Wide kWide[] = {
        {"\xFE\xFF", 2, 2, "UTF-16BE", ConfirmsUtf16Be},
        {"\xFF\xFE", 2, 2, "UTF-16LE", ConfirmsUtf16Le},
        {"\x00\x00\x00<", 4, 0, "UCS-4BE", ConfirmsUcs4},
        {"\x00<\x00?", 4, 0, "UTF-16BE", ConfirmsUtf16Be},
        {"<\x00?\x00", 4, 0, "UTF-16LE", ConfirmsUtf16Le},
    };
    std::string declared;
    for (const Wide& wide : kWide) {
        if (!starts(wide.start, wide.startLength)) continue;
        if (!platform::ConvertToUtf8(document.substr(wide.mark), wide.codeset, utf8)) return false;
        return ReadDeclaration(utf8, declared) && (declared.empty() || wide.confirms(declared));
    }
    if (starts("\x4C\x6F\xA7\x94", 4)) {
        // EBCDIC: the declaration, read in the letters all EBCDIC code pages share, names the
        // code page; without one (or naming UTF-8) it is code page 037.
        std::string head;
        if (!platform::ConvertToUtf8(document.substr(0, 256), "IBM037", head) ||
            !ReadDeclaration(head, declared))
            return false;
        if (declared.empty() || NamesUtf8(declared)) declared = "IBM037";
        return ConvertDeclared(document, declared, utf8);
    }
    utf8 = document.substr(starts("\xEF\xBB\xBF", 3) ? 3 : 0);
    if (!ReadDeclaration(utf8, declared)) return false;
    if (declared.empty() || NamesUtf8(declared)) return true;
    // 8-bit text labelled UTF-16 contradicts itself. After a UTF-8 byte-order mark, too, the
    // declaration decides.
    if (NamesUtf16(declared)) return false;
    std::string converted;
    if (!ConvertDeclared(utf8, declared, converted)) return false;
    utf8.swap(converted);
    return true;
}

bool ToUtf8Document(const std::string& document, std::string& utf8) {
    if (!DecodeDocument(document, utf8)) return false;
    // Expat takes a text that begins with a byte-order mark, or with "<" and a NUL byte, for
    // UTF-16 whatever encoding it is told. Neither is XML here: U+FEFF after the mark is text
    // before the root, and NUL is no character at all.
    return utf8.compare(0, 3, "\xEF\xBB\xBF") != 0 && utf8.find('\0') == std::string::npos;
}

// The raw text of attribute `name` in a start tag as the document spells it (the tag is
// well-formed: expat has parsed it). False when the tag has no such attribute.
bool RawAttribute(const char* tag, size_t length, const char* name, std::string& raw) {
    size_t at = 1;
    while (at < length && !IsBlank(tag[at]) && tag[at] != '/' && tag[at] != '>') ++at;
    const size_t nameLength = std::strlen(name);
    for (;;) {
        while (at < length && IsBlank(tag[at])) ++at;
        if (at >= length || tag[at] == '/' || tag[at] == '>') return false;
        const size_t nameStart = at;
        while (at < length && !IsBlank(tag[at]) && tag[at] != '=') ++at;
        const bool wanted =
            at - nameStart == nameLength && std::memcmp(tag + nameStart, name, nameLength) == 0;
        while (at < length && tag[at] != '"' && tag[at] != '\'') ++at;
        if (at >= length) return false;
        const char quote = tag[at++];
        const size_t valueStart = at;
        while (at < length && tag[at] != quote) ++at;
        if (wanted) {
            raw.assign(tag + valueStart, at - valueStart);
            return true;
        }
        ++at;
    }
}

// Whether raw attribute text refers to an entity other than the predefined ones (character
// references name no entity), declared or not: a text that needs one cannot be served as
// written, and one whose entity is unknown would lose a part of it.
bool RefersToEntity(const std::string& raw) {
    for (size_t at = raw.find('&'); at != std::string::npos; at = raw.find('&', at + 1)) {
        if (at + 1 < raw.size() && raw[at + 1] == '#') continue;
        const size_t end = raw.find(';', at);
        const std::string name = raw.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        if (name != "amp" && name != "lt" && name != "gt" && name != "quot" && name != "apos")
            return true;
    }
    return false;
}

struct Reading {
    XML_Parser parser;
    const std::string* input;
    TranslationTexts* texts;
    int depth;
    bool outOfMemory;  // kept from the handler, which must not throw through expat
};

// The value of specified attribute `name`, or null: attributes that only a DTD default
// supplies come after the specified ones and are not read.
const XML_Char* Specified(XML_Parser parser, const XML_Char** attributes, const char* name) {
    const int count = XML_GetSpecifiedAttributeCount(parser);
    for (int i = 0; i + 1 < count; i += 2)
        if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
    return nullptr;
}

// Takes the text of a `string` child of the root; false when the document is unusable.
bool ReadString(Reading& reading, const XML_Char** attributes) {
    // A string that an entity's replacement text brings is no child of the root as written:
    // there the event's text is the entity reference, not the start tag.
    const int tagLength = XML_GetCurrentByteCount(reading.parser);
    const XML_Index tagStart = XML_GetCurrentByteIndex(reading.parser);
    if (tagLength <= 0 || tagStart < 0 || (*reading.input)[static_cast<size_t>(tagStart)] != '<')
        return true;
    const char* id = Specified(reading.parser, attributes, "id");
    if (id == nullptr) return true;
    const char* tag = reading.input->data() + tagStart;
    std::string raw;
    for (const char* attribute : {"id", "value"})
        if (RawAttribute(tag, static_cast<size_t>(tagLength), attribute, raw) && RefersToEntity(raw))
            return false;
    const char* value = Specified(reading.parser, attributes, "value");
    uint32_t messageId;
    if (ParseMessageId(id, messageId))
        reading.texts->emplace(messageId, value != nullptr ? value : "");  // the first one stays
    return true;
}

void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
    Reading& reading = *static_cast<Reading*>(data);
    const int depth = reading.depth++;
    bool usable = true;
    if (depth == 0) {
        usable = std::strcmp(name, "resource") == 0;
    } else if (depth == 1 && std::strcmp(name, "string") == 0) {
        try {
            usable = ReadString(reading, attributes);
        } catch (const std::bad_alloc&) {
            reading.outOfMemory = true;
            usable = false;
        }
    }
    if (!usable) XML_StopParser(reading.parser, XML_FALSE);
}

void XMLCALL EndElement(void* data, const XML_Char*) { --static_cast<Reading*>(data)->depth; }

struct ParserDeleter {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

bool ParseMessageId(const std::string& text, uint32_t& id) {
    if (text.empty() || text.size() > 10 || (text[0] == '0' && text.size() > 1)) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return false;
    id = static_cast<uint32_t>(value);
    return true;
}

bool ReadTranslation(const std::string& document, TranslationTexts& texts) {
    std::string utf8;
    if (!ToUtf8Document(document, utf8)) return false;
    // UTF-8 whatever the declaration says: the text was converted above. Parameter entities
    // of the internal subset are expanded; without a handler for them, external entities
    // and the external DTD subset are never read.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
    if (!parser) return false;
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_ALWAYS);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), kExpansionWithoutCheck);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), kMaximumAmplification);
    Reading reading{parser.get(), &utf8, &texts, 0, false};
    XML_SetUserData(parser.get(), &reading);
    XML_SetElementHandler(parser.get(), StartElement, EndElement);
    if (utf8.size() > static_cast<size_t>(INT32_MAX)) return false;
    const bool parsed =
        XML_Parse(parser.get(), utf8.data(), static_cast<int>(utf8.size()), XML_TRUE) ==
        XML_STATUS_OK;
    if (reading.outOfMemory) throw std::bad_alloc();
    return parsed;
}

}  // namespace tolvane
