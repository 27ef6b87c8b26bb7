// SPDX-License-Identifier: MIT
// The module's translation reader (expat) against the libxml2 reader it replaced: for every
// document, the same verdict and, for a usable one, the same texts by id. The documents: the
// translation fixtures, the xml fuzz seeds and past findings, any corpus folder named in
// TOLVANE_XML_CORPUS (colon-separated), a table of edge cases below, and damaged variants of
// all the files made from a fixed seed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/xmlerror.h>

#include "language/libxml2_translation_reader.h"
#include "messages/translation_reader.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// True when TOLVANE_TEST_LIGHT is set to something that does not begin with 0. Just the first
// character is looked at: unset, empty, "0" and "01" give false, while "1" and "no" give true.
// DamagedDocuments makes fewer variants when this holds.
bool Light() {
    const char* light = std::getenv("TOLVANE_TEST_LIGHT");
    return light != nullptr && *light != '\0' && *light != '0';
}

// Binary mode matters: the encodings and line ends in the files are part of what is compared, so
// no CR LF may be translated on the way in. An empty file comes back as an empty string, which is
// itself a document to compare.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One input for both readers. A null `difference` says that the outcomes must be equal, and
// `newOutcome` then stays empty and unread. With a reason given, `newOutcome` must be filled in as
// well, because EdgeCases compares the new reader with it.
struct Document {
    // The defaults let a table row be written as {name, bytes} or as {name, bytes, reason,
    // outcome}. The constructor is not explicit, so that such rows convert inside the returned
    // list and in push_back.
    Document(std::string name_, std::string bytes_, const char* difference_ = nullptr,
             std::string newOutcome_ = std::string())
        : name(std::move(name_)), bytes(std::move(bytes_)), difference(difference_),
          newOutcome(std::move(newOutcome_)) {}

    std::string name;
    // Raw bytes in whatever encoding the document uses, zero bytes included. They go to the
    // readers as a std::string with its length, not as a C string.
    std::string bytes;
    // Where the readers are meant to differ: why, and the new reader's outcome (by hand).
    const char* difference;
    // Written exactly as Outcome() formats it: "unusable", or "valid" followed by a line for each
    // text, such as "valid\n12=kept".
    std::string newOutcome;
};

// The regular files of `folder` (none when it does not exist), in name order.
std::vector<Document> FilesIn(const fs::path& folder) {
    std::vector<Document> documents;
    // With an error_code the iterator does not throw for a folder it cannot open; it becomes the
    // end iterator and the loop runs zero times. Callers that need documents must therefore check
    // for an empty result themselves.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file()) documents.push_back({entry.path().string(), ReadBytes(entry.path())});
    // The order in which a directory is listed is unspecified. DamagedDocuments draws the damage
    // for its documents from one random sequence, so a different order of files would give
    // different variants from one machine to the next.
    std::sort(documents.begin(), documents.end(),
              [](const Document& a, const Document& b) { return a.name < b.name; });
    return documents;
}

// "valid" or "unusable", and the texts in id order, as one comparable text.
std::string Outcome(bool usable, const TranslationTexts& texts) {
    // Texts are dropped from the outcome of a refused document. The libxml2 reader stores texts
    // while it walks the tree and may refuse at a later string, so what is left in the map then
    // depends on how far a reader got and is not part of the verdict.
    if (!usable) return "unusable";
    // Copying into a std::map puts the ids in ascending order, so equal contents give equal
    // strings however TranslationTexts iterates.
    std::map<uint32_t, std::string> sorted(texts.begin(), texts.end());
    std::string out = "valid";
    // Texts 14="b" and 12="a" give "valid\n12=a\n14=b". A usable document without texts gives
    // plain "valid", which still differs from "unusable".
    for (const auto& text : sorted) out += "\n" + std::to_string(text.first) + "=" + text.second;
    return out;
}

// The map must be new for each call: the libxml2 reader adds with emplace, which keeps an entry
// already there, so a reused map would show texts of the document before. `firstError` is passed
// straight through, and null means that the caller does not need the code.
std::string OldOutcome(const std::string& bytes, int* firstError = nullptr) {
    TranslationTexts texts;
    const bool usable = testing::ReadTranslationWithLibxml2(bytes, texts, firstError);
    return Outcome(usable, texts);
}

// The counterpart of OldOutcome for the module's reader, with a new map for the same reason. Both
// end in Outcome(), so comparing two strings compares the verdict and the texts at once.
std::string NewOutcome(const std::string& bytes) {
    TranslationTexts texts;
    const bool usable = ReadTranslation(bytes, texts);
    return Outcome(usable, texts);
}

