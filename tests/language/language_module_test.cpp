// SPDX-License-Identifier: MIT
// Initialize through the built module. Each test copies the module into a temporary host
// tree (tree/Plugins/Tolvane.so) beside the Language files it writes, and loads the copy: the
// module finds its translations from its own path, and each copy is a module of its own with
// its own message source. Texts are observed as a host sees them, through loads that report
// messages, under the C locale (texts arrive as UTF-8).
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "language/english_texts.h"
#include "support/catalogue_names.h"
#include "support/loaded_module.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "tolvane/tolvane.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::RecordingHost;

const std::string kData = std::string(TOLVANE_TEST_DATA) + "/translations/";

// The module at `path`, loaded, with one plug-in object (which goes before the module).
struct ModuleObject {
    explicit ModuleObject(const std::string& path) : module(path), parser(module.Create()) {
        if (!parser) throw std::runtime_error("no plug-in object from " + path);
    }
    testing::LoadedModule module;
    std::unique_ptr<IFileParser> parser;
};

LoadRequest WholeLoad() {
    LoadRequest request{};
    request.fillPatternLength = 1;
    return request;
}

// The message lines of one load ("status TEXT", "error TEXT"), catalogue texts shown by
// their id names, without the buffer-number line that no message source supplies.
std::vector<std::string> LoadMessages(IFileParser& parser, const std::string& file,
                                      const LoadRequest& request, RecordingHost& host) {
    host.names = testing::CatalogueNames();
    parser.LoadFile(file.c_str(), &host, &request, &host);
    std::vector<std::string> lines;
    for (const std::string& call : host.calls) {
        const bool message = call.rfind("status ", 0) == 0 || call.rfind("error ", 0) == 0;
        if (message && call.find("Buffer No : ") == std::string::npos) lines.push_back(call);
    }
    return lines;
}

// The texts of IDS_PARTIAL_LOAD_UNSUPPORTED (a partial-load request), then IDS_PARSING_FILE,
// IDS_NO_VALID_RECORD and IDS_PARSE_FAILED (an empty file), as the host receives them.
std::vector<std::string> Observe(IFileParser& parser, const std::string& emptyFile) {
    RecordingHost partialHost;
    LoadRequest partial = WholeLoad();
    partial.partialLoad = 1;
    std::vector<std::string> lines = LoadMessages(parser, emptyFile, partial, partialHost);
    RecordingHost emptyHost;
    for (const std::string& line : LoadMessages(parser, emptyFile, WholeLoad(), emptyHost))
        lines.push_back(line);
    return lines;
}

const std::vector<std::string> kCatalogue = {
    "error IDS_PARTIAL_LOAD_UNSUPPORTED", "status IDS_PARSING_FILE", "error IDS_NO_VALID_RECORD",
    "error IDS_PARSE_FAILED"};

// A translation whose four observed texts carry `tag`.
std::string Tagged(const std::string& tag) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource>\n"
           "  <string id=\"2\" value=\"" + tag + ": whole loads only\"/>\n"
           "  <string id=\"12\" value=\"" + tag + ": parsing\"/>\n"
           "  <string id=\"14\" value=\"" + tag + ": failed\"/>\n"
           "  <string id=\"16\" value=\"" + tag + ": no record\"/>\n</resource>\n";
}

std::vector<std::string> TaggedTexts(const std::string& tag) {
    return {"error " + tag + ": whole loads only", "status " + tag + ": parsing",
            "error " + tag + ": no record", "error " + tag + ": failed"};
}

// A temporary host tree with its own copy of the module in Plugins/.
class HostTree {
public:
    HostTree() {
        fs::create_directories(dir_.File("Plugins"));
        fs::copy_file(TOLVANE_MODULE_PATH, dir_.File("Plugins/Tolvane.so"));
        empty_ = dir_.Write("empty.s19", "");
    }

    // Loads the copy by its absolute path (on first use).
    IFileParser& parser() {
        if (!module_) module_.reset(new ModuleObject(dir_.File("Plugins/Tolvane.so")));
        return *module_->parser;
    }
    void LoadModuleFrom(const std::string& path) { module_.reset(new ModuleObject(path)); }

    // Writes `contents` at `relative` below the tree, making the folders on the way.
    void Write(const std::string& relative, const std::string& contents) {
        fs::create_directories(fs::path(dir_.File(relative)).parent_path());
        dir_.Write(relative, contents);
    }
    void WriteTranslation(const std::string& language, const std::string& contents) {
        Write("Language/" + language + "/Tolvane" + language + ".xml", contents);
    }
    void CopyTranslation(const std::string& language, const std::string& file) {
        fs::create_directories(dir_.File("Language/" + language));
        fs::copy_file(file, dir_.File("Language/" + language + "/Tolvane" + language + ".xml"));
    }

