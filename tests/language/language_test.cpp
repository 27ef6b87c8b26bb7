// SPDX-License-Identifier: MIT
// The translation source and the pieces of language selection that need no module: where a
// module's translations lie, which files are usable, what their texts are, and what the
// parser refuses to read.
#include <sys/stat.h>
#include <sys/types.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "language/english_texts.h"
#include "messages/catalogue.h"
#include "messages/language.h"
#include "messages/message_source.h"
#include "messages/xml_message_source.h"
#include "support/ctype_locale.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using testing::CtypeLocale;

const std::string kData = std::string(TOLVANE_TEST_DATA) + "/translations/";

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The text a source gives for `id`, or "<none>" when it finds none.
std::string Text(CMessageSource& source, uint32_t id) {
    std::string text;
    return source.LoadText(text, id) != 0 ? text : "<none>";
}

const char* Catalogue(uint32_t id) { return CatalogueText(id); }

TEST(TranslationPath, BaseIsTheParentOfTheModulesFolder) {
    struct Row {
        const char* module;
        const char* base;
    };
    const Row rows[] = {
        {"/opt/host/Plugins/Tolvane.so", "/opt/host/"},
        {"/Tolvane.so", ""},          // the only "/" is the first character
        {"Tolvane.so", ""},           // no "/" at all
        {"/Plugins/Tolvane.so", ""},  // the folder's "/" is the first character
        {"Plugins/Tolvane.so", ""},
        {"./Plugins/Tolvane.so", "./"},
        {"host/Plugins/Tolvane.so", "host/"},
        {"/a//Tolvane.so", "/a/"},
        {"C:\\Host\\Plugins\\Tolvane.so", ""},  // a backslash is part of a name here
        {"", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(TranslationBase(row.module), row.base) << row.module;

    EXPECT_EQ(TranslationPath("/opt/host/", "English"),
              "/opt/host/Language/English/TolvaneEnglish.xml");
    EXPECT_EQ(TranslationPath("", "English"), "Language/English/TolvaneEnglish.xml");
    EXPECT_EQ(TranslationPath("/opt/host/", ""), "/opt/host/Language//Tolvane.xml");
    EXPECT_EQ(TranslationPath("/opt/host/", "chinese"),
              "/opt/host/Language/chinese/Tolvanechinese.xml");
}

TEST(TranslationPath, NamesThatLeaveTheLanguageFolderNameNoFile) {
    const std::map<std::string, bool> rows = {
        {"English", true}, {"", true},        {"...", true},      {".hidden", true},
        {"a\\b", true},    {".", false},      {"..", false},      {"/", false},
        {"a/b", false},    {"../..", false},  {"English/", false}, {"/etc", false},
    };
    for (const auto& row : rows) EXPECT_EQ(NamesTranslationFile(row.first), row.second) << row.first;
}

// What a file's texts are for the ids a case looks at; a null expected text means the
// catalogue's.
struct FileCase {
    const char* file;
    int valid;
    std::vector<std::pair<uint32_t, const char*>> texts;
};

TEST(XmlMessageSource, FileFormat) {
    const FileCase cases[] = {
        // Only the plain decimal form of an id matches; 05, +5, " 5" and the rest do not.
        {"id_forms.xml", 1, {{5, nullptr}, {12, "id 12 by character references"}, {16, "id 16"}}},
        // The first of equal ids wins, also over a later one without value.
        {"duplicates.xml", 1, {{12, "first 12"}, {14, "first 14"}}},
        // Strings inside menus, dialogs and other strings, and prefixed ones, are not
        // messages; other attributes of a string do not matter.
        {"siblings.xml", 1, {{12, "root's 12"}, {14, nullptr}, {16, nullptr}, {13, nullptr},
                             {2, nullptr}, {5, "root's 5"}}},
        // An absent or empty value is the empty text, and still found.
        {"empty_values.xml", 1, {{12, ""}, {14, ""}, {16, "no valid record"}}},
        {"character_references.xml", 1, {{12, "<解析> & \"'"}, {14, "line\nbreak"}}},
        // Unusable files: every id has its catalogue text.
        {"wrong_root.xml", 0, {{12, nullptr}}},
        {"not_well_formed.xml", 0, {{12, nullptr}}},
        {"truncated.xml", 0, {{12, nullptr}}},
        {"invalid_utf8.xml", 0, {{12, nullptr}}},
        {"no_such_file.xml", 0, {{12, nullptr}}},
        // No entity is substituted: a file that needs one cannot be served as written.
        {"internal_entity.xml", 0, {{12, nullptr}}},
        {"entity_bomb.xml", 0, {{12, nullptr}}},
        {"entity_bomb_default.xml", 0, {{12, nullptr}}},
    };
    for (const FileCase& c : cases) {
        CXmlMessageSource source(kData + c.file);
        EXPECT_EQ(source.valid, c.valid) << c.file;
        for (const auto& t : c.texts) {
            const std::string expected = t.second != nullptr ? t.second : Catalogue(t.first);
            EXPECT_EQ(Text(source, t.first), expected) << c.file << " id " << t.first;
        }
        // Ids no file defines stay unknown; ids a file lacks keep the catalogue's text.
        EXPECT_EQ(Text(source, 0), "<none>") << c.file;
        EXPECT_EQ(Text(source, 17), "<none>") << c.file;
        EXPECT_EQ(Text(source, IDS_FORMAT_ERROR), Catalogue(IDS_FORMAT_ERROR)) << c.file;
    }
}

// The same translation in five encodings, each declared by the document (UTF-16 by its
// byte-order mark as well), gives the same texts.
TEST(XmlMessageSource, DeclaredEncodingsGiveTheSameTexts) {
    const std::map<uint32_t, std::string> expected = {
        {IDS_PARTIAL_LOAD_UNSUPPORTED, "请加载整个文件"},
        {IDS_PARSING_FILE, "开始解析……"},
        {IDS_PARSE_FAILED, "S-record 文件：解析没有成功"},
        {IDS_NO_VALID_RECORD, "文件里没有记录"},
    };
    for (const char* file : {"chinese_utf8.xml", "chinese_utf16.xml", "chinese_gb2312.xml",
                             "chinese_gbk.xml", "chinese_gb18030.xml"}) {
        CXmlMessageSource source(kData + file);
        ASSERT_EQ(source.valid, 1) << file;
        for (uint32_t id = 1; id <= 16; ++id) {
            auto found = expected.find(id);
            EXPECT_EQ(Text(source, id), found != expected.end() ? found->second : Catalogue(id))
                << file << " id " << id;
        }
    }
}

// The raw bytes of the value of the string with `id` in a file that is not UTF-16.
std::string RawValue(const std::string& file, const std::string& id) {
    const std::string bytes = ReadBytes(file);
    const std::string key = "id=\"" + id + "\" value=\"";
    const size_t start = bytes.find(key) + key.size();
    return bytes.substr(start, bytes.find('"', start) - start);
}

// A file's texts reach callers in the process's codeset, whatever the file's encoding.
TEST(XmlMessageSource, DeliversTextsInTheProcessCodeset) {
    CtypeLocale gbk("zh_CN.GBK");
    ASSERT_TRUE(gbk.ok()) << "the zh_CN.GBK locale is missing: scripts/setup.sh makes it";
    const std::string gbkBytes = RawValue(kData + "chinese_gbk.xml", "14");
    ASSERT_EQ(gbkBytes.size(), 27u);  // "S-record " and nine characters of two bytes
    for (const char* file : {"chinese_utf8.xml", "chinese_utf16.xml", "chinese_gb18030.xml"}) {
        CXmlMessageSource source(kData + file);
        EXPECT_EQ(Text(source, IDS_PARSE_FAILED), gbkBytes) << file;
    }
}

// The translation shipped in the build tree has a natural English text for every id.
TEST(XmlMessageSource, ShippedEnglishCoversEveryMessage) {
    CXmlMessageSource source(std::string(TOLVANE_BUILD_DIR) +
                             "/Language/English/TolvaneEnglish.xml");
    ASSERT_EQ(source.valid, 1);
    for (const auto& row : testing::EnglishTexts()) {
        const std::string text = Text(source, row.first);
        EXPECT_EQ(text, row.second) << "id " << row.first;
        EXPECT_LT(text.size(), 260u) << "id " << row.first << " would be cut by the reporter";
    }
}

// Anything but a regular file is refused at once: a FIFO without a writer must not stall
// start-up, and a directory is no document.
TEST(XmlMessageSource, RefusesWhatIsNotARegularFile) {
    testing::TempDir dir;
    const std::string fifo = dir.File("fifo.xml");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(CXmlMessageSource(fifo).valid, 0);
    EXPECT_EQ(CXmlMessageSource(dir.path()).valid, 0);
    EXPECT_EQ(CXmlMessageSource("/dev/null").valid, 0);
    EXPECT_EQ(CXmlMessageSource(dir.Write("empty.xml", "")).valid, 0);
}

// Runs `load` on its own thread. When it has not finished within a few seconds it is
// blocked opening the FIFO: the FIFO is then opened for writing, which lets it go on.
int32_t LoadWatched(const std::string& file, const std::string& fifo, bool& openedFifo,
                    std::string& text12) {
    auto done = std::async(std::launch::async, [&file, &text12] {
        CXmlMessageSource source(file);
        text12 = Text(source, IDS_PARSING_FILE);
        return source.valid;
    });
    openedFifo = false;
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        openedFifo = true;
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    return done.get();
}

// Documents that name another file (here a FIFO, which would hold any reader that opened
// it) through external entities or an external DTD: the file is never opened.
TEST(XmlMessageSource, ReadsNoOtherFile) {
    testing::TempDir dir;
    const std::string fifo = dir.File("secret");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string prolog = "<?xml version=\"1.0\"?>\n";
    struct Row {
        const char* what;
        std::string body;
        int valid;
        const char* text12;  // null: the catalogue's
    };
    const Row rows[] = {
        {"external entity in a value",
         "<!DOCTYPE resource [<!ENTITY leak SYSTEM \"" + fifo + "\">]>\n"
         "<resource><string id=\"12\" value=\"&leak;\"/></resource>\n",
         0, nullptr},
        {"external entity in content",
         "<!DOCTYPE resource [<!ENTITY leak SYSTEM \"" + fifo + "\">]>\n"
         "<resource><string id=\"12\" value=\"kept\">&leak;</string></resource>\n",
         1, "kept"},
        {"external parameter entity",
         "<!DOCTYPE resource [<!ENTITY % leak SYSTEM \"" + fifo + "\"> %leak;]>\n"
         "<resource><string id=\"12\" value=\"kept\"/></resource>\n",
         1, "kept"},
        {"external DTD",
         "<!DOCTYPE resource SYSTEM \"" + fifo + "\">\n"
         "<resource><string id=\"12\" value=\"kept\"/></resource>\n",
         1, "kept"},
    };
    for (const Row& row : rows) {
        const std::string file = dir.Write("translation.xml", prolog + row.body);
        bool openedFifo = false;
        std::string text12;
        const int32_t valid = LoadWatched(file, fifo, openedFifo, text12);
        EXPECT_FALSE(openedFifo) << row.what << ": the named file was opened";
        EXPECT_EQ(valid, row.valid) << row.what;
        EXPECT_EQ(text12, row.text12 != nullptr ? row.text12 : Catalogue(IDS_PARSING_FILE))
            << row.what;
    }
}

// One entity of 100 000 characters referenced 100 000 times would be 10^10 bytes if
// substituted; nothing is, and the file is refused.
TEST(XmlMessageSource, QuadraticEntityBlowUpIsRefused) {
    testing::TempDir dir;
    std::string body = "<?xml version=\"1.0\"?>\n<!DOCTYPE resource [<!ENTITY a \"" +
                       std::string(100000, 'a') + "\">]>\n<resource><string id=\"12\" value=\"";
    for (int i = 0; i < 100000; ++i) body += "&a;";
    body += "\"/></resource>\n";
    CXmlMessageSource source(dir.Write("blowup.xml", body));
    EXPECT_EQ(source.valid, 0);
    EXPECT_EQ(Text(source, IDS_PARSING_FILE), Catalogue(IDS_PARSING_FILE));
}

// A file beyond the size any translation needs is not read.
TEST(XmlMessageSource, RefusesAnOversizedFile) {
    testing::TempDir dir;
    const std::string file = dir.Write("large.xml", "<resource><string id=\"12\" value=\"x\"/>");
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(CXmlMessageSource::kMaxFileSize) + 1), 0);
    EXPECT_EQ(CXmlMessageSource(file).valid, 0);
}