// The bytes with everything but printable ASCII as \xHH, for a failure message.
std::string Shown(const std::string& bytes) {
    std::string out;
    // The bytes are taken as unsigned: where char is signed, 0xE9 would otherwise reach snprintf
    // as a negative int and print as FFFFFFE9, cut off by the eight-byte buffer.
    for (unsigned char c : bytes) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        // The backslash is escaped too, as \x5C, so that a \x41 in a message can only stand for
        // the byte 0x41 and not for those four characters in the document. Line breaks become \x0A
        // and \x0D, which keeps a document on one line.
        out += c >= 0x20 && c < 0x7F && c != '\\' ? std::string(1, static_cast<char>(c)) : hex;
    }
    return out;
}

// A mismatch is recorded without stopping, so one run reports all the documents that differ. The
// bytes are cut to 2000 before they are escaped, which bounds the message at 8000 characters of
// document, as one byte can take four.
void ExpectSameOutcome(const Document& document) {
    EXPECT_EQ(NewOutcome(document.bytes), OldOutcome(document.bytes))
        << document.name << ": " << Shown(document.bytes.substr(0, 2000));
}

// How the readers compare on a document that no one wrote by hand (damaged, or grown by the
// fuzzer). Where both take it, the texts agree; where only the new reader takes it,
// libxml2's refusal is one of the DTD declarations that name nothing read (a system
// identifier's URI syntax, an undeclared parameter entity). Refusals of the new reader alone
// (documents that are not well-formed, texts with an unknown entity) are deliberate.
enum class Agreement { kBothTake, kBothRefuse, kOnlyOldTakes, kOnlyNewTakes };

// Runs both readers and sorts the document into one of the four agreements. What must not happen
// is recorded as a test failure here; the returned value just lets the caller count and print.
Agreement CompareReaders(const std::string& name, const std::string& bytes) {
    // Receives the first code that libxml2 reported, or 0 when it reported nothing. The reader can
    // refuse without any code: a well-formed document whose root is not `resource` is refused with
    // 0.
    int oldError = 0;
    const std::string before = OldOutcome(bytes, &oldError);
    const std::string now = NewOutcome(bytes);
    if (before != "unusable" && now != "unusable") {
        EXPECT_EQ(now, before) << name << ": " << Shown(bytes.substr(0, 2000));
        return Agreement::kBothTake;
    }
    if (before == "unusable" && now != "unusable") {
        // The refusal has to be explained by one of these codes. A document that libxml2 refused
        // for its root's name leaves 0 here, so the new reader taking it would fail the test.
        EXPECT_TRUE(oldError == XML_ERR_INVALID_URI || oldError == XML_ERR_URI_FRAGMENT ||
                    oldError == XML_ERR_UNDECLARED_ENTITY)
            << name << ": refused by libxml2 (error " << oldError << "), taken now: "
            << Shown(bytes.substr(0, 2000));
        return Agreement::kOnlyNewTakes;
    }
    // The new reader was the one to refuse, or both did. Neither is a failure here, unlike in
    // ExpectSameOutcome, where a refusal by one reader alone fails.
    return before != "unusable" ? Agreement::kOnlyOldTakes : Agreement::kBothRefuse;
}

// ASCII text in little-endian UTF-16 after a byte-order mark.
std::string Utf16Le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    // '<' becomes 3C 00. The zero is added as a char, because a "\0" literal would be read as an
    // empty C string and add nothing. Widening with a zero byte is right just for ASCII, so GBK or
    // UTF-8 bytes must not be passed in.
    for (char c : ascii) out += std::string(1, c) + '\0';
    return out;
}

// ASCII text in big-endian UCS-4.
std::string Wide32(const std::string& ascii) {
    std::string out;
    // '<' becomes 00 00 00 3C. No byte-order mark is written, so a reader has to recognise the
    // encoding from these first bytes or from the declaration.
    for (char c : ascii) out += std::string(3, '\0') + c;
    return out;
}

// ASCII text in EBCDIC code page 037 (what the documents here use of it).
std::string Ebcdic(const std::string& ascii) {
    // The two tables correspond position by position, so a character added to one needs its byte
    // at the same place in the other.
    const std::string from = " <>?!=\"'/.-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string to =
        "\x40\x4C\x6E\x6F\x5A\x7E\x7F\x7D\x61\x4B\x60\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9"
        "\x81\x82\x83\x84\x85\x86\x87\x88\x89\x91\x92\x93\x94\x95\x96\x97\x98\x99\xA2\xA3"
        "\xA4\xA5\xA6\xA7\xA8\xA9\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xD1\xD2\xD3\xD4\xD5"
        "\xD6\xD7\xD8\xD9\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9";
    std::string out;
    // Each character of the document must occur in `from`: for a missing one find() gives npos,
    // which is no valid index into `to`. The line break is missing, for instance, so kDeclaration,
    // which ends in one, cannot be passed through here; the EBCDIC rows write their declarations
    // out instead.
    for (char c : ascii) out += to[from.find(c)];
    return out;
}