    const std::string& path() const { return dir_.path(); }
    std::vector<std::string> Observe() { return tolvane::Observe(parser(), empty_); }
    int32_t Initialize(const std::string& language) { return parser().Initialize(language.c_str()); }

private:
    testing::TempDir dir_;
    std::string empty_;
    std::unique_ptr<ModuleObject> module_;
};

struct Step {
    const char* language;
    std::vector<std::string> expected;
};

void RunSteps(HostTree& tree, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        EXPECT_EQ(tree.Initialize(step.language), 1) << "'" << step.language << "'";
        EXPECT_EQ(tree.Observe(), step.expected) << "after Initialize('" << step.language << "')";
    }
}

// Only the exact name "Chinese" selects the catalogue; any other spelling, and the empty
// name, is a language of its own with a file of its own. A file for "Chinese" is never read.
TEST(Initialize, ChineseIsMatchedByteForByte) {
    HostTree tree;
    for (const char* name : {"chinese", "CHINESE", "Chinese "}) tree.WriteTranslation(name, Tagged(name));
    tree.WriteTranslation("Chinese", Tagged("never read"));
    tree.Write("Language/Tolvane.xml", Tagged("empty name"));  // Language//Tolvane.xml
    RunSteps(tree, {
                       {"Chinese", kCatalogue},
                       {"chinese", TaggedTexts("chinese")},
                       {"Chinese", kCatalogue},
                       {"CHINESE", TaggedTexts("CHINESE")},
                       {"Chinese ", TaggedTexts("Chinese ")},
                       {"Chinese", kCatalogue},
                       {"", TaggedTexts("empty name")},
                       {"Chinese", kCatalogue},
                   });
}

// A translation stays until another loads or "Chinese" brings the catalogue back; missing and
// unusable files change nothing. The English file is the shipped one.
TEST(Initialize, SourceInForceStaysWhenAFileFails) {
    HostTree tree;
    tree.CopyTranslation("English", std::string(TOLVANE_BUILD_DIR) +
                                        "/Language/English/TolvaneEnglish.xml");
    tree.CopyTranslation("Broken", kData + "not_well_formed.xml");
    tree.CopyTranslation("Bomb", kData + "entity_bomb.xml");
    tree.CopyTranslation("Other", kData + "wrong_root.xml");
    const auto& english = testing::EnglishTexts();
    const std::vector<std::string> englishTexts = {
        "error " + english.at(2), "status " + english.at(12), "error " + english.at(16),
        "error " + english.at(14)};
    RunSteps(tree, {
                       {"German", kCatalogue},  // no file on a first Initialize: the catalogue
                       {"English", englishTexts},
                       {"German", englishTexts},
                       {"Broken", englishTexts},
                       {"Bomb", englishTexts},
                       {"Other", englishTexts},
                       {"Chinese", kCatalogue},
                       {"German", kCatalogue},
                   });
}

// Names with "/", and "." and "..", would reach files outside the language's own folder;
// such files are planted where the plain rule would look, and none is read.
TEST(Initialize, NamesLeavingTheLanguageFolderReadNoFile) {
    HostTree tree;
    const char* const names[] = {".", "..", "a/b", "../Plugins", "/"};
    for (const char* name : names) {
        const std::string relative = std::string("Language/") + name + "/Tolvane" + name + ".xml";
        tree.Write(relative, Tagged(std::string("planted ") + name));
        ASSERT_TRUE(fs::is_regular_file(tree.path() + "/" + relative)) << relative;
    }
    tree.WriteTranslation("English", Tagged("English"));
    std::vector<Step> steps;
    for (const char* name : names) steps.push_back({name, kCatalogue});
    steps.push_back({"English", TaggedTexts("English")});
    for (const char* name : names) steps.push_back({name, TaggedTexts("English")});
    RunSteps(tree, steps);
}