// Installing: a file that loads replaces the source in force; one that does not leaves it;
// the catalogue can always be brought back.
TEST(InstallMessageSource, KeepsTheSourceInForceWhenAFileFails) {
    char buffer[260];
    const std::string dup = kData + "duplicates.xml";
    EXPECT_EQ(InstallMessageSource(dup, 1), 1);
    LoadMessageText(IDS_PARSING_FILE, buffer, 260);
    EXPECT_STREQ(buffer, "first 12");
    for (const char* bad : {"not_well_formed.xml", "wrong_root.xml", "no_such_file.xml"}) {
        EXPECT_EQ(InstallMessageSource(kData + bad, 1), 0) << bad;
        LoadMessageText(IDS_PARSING_FILE, buffer, 260);
        EXPECT_STREQ(buffer, "first 12") << bad;
    }
    // An empty value reaches the caller as an empty text that counts as found.
    EXPECT_EQ(InstallMessageSource(kData + "empty_values.xml", 1), 1);
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(LoadMessageText(IDS_PARSING_FILE, buffer, 260), 1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(InstallMessageSource(std::string(), 0), 1);
    LoadMessageText(IDS_PARSING_FILE, buffer, 260);
    EXPECT_STREQ(buffer, Catalogue(IDS_PARSING_FILE));
}

}  // namespace
}  // namespace tolvane
