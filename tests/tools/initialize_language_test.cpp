// SPDX-License-Identifier: MIT
// The message language selected and checked through a copy of the built module in a laid-out
// tree (Plugins/Tolvane.so beside Language/<name>/Tolvane<name>.xml): the module stays
// silently on the texts in force when it refuses a translation, so the host finds out
// itself, warns, and takes English (or the built-in texts) instead. Texts are observed as a
// host sees them, under the C locale (they arrive as UTF-8).
#include "tolvane/host/language.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/loaded_module.h"
#include "support/temp_dir.h"

namespace tolvane::host {
namespace {

namespace fs = std::filesystem;

const std::string kData = std::string(TOLVANE_TEST_DATA) + "/translations/";
const std::string kEnglish = std::string(TOLVANE_TEST_DATA) + "/../../Language/English/TolvaneEnglish.xml";

// The texts that a partial load and an empty file get: what the texts in force say.
class Texts : public tolvane::IProgressSink, public tolvane::IBufferTarget {
public:
    int32_t OnProgress(const uint32_t*, const uint32_t*) override { return 1; }
    int32_t Unused1() override { return 0; }
    int32_t Unused2() override { return 0; }
    int32_t OnMessage(const char* text, const int32_t*) override {
        const std::string line = text;
        if (line.rfind("Buffer No : ", 0) != 0) lines.push_back(line);
        return 1;
    }
    int32_t Unused0() override { return 0; }
    int32_t WriteData(const uint8_t*, const int32_t*, const uint64_t*, const uint64_t*) override {
        return 0;
    }
    int32_t ListBuffers(tolvane::BufferList*) override { return 0; }
    std::vector<std::string> lines;
};

std::vector<std::string> TextsInForce(tolvane::IFileParser& parser, const std::string& emptyFile) {
    Texts texts;
    tolvane::LoadRequest request{};
    request.fillPatternLength = 1;
    request.partialLoad = 1;
    parser.LoadFile(emptyFile.c_str(), &texts, &request, &texts);
    request.partialLoad = 0;
    parser.LoadFile(emptyFile.c_str(), &texts, &request, &texts);
    return texts.lines;
}

const std::vector<std::string> kEnglishTexts = {
    "Only a whole file can be loaded. To import part of the data, convert the file to BIN and "
    "then choose the partial import option.",
    "Parsing file...", "No valid record found", "File parsing failed"};
const std::vector<std::string> kBuiltInTexts = {
    "只支持全部加载，若要求导入部分数据，请转化成BIN，再选择部分导入选项。", "正在解析文件...",
    "没有找到有效记录", "解析文件失败"};

// A host tree of its own, with a copy of the module (a module of its own, with its own
// message source) and the translations a test writes.
class HostTree {
public:
    HostTree() {
        fs::create_directories(dir_.File("Plugins"));
        fs::copy_file(TOLVANE_MODULE_PATH, module_);
        empty_ = dir_.Write("empty.s19", "");
    }
    // Writes `contents` as the translation `language`, or copies `file` there; gives its path.
    std::string Translation(const std::string& language, const std::string& contents) {
        fs::create_directories(dir_.File("Language/" + language));
        return dir_.Write("Language/" + language + "/Tolvane" + language + ".xml", contents);
    }
    std::string CopyTranslation(const std::string& language, const std::string& file) {
        fs::create_directories(dir_.File("Language/" + language));
        const std::string path = dir_.File("Language/" + language + "/Tolvane" + language + ".xml");
        fs::copy_file(file, path, fs::copy_options::overwrite_existing);
        return path;
    }
    const std::string& Module() const { return module_; }
    const std::string& Empty() const { return empty_; }

private:
    tolvane::testing::TempDir dir_;
    std::string module_ = dir_.File("Plugins/Tolvane.so");
    std::string empty_;
};

std::string Slurp(const std::string& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    std::fclose(file);
    return text;
}

// The four kinds of translation the module refuses, each with the reason the warning gives
// and how it is written for `language` in `tree`.
struct Refused {
    const char* name;
    const char* reason;
    void (*write)(HostTree& tree, const std::string& language);
};

const Refused kRefused[] = {
    {"empty", "it is empty", [](HostTree& tree, const std::string& language) {
         tree.Translation(language, "");
     }},
    {"over 64 MiB", "it is over 64 MiB", [](HostTree& tree, const std::string& language) {
         // A sparse file: its size is all the module looks at before it refuses it.
         const std::string path = tree.Translation(language, "<resource/>");
         ASSERT_EQ(truncate(path.c_str(), (off_t{64} << 20) + 1), 0);
     }},
    {"bad UTF-8", "it is not a translation the module reads",
     [](HostTree& tree, const std::string& language) {
         tree.CopyTranslation(language, kData + "invalid_utf8.xml");
     }},
    {"an entity blow-up", "it is not a translation the module reads",
     [](HostTree& tree, const std::string& language) {
         tree.CopyTranslation(language, kData + "entity_bomb.xml");
     }},
};

TEST(InitializeLanguage, ARefusedTranslationGivesAWarningAndEnglish) {
    for (const Refused& refused : kRefused) {
        SCOPED_TRACE(refused.name);
        HostTree tree;
        tree.CopyTranslation("English", kEnglish);
        refused.write(tree, "German");
        const std::string path = tree.Module().substr(0, tree.Module().size() - 18) +
                                 "Language/German/TolvaneGerman.xml";
        tolvane::testing::LoadedModule module(tree.Module());
        auto parser = module.Create();
        std::vector<std::string> warnings;
        EXPECT_EQ(InitializeLanguage(parser.get(), "German", tree.Module(), &warnings), "English");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("the module did not take the translation " + path + ": " +
                                        refused.reason, 0),
                  0u)
            << warnings[0];
        EXPECT_NE(warnings[0].find("; English is used"), std::string::npos) << warnings[0];
        EXPECT_EQ(TextsInForce(*parser, tree.Empty()), kEnglishTexts);
    }
}

// English refused as well, or asked for and refused: the built-in texts, said so.
TEST(InitializeLanguage, EnglishRefusedGivesTheBuiltInTextsAndSaysSo) {
    for (const Refused& refused : kRefused) {
        SCOPED_TRACE(refused.name);
        HostTree tree;
        refused.write(tree, "English");
        for (const char* asked : {"English", "german"}) {
            SCOPED_TRACE(asked);
            if (std::string(asked) == "german") tree.Translation("German", "<resource/");
            tolvane::testing::LoadedModule module(tree.Module());
            auto parser = module.Create();
            std::vector<std::string> warnings;
            EXPECT_EQ(InitializeLanguage(parser.get(), asked, tree.Module(), &warnings), "Chinese");
            ASSERT_FALSE(warnings.empty());
            const std::string& last = warnings.back();
            EXPECT_NE(last.find("Language/English/TolvaneEnglish.xml: " + std::string(refused.reason)),
                      std::string::npos)
                << last;
            EXPECT_NE(last.find("; the built-in Chinese texts are used"), std::string::npos) << last;
            EXPECT_EQ(TextsInForce(*parser, tree.Empty()), kBuiltInTexts);
        }
    }
}

// Translations the module takes are in force with no warning: the shipped English, one that
// leaves the probed message to the built-in text, and one whose text for it is English's.
TEST(InitializeLanguage, TranslationsTakenAreInForceWithoutAWarning) {
    HostTree tree;
    tree.CopyTranslation("English", kEnglish);
    tree.Translation("Partial", "<resource><string id=\"12\" value=\"Lesen...\"/></resource>");
    std::string copied = Slurp(kEnglish);
    copied.replace(copied.find("Parsing file..."), 15, "Analyse...");
    tree.Translation("Copied", copied);
    struct Row {
        const char* asked;
        const char* inForce;
        std::vector<std::string> texts;
    };
    const Row rows[] = {
        {"English", "English", kEnglishTexts},
        {"partial", "Partial", {kBuiltInTexts[0], "Lesen...", kBuiltInTexts[2], kBuiltInTexts[3]}},
        {"Copied", "Copied", {kEnglishTexts[0], "Analyse...", kEnglishTexts[2], kEnglishTexts[3]}},
        {"Chinese", "Chinese", kBuiltInTexts},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.asked);
        tolvane::testing::LoadedModule module(tree.Module());
        auto parser = module.Create();
        std::vector<std::string> warnings;
        EXPECT_EQ(InitializeLanguage(parser.get(), row.asked, tree.Module(), &warnings), row.inForce);
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        EXPECT_EQ(TextsInForce(*parser, tree.Empty()), row.texts);
    }
}

}  // namespace
}  // namespace tolvane::host