// The same translation in five declared encodings reaches the host as the same UTF-8 texts;
// ids the file lacks keep the catalogue's.
TEST(Initialize, DeclaredEncodingsReachTheHostAlike) {
    HostTree tree;
    tree.Write("short.s19", "S1FF0000");  // reports IDS_FORMAT_ERROR
    const std::vector<std::string> expected = {
        "error 请加载整个文件", "status 开始解析……", "error 文件里没有记录",
        "error S-record 文件：解析没有成功"};
    for (const char* encoding : {"utf8", "utf16", "gb2312", "gbk", "gb18030"}) {
        tree.CopyTranslation(encoding, kData + "chinese_" + encoding + ".xml");
        EXPECT_EQ(tree.Initialize(encoding), 1);
        EXPECT_EQ(tree.Observe(), expected) << encoding;
        RecordingHost host;
        const std::vector<std::string> lines =
            LoadMessages(tree.parser(), tree.path() + "/short.s19", WholeLoad(), host);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "error IDS_FORMAT_ERROR"), lines.end())
            << encoding << ": an id the file lacks";
    }
}

// A string without value, or with an empty one: the host receives an empty message.
TEST(Initialize, EmptyValuesReachTheHostAsEmptyMessages) {
    HostTree tree;
    tree.CopyTranslation("Blank", kData + "empty_values.xml");
    EXPECT_EQ(tree.Initialize("Blank"), 1);
    EXPECT_EQ(tree.Observe(), (std::vector<std::string>{"error IDS_PARTIAL_LOAD_UNSUPPORTED",
                                                        "status ", "error no valid record",
                                                        "error "}));
}

// A module loaded by a relative path finds its translations where it lies, also once the
// host has left the folder it loaded the module from.
TEST(Initialize, ModuleLoadedByARelativePath) {
    HostTree tree;
    tree.WriteTranslation("Relative", Tagged("relative"));
    const fs::path previous = fs::current_path();
    fs::current_path(tree.path());
    tree.LoadModuleFrom("Plugins/Tolvane.so");
    fs::current_path("/");
    const int32_t result = tree.Initialize("Relative");
    const std::vector<std::string> observed = tree.Observe();
    fs::current_path(previous);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(observed, TaggedTexts("relative"));
}

// The built module itself, where the build tree puts it, with the shipped English file: every
// message a load can report arrives in English.
TEST(Initialize, ShippedEnglishFromTheBuildTree) {
    ModuleObject module(TOLVANE_MODULE_PATH);
    IFileParser& parser = *module.parser;
    ASSERT_EQ(parser.Initialize("English"), 1);

    testing::TempDir dir;
    const std::string valid = dir.Write("valid.s19", "S1050000AABB95\r\n");
    const std::string badChecksum = dir.Write("checksum.s19", "S1050000AABB00\r\n");
    const std::string runsPastEnd = dir.Write("short.s19", "S1FF0000");
    const std::string countMismatch = dir.Write("count.s19", "S1050000AABB95\r\nS5030002FA\r\n");
    const std::string empty = dir.Write("empty.s19", "");
    const std::string large = dir.Write("large.s19", "");
    ASSERT_EQ(::truncate(large.c_str(), off_t{1} << 32), 0);  // sparse: nothing is read

    LoadRequest partial = WholeLoad();
    partial.partialLoad = 1;
    LoadRequest fill = WholeLoad();
    fill.fillBeforeLoad = 1;
    fill.length = 16;
    LoadRequest badFill = fill;
    badFill.length = -1;

    struct Load {
        std::string file;
        LoadRequest request;
        bool refuseWrites;
        std::vector<uint32_t> ids;  // reported by this load
    };
    const Load loads[] = {
        {empty, partial, false, {2}},
        {empty, WholeLoad(), false, {12, 16, 14}},
        {valid, WholeLoad(), false, {12, 13}},
        {badChecksum, WholeLoad(), false, {5}},
        {runsPastEnd, WholeLoad(), false, {6}},
        {countMismatch, WholeLoad(), false, {10}},
        {empty, fill, false, {8, 11}},
        {empty, badFill, false, {8, 9}},
        {valid, WholeLoad(), true, {15}},
        {large, WholeLoad(), false, {3}},
    };
    // Ids 1, 4 and 7 no load reports (or can be made to); the in-process tests cover them.
    for (const Load& load : loads) {
        RecordingHost host;
        host.buffers = {testing::Listed(0, 16)};
        if (load.refuseWrites) host.refuseWrite = 1;
        const std::vector<std::string> lines = LoadMessages(parser, load.file, load.request, host);
        for (const std::string& line : lines)
            EXPECT_EQ(line.find("IDS_"), std::string::npos) << load.file << ": " << line;
        for (uint32_t id : load.ids) {
            const std::string& text = testing::EnglishTexts().at(id);
            const bool found = std::any_of(lines.begin(), lines.end(), [&text](const std::string& l) {
                return l == "status " + text || l == "error " + text;
            });
            EXPECT_TRUE(found) << "id " << id << " from " << load.file;
        }
    }
}

}  // namespace
}  // namespace tolvane