// A std::string and not a literal, so that rows can join it to other pieces with +. It also stands
// alone as the document without a root.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Documents that probe where two XML readers could part: encodings and their labels,
// entities of every kind and place, DTD defaults, namespaces, where a string stands.
std::vector<Document> EdgeCases() {
    // The plain document behind most encoding rows. It is pure ASCII, as Utf16Le, Wide32 and
    // Ebcdic require, and a reader that takes it gives "valid\n12=text" in whichever encoding it
    // was wrapped.
    const std::string body = "<resource><string id=\"12\" value=\"text\"/></resource>";
    // The value's bytes are valid GBK but not valid UTF-8: D5 opens a two-byte sequence there and
    // FD cannot continue it. A reader that took the text for UTF-8 in spite of the label would
    // therefore refuse the document instead of returning other text.
    const std::string gbkBody =
        "<resource><string id=\"12\" value=\"\xD5\xFD\xD4\xDA\"/></resource>";  // 正在
    const std::string utf16le = Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body);
    // Cuts off the two bytes of the mark, leaving a document that begins 3C 00 and has to be
    // recognised by that pattern.
    const std::string utf16leNoMark = utf16le.substr(2);
    std::string utf16be = "\xFE\xFF";
    // Swaps the bytes of each pair, so that 3C 00 becomes 00 3C. It starts at 2 to pass over the
    // little-endian mark, since the big-endian one is already in place; swapping that as well
    // would put a second mark into the document.
    for (size_t i = 2; i + 1 < utf16le.size(); i += 2) {
        utf16be += utf16le[i + 1];
        utf16be += utf16le[i];
    }
    const std::string utf16labelledLatin1 =
        Utf16Le("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body);
    // Ten levels of tenfold expansion: 3 * 10^9 bytes in full.
    std::string laughs = "<!ENTITY lol0 \"lol\">";
    // The innermost parameter entity holds a comment, because its reference is meant to stand
    // between declarations, where a comment is allowed and bare text such as lol is not.
    std::string parameterLaughs = "<!ENTITY % p0 \"<!-- lol -->\">";
    // Each level refers ten times to the one below: lol0 is 3 bytes, lol1 stands for 30, lol2 for
    // 300, and lol9 for the full size. The document itself stays small, as a level adds ten
    // references of six characters, 60 bytes, and its declaration.
    for (int level = 1; level <= 9; ++level) {
        std::string value, parameterValue;
        for (int k = 0; k < 10; ++k) {
            value += "&lol" + std::to_string(level - 1) + ";";
            parameterValue += "%p" + std::to_string(level - 1) + ";";
        }
        laughs += "<!ENTITY lol" + std::to_string(level) + " \"" + value + "\">";
        parameterLaughs += "<!ENTITY % p" + std::to_string(level) + " \"" + parameterValue + "\">";
    }
    // The other way to blow up, without nesting: one entity of 100,000 bytes, referred to 100,000
    // times, stands for 10^10 bytes. The document is about 400,000 bytes long, which puts it over
    // the size limit in DamagedDocuments, so it is compared intact but not damaged.
    std::string quadratic = "<!DOCTYPE resource [<!ENTITY a \"" + std::string(100000, 'a') +
                            "\">]><resource>";
    for (int k = 0; k < 100000; ++k) quadratic += "&a;";
    quadratic += "<string id=\"12\" value=\"kept\"/></resource>";
    // Entities shared by the rows below: `e` is plain text, `x` names a file outside the document,
    // and `lt2` needs two steps. The &#38; in its declaration is replaced when it is declared,
    // leaving &#60;, which yields a less-than sign where the entity is used.
    const std::string dtd = "<!DOCTYPE resource [<!ENTITY e \"entity text\">"
                            "<!ENTITY lt2 \"&#38;#60;\"><!ENTITY x SYSTEM \"/nonexistent\">]>";
    // A row of two fields demands the same outcome from both readers; a row of four records a
    // deliberate difference and fails if there is none. The rows are also damaged by
    // DamagedDocuments in this order, so a row put in the middle changes the random variants of
    // those after it.
    return {
        // Encodings.
        {"no declaration", body},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + kDeclaration + body},
        {"UTF-8 byte-order mark, no declaration", "\xEF\xBB\xBF" + body},
        {"UTF-8 byte-order mark labelled GBK",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"GBK\"?>" + gbkBody},
        {"UTF-8 byte-order mark labelled ISO-8859-1",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body},
        {"UTF-16LE with mark", utf16le},
        {"UTF-16LE without mark", utf16leNoMark},
        {"UTF-16BE with mark", utf16be},
        {"UTF-16 labelled ISO-8859-1", utf16labelledLatin1},
        {"8-bit labelled UTF-16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body},
        {"lower-case name", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + body},
        {"UTF8 without hyphen", "<?xml version=\"1.0\" encoding=\"UTF8\"?>" + body},
        {"GBK", "<?xml version=\"1.0\" encoding=\"GBK\"?>" + gbkBody},
        {"gb2312 in lower case", "<?xml version=\"1.0\" encoding=\"gb2312\"?>" + gbkBody},
        {"GB18030 four-byte character",
         "<?xml version=\"1.0\" encoding=\"GB18030\"?><resource><string id=\"12\" "
         "value=\"\x94\x39\xFC\x36\"/></resource>"},
        {"ISO-8859-1 high byte",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><resource><string id=\"12\" "
         "value=\"caf\xE9\"/></resource>"},
        {"latin1 alias",
         "<?xml version='1.0' encoding='latin1'?><resource><string id=\"12\" "
         "value=\"caf\xE9\"/></resource>"},
        {"US-ASCII with a high byte",
         "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><resource><string id=\"12\" "
         "value=\"caf\xE9\"/></resource>"},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"NO-SUCH-CODESET\"?>" + body},
        {"iconv suffix in the name",
         "<?xml version=\"1.0\" encoding=\"GBK//IGNORE\"?>" + gbkBody},
        {"GBK truncated inside a character",
         "<?xml version=\"1.0\" encoding=\"GBK\"?><resource><string id=\"12\" value=\"\xD5"},
        {"declaration with standalone",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>" + body},
        {"version 1.1", "<?xml version=\"1.1\"?>" + body},
        {"declaration without version", "<?xml encoding=\"UTF-8\"?>" + body},
        {"declaration not first", "\n<?xml version=\"1.0\"?>" + body},
        {"invalid UTF-8", "<resource><string id=\"12\" value=\"\xC3\x28\"/></resource>"},
        {"UTF-8 surrogate", "<resource><string id=\"12\" value=\"\xED\xA0\x80\"/></resource>"},
        {"U+FFFE", "<resource><string id=\"12\" value=\"\xEF\xBF\xBE\"/></resource>"},
        {"control character", "<resource><string id=\"12\" value=\"a\x01\"/></resource>"},
        // Entities.
        {"internal entity in a value", kDeclaration + dtd +
             "<resource><string id=\"12\" value=\"&e;\"/></resource>"},
        {"internal entity in an id", kDeclaration + dtd +
             "<resource><string id=\"&e;\" value=\"x\"/></resource>"},
        {"internal entity in content", kDeclaration + dtd +
             "<resource><string id=\"12\" value=\"kept\">&e;</string></resource>"},
        {"internal entity in another attribute", kDeclaration + dtd +
             "<resource><string id=\"12\" value=\"kept\" note=\"&e;\"/></resource>"},
        {"internal entity in a string without id", kDeclaration + dtd +
             "<resource><string value=\"&e;\"/><string id=\"12\" value=\"kept\"/></resource>"},
        {"internal entity in a nested string", kDeclaration + dtd +
             "<resource><menu><string id=\"12\" value=\"&e;\"/></menu></resource>"},
        {"entity holding a string element",
         kDeclaration + "<!DOCTYPE resource [<!ENTITY s \"<string id='12' value='inside'/>\">]>"
                        "<resource>&s;<string id=\"14\" value=\"outside\"/></resource>"},
        {"entity holding a less-than in an attribute", kDeclaration + dtd +
             "<resource><string id=\"12\" value=\"x\" note=\"&lt2;\"/></resource>"},
        {"undeclared entity", "<resource><string id=\"12\" value=\"&nope;\"/></resource>"},
        {"undeclared entity in content", "<resource>&nope;</resource>"},
        {"undeclared entity with an external subset",
         "<!DOCTYPE resource SYSTEM \"/nonexistent\"><resource><string id=\"12\" "
         "value=\"a&nope;b\"/></resource>",
         "libxml2 left the unknown entity out of the text; a text that needs an entity is "
         "refused",
         "unusable"},
        {"undeclared entity in content with an external subset",
         "<!DOCTYPE resource SYSTEM \"/nonexistent\"><resource>&nope;<string id=\"12\" "
         "value=\"kept\"/></resource>"},
        {"external entity in a value", kDeclaration + dtd +
             "<resource><string id=\"12\" value=\"&x;\"/></resource>"},
        {"external entity in content", kDeclaration + dtd +
             "<resource>&x;<string id=\"12\" value=\"kept\"/></resource>"},
        {"predefined and character references",
         "<resource><string id=\"1&#50;\" value=\"&amp;&lt;&gt;&quot;&apos;&#x4E2D;&#20013;\"/>"
         "</resource>"},
        {"redeclared predefined entity",
         "<!DOCTYPE resource [<!ENTITY amp \"&#38;#38;\">]><resource><string id=\"12\" "
         "value=\"&amp;\"/></resource>"},
        {"parameter entity in the internal subset",
         "<!DOCTYPE resource [<!ENTITY % p \"<!ENTITY e 'via p'>\"> %p;]><resource><string "
         "id=\"12\" value=\"kept\"/></resource>"},
        {"entity declared after an unread parameter entity",
         "<!DOCTYPE resource [<!ENTITY % p SYSTEM \"/nonexistent\"> %p; <!ENTITY e \"x\">]>"
         "<resource><string id=\"12\" value=\"&e;\"/></resource>"},
        {"entity declared after an unread parameter entity, used in content",
         "<!DOCTYPE resource [<!ENTITY % p SYSTEM \"/nonexistent\"> %p; <!ENTITY e \"x\">]>"
         "<resource>&e;<string id=\"12\" value=\"kept\"/></resource>"},
        {"undeclared entity, standalone, with an external subset",
         "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE resource SYSTEM \"/nonexistent\">"
         "<resource><string id=\"12\" value=\"a&nope;b\"/></resource>"},
        {"external parameter entity",
         "<!DOCTYPE resource [<!ENTITY % p SYSTEM \"/nonexistent\"> %p;]><resource><string "
         "id=\"12\" value=\"kept\"/></resource>"},
        {"recursive entity",
         "<!DOCTYPE resource [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><resource><string "
         "id=\"12\" value=\"kept\"/></resource>"},
        {"recursive entity used in content",
         "<!DOCTYPE resource [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><resource>&a;</resource>"},
        // Entity bombs, wherever they go off; one that is never used is harmless.
        {"billion laughs in content",
         "<!DOCTYPE resource [" + laughs + "]><resource>&lol9;<string id=\"12\" "
         "value=\"kept\"/></resource>"},
        {"billion laughs in another attribute",
         "<!DOCTYPE resource [" + laughs + "]><resource><string id=\"12\" value=\"kept\" "
         "note=\"&lol9;\"/></resource>"},
        {"billion laughs in the default of another attribute",
         "<!DOCTYPE resource [" + laughs + "<!ATTLIST string note CDATA \"&lol9;\">]>"
         "<resource><string id=\"12\" value=\"kept\"/></resource>"},
        {"billion laughs never used",
         "<!DOCTYPE resource [" + laughs + "]><resource><string id=\"12\" value=\"kept\"/>"
         "</resource>"},
        {"billion laughs of parameter entities",
         "<!DOCTYPE resource [" + parameterLaughs + " %p9;]><resource><string id=\"12\" "
         "value=\"kept\"/></resource>"},
        {"quadratic blow-up in content", quadratic,
         "libxml2 let a blow-up through where it stands in content, which it does not expand; "
         "expat expands it, within bounds",
         "unusable"},
        // DTD defaults and types.
        {"value from an attribute default",
         "<!DOCTYPE resource [<!ATTLIST string value CDATA \"defaulted\">]><resource><string "
         "id=\"12\"/></resource>"},
        {"id from an attribute default",
         "<!DOCTYPE resource [<!ATTLIST string id CDATA \"12\">]><resource><string "
         "value=\"x\"/></resource>"},
        {"entity in an attribute default",
         "<!DOCTYPE resource [<!ENTITY e \"x\"><!ATTLIST string value CDATA \"&e;\">]>"
         "<resource><string id=\"12\"/></resource>"},
        {"tokenized attribute type",
         "<!DOCTYPE resource [<!ATTLIST string value NMTOKENS #IMPLIED>]><resource><string "
         "id=\"12\" value=\"  a   b  \"/></resource>"},
        {"id declared as ID twice",
         "<!DOCTYPE resource [<!ATTLIST string id ID #IMPLIED>]><resource><string id=\"a12\" "
         "value=\"x\"/><string id=\"a12\" value=\"y\"/></resource>"},
        // Values.
        {"white space in a value",
         "<resource><string id=\"12\" value=\"a\tb\nc\r\nd&#9;&#10;&#13;\"/></resource>"},
        {"CR LF line ends", "<resource>\r\n<string id=\"12\"\r\n value=\"x\"/>\r\n</resource>"},
        {"single quotes and a greater-than",
         "<resource><string id='12' value='a > b \"q\"'/></resource>"},
        {"empty and absent values",
         "<resource><string id=\"12\" value=\"\"/><string id=\"14\"/></resource>"},
        {"duplicate attribute",
         "<resource><string id=\"12\" id=\"14\" value=\"x\"/></resource>"},
        // Names and places.
        {"default namespace on the root",
         "<resource xmlns=\"urn:r\"><string id=\"12\" value=\"x\"/></resource>"},
        {"prefixed root", "<r:resource xmlns:r=\"urn:r\"><string id=\"12\" value=\"x\"/>"
                          "</r:resource>"},
        {"undeclared prefix on the root", "<r:resource><string id=\"12\" value=\"x\"/></r:resource>"},
        {"undeclared prefix on a string",
         "<resource><s:string id=\"12\" value=\"x\"/><string id=\"14\" value=\"y\"/></resource>"},
        {"prefixed attributes", "<resource xmlns:a=\"urn:a\"><string a:id=\"12\" id=\"14\" "
                                "a:value=\"x\" value=\"y\"/></resource>"},
        {"undeclared attribute prefix",
         "<resource><string b:id=\"12\" id=\"14\" value=\"y\"/></resource>"},
        {"attribute redefined through two prefixes",
         "<resource xmlns:a=\"urn:a\" xmlns:b=\"urn:a\"><string id=\"12\" a:n=\"1\" b:n=\"2\" "
         "value=\"x\"/></resource>"},
        {"empty namespace binding",
         "<resource xmlns:a=\"\"><string id=\"12\" value=\"x\"/></resource>"},
        {"xml:id beside id",
         "<resource><string xml:id=\"i12\" id=\"12\" value=\"x\"/></resource>"},
        {"colon in a name", "<resource><string id=\"12\" value=\"x\" a:b:c=\"1\"/></resource>"},
        {"string with content and children",
         "<resource><string id=\"12\" value=\"x\">t<string id=\"14\" value=\"in\"/></string>"
         "</resource>"},
        {"CDATA and comments",
         "<resource><!-- c --><![CDATA[<string id=\"14\" value=\"no\"/>]]><?pi x?>"
         "<string id=\"12\" value=\"x\"/></resource><!-- after -->"},
        {"text after the root", body + "tail"},
        {"second root", body + "<resource/>"},
        {"no root", kDeclaration},
        {"empty", ""},
        {"only a byte-order mark", "\xEF\xBB\xBF"},
        {"UTF-16LE without mark or declaration",
         "<\x00r\x00e\x00s\x00o\x00u\x00r\x00c\x00e\x00/\x00>\x00"},
        {"UCS-4BE", Wide32("<?xml version=\"1.0\" encoding=\"UCS-4\"?>" + body)},
        {"UCS-4BE without declaration", Wide32(body)},
        {"UCS-4BE labelled UTF-8", Wide32("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body)},
        {"EBCDIC", Ebcdic("<?xml version=\"1.0\" encoding=\"IBM037\"?>" + body)},
        {"EBCDIC without encoding", Ebcdic("<?xml version=\"1.0\"?>" + body)},
        {"EBCDIC labelled UTF-8", Ebcdic("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body)},
        {"UCS-4BE labelled UTF-16", Wide32("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body)},
        {"UCS-4BE labelled ISO-8859-1",
         Wide32("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body)},
        {"UTF-16LE labelled UTF-8", Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body)},
        {"UTF-16LE labelled UTF-16LE",
         Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16LE\"?>" + body)},
        {"UTF-16LE labelled UTF-16BE",
         Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16BE\"?>" + body)},
        {"UTF-16LE labelled UCS-4", Utf16Le("<?xml version=\"1.0\" encoding=\"UCS-4\"?>" + body)},
        {"second byte-order mark", "\xEF\xBB\xBF\xEF\xBB\xBF" + body},
        {"second UTF-16 byte-order mark", "\xFF\xFE" + utf16le},
        // Documents that are not well-formed and that libxml2 let through.
        {"no blank after DOCTYPE",
         "<!DOCTYPEresource><resource><string id=\"12\" value=\"x\"/></resource>",
         "not well-formed: a blank must follow DOCTYPE", "unusable"},
        {"an attribute twice, prefixed",
         "<resource xmlns:a=\"urn:a\" xmlns:b=\"urn:a\"><string id=\"12\" a:n=\"1\" b:n=\"\" "
         "b:n=\"2\" value=\"x\"/></resource>",
         "not well-formed: an attribute may stand once in a tag", "unusable"},
        {"a name character of XML's fifth edition",
         "<resource><string id=\"12\" value=\"x\"/><\xE3\x90\x80 id=\"1\"/></resource>",
         "expat reads names by the rules of XML 1.0's fourth edition, where U+3400 is no "
         "letter", "unusable"},
        // DTD declarations that libxml2 refused although they name nothing that is read.
        {"fragment in a system identifier",
         "<!DOCTYPE resource [<!ENTITY x SYSTEM \"/a#b\">]><resource><string id=\"12\" "
         "value=\"kept\"/></resource>",
         "libxml2 checks the URI of an identifier it never reads", "valid\n12=kept"},
        {"blank in the system identifier of a referenced parameter entity",
         "<!DOCTYPE resource [<!ENTITY % x SYSTEM \"/a b\"> %x;]><resource><string id=\"12\" "
         "value=\"kept\"/></resource>",
         "libxml2 checks the URI of an identifier it never reads", "valid\n12=kept"},
        {"undeclared parameter entity",
         "<!DOCTYPE resource [%p;]><resource><string id=\"12\" value=\"kept\"/></resource>",
         "expat takes the reference for one to declarations it has not read", "valid\n12=kept"},
        {"NUL byte", std::string("<resource><string id=\"12\" value=\"a") + '\0' + "b\"/></resource>"},
    };
}

// The translation files themselves, where no difference is tolerated: verdict and texts must be
// equal for each of them.
TEST(TranslationReaderDifferential, Fixtures) {
    const std::vector<Document> fixtures = FilesIn(std::string(TOLVANE_TEST_DATA) + "/translations");
    // FilesIn gives nothing for a folder that does not exist, and the loop below would then pass
    // without comparing anything.
    ASSERT_FALSE(fixtures.empty());
    for (const Document& document : fixtures) ExpectSameOutcome(document);
}

TEST(TranslationReaderDifferential, FuzzSeedsFindingsAndCorpora) {
    // Seeds and regressions are kept by hand: the same outcome exactly. A grown corpus is
    // random documents: compared as damaged ones are.
    size_t documents = 0;
    // Both folders come from the build as string macros. A folder that is missing adds no
    // documents, which the count after the loops is there to notice.
    for (const char* folder : {TOLVANE_XML_SEEDS, TOLVANE_XML_REGRESSIONS})
        for (const Document& document : FilesIn(folder)) {
            ExpectSameOutcome(document);
            // Counts the seeds and findings but not the corpus documents, so a corpus named in the
            // environment cannot hide that the kept files were not found.
            ++documents;
        }
    // Optional: with the variable unset, the test ends with the kept files.
    if (const char* corpora = std::getenv("TOLVANE_XML_CORPUS")) {
        std::stringstream list(corpora);
        // Splits at the colons: "/a::/b" gives "/a", an empty piece and "/b". The empty piece is
        // skipped, as it names no folder. The agreement that CompareReaders returns is not used
        // here, so a document that the new reader alone refuses passes silently.
        for (std::string folder; std::getline(list, folder, ':');)
            if (!folder.empty())
                for (const Document& document : FilesIn(folder))
                    CompareReaders(folder + "/" + document.name, document.bytes);
    }
    EXPECT_GT(documents, 0u) << "no seeds in " << TOLVANE_XML_SEEDS;
}

TEST(TranslationReaderDifferential, EdgeCases) {
    for (const Document& document : EdgeCases()) {
        // No reason recorded, so the row goes the strict way and the checks for a deliberate
        // difference are skipped.
        if (document.difference == nullptr) {
            ExpectSameOutcome(document);
            continue;
        }
        // The new reader is held to the outcome written in the table, not to libxml2's. For the
        // fragment in a system identifier that is "valid\n12=kept", where libxml2 is expected to
        // refuse.
        const std::string now = NewOutcome(document.bytes);
        EXPECT_EQ(now, document.newOutcome) << document.name;
        // Keeps the table honest: should libxml2 come to give the same outcome, the row fails and
        // has to become an ordinary one of two fields.
        EXPECT_NE(now, OldOutcome(document.bytes)) << document.name << ": no longer differs";
    }
}

// Each fixture and edge case damaged a few bytes at a time: bytes replaced by others that
// matter to XML, removed, or doubled. Where both readers take a variant, the texts agree;
// every variant the old reader refused, the new one refuses too, but for the refusals of
// DTD declarations that name nothing read (a system identifier's URI syntax, an undeclared
// parameter entity). The variants that only the new reader refuses (documents that are not
// well-formed, or texts with an unknown entity) are counted and shown.
TEST(TranslationReaderDifferential, DamagedDocuments) {
    // Fixtures come first and the edge cases after them, in a fixed order that the random sequence
    // depends on. `difference` and `newOutcome` play no part from here on, as a damaged document
    // no longer has a known outcome.
    std::vector<Document> intact = FilesIn(std::string(TOLVANE_TEST_DATA) + "/translations");
    for (Document& document : EdgeCases()) intact.push_back(std::move(document));
    // An array and not a pointer, so that sizeof counts the zero byte in the middle as one of the
    // choices. The non-ASCII bytes are parts of two-byte characters, which break or change the
    // encoding when they land alone.
    const char kTokens[] = "<>&;#\"'=/!?[]-% \n\xC3\xA9\xD5\xFD\x00xX0";
    // The standard fixes the numbers mt19937 gives for a seed, and they are reduced with % and not
    // with a standard distribution, whose results may differ between libraries. The sequence runs
    // on from document to document, so repeating a late variant means repeating the run up to it.
    std::mt19937 random(20240611);
    // Fewer variants draw fewer numbers, so from the second document on a light run makes
    // different damage from a full one, not a subset of it.
    const int variants = Light() ? 3 : 30;
    int compared = 0, bothTake = 0, onlyOldTakes = 0, onlyNewTakes = 0;
    for (const Document& source : intact) {
        // An empty document has no byte to damage. The size limit keeps the large documents from
        // being parsed dozens of times over. A skipped document draws no random numbers.
        if (source.bytes.empty() || source.bytes.size() > 64 * 1024) continue;
        for (int v = 0; v < variants; ++v) {
            std::string bytes = source.bytes;
            // One to three edits, applied one after another, so a later edit may hit bytes that an
            // earlier one put in.
            const int edits = 1 + static_cast<int>(random() % 3);
            // An edit may remove the last bytes that were left: the document that is just a
            // byte-order mark has three, and an erase of four at 0 empties it. The check then
            // stops before a remainder by zero; the empty text is still compared.
            for (int e = 0; e < edits && !bytes.empty(); ++e) {
                const size_t at = random() % bytes.size();
                switch (random() % 3) {
                    // The -1 leaves out the array's closing zero and not the one written among the
                    // tokens. The token drawn may equal the byte already there, so a variant can
                    // come out unchanged.
                    case 0: bytes[at] = kTokens[random() % (sizeof kTokens - 1)]; break;
                    // Removes one to four bytes, or fewer when the end comes first, as erase stops
                    // there.
                    case 1: bytes.erase(at, 1 + random() % 4); break;
                    // Puts a copy of one to eight bytes in front of themselves: "abc" at 1 with a
                    // length of 2 becomes "abcbc". This makes doubled quotes, brackets and parts
                    // of names. substr returns a copy, so inserting into the same string does not
                    // disturb the source.
                    default: bytes.insert(at, bytes.substr(at, 1 + random() % 8)); break;
                }
            }
            const std::string name = source.name + " variant " + std::to_string(v);
            ++compared;
            // Failures are recorded inside CompareReaders; the switch just keeps the tallies. It
            // has no default, so a compiler that checks enum switches can point here when an
            // agreement is added.
            switch (CompareReaders(name, bytes)) {
                case Agreement::kBothTake: ++bothTake; break;
                case Agreement::kOnlyNewTakes: ++onlyNewTakes; break;
                case Agreement::kOnlyOldTakes:
                    // The count is compared before it goes up, so the first five documents are
                    // printed and later ones are still counted. These are not failures, but a
                    // changed total or an unexpected sample is worth a look after changing the new
                    // reader.
                    if (onlyOldTakes++ < 5)
                        std::printf("only libxml2 takes %s: %s\n", name.c_str(),
                                    Shown(bytes.substr(0, 300)).c_str());
                    break;
                case Agreement::kBothRefuse: break;
            }
        }
    }
    // Documents refused by both have no counter of their own. Each variant raises `compared` and
    // falls under one agreement, so what remains after subtracting the other three is that number.
    // The totals are printed for the reader of the log and are not checked.
    std::printf("%d damaged documents: %d taken by both with the same texts, %d refused by "
                "both, %d taken by libxml2 only, %d taken by the new reader only (DTD "
                "declarations that name nothing read)\n",
                compared, bothTake, compared - bothTake - onlyOldTakes - onlyNewTakes,
                onlyOldTakes, onlyNewTakes);
}

}  // namespace
}  // namespace tolvane
