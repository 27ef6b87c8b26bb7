// SPDX-License-Identifier: MIT
// The message language matched against a module's translations, in a laid-out tree:
// Plugins/Tolvane.so beside Language/<name>/Tolvane<name>.xml.
#include "tolvane/host/language.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tolvane::host {
namespace {

using tolvane::testing::TempDir;

TEST(LanguageChoice, NamesMatchWithoutRegardToCaseOthersGetEnglishAndAWarning) {
    TempDir dir;
    for (const char* folder : {"Plugins", "Language", "Language/English", "Language/German",
                               "Language/Empty", "Language/Wrong"})
        ASSERT_EQ(mkdir(dir.File(folder).c_str(), 0755), 0) << folder;
    const std::string module = dir.Write("Plugins/Tolvane.so", "");
    dir.Write("Language/English/TolvaneEnglish.xml", "<resource/>");
    dir.Write("Language/German/TolvaneGerman.xml", "<resource/>");
    dir.Write("Language/Wrong/TolvaneEnglish.xml", "<resource/>");  // not its own name
    dir.Write("Language/Loose.xml", "<resource/>");                 // not a folder

    EXPECT_EQ(AvailableLanguages(module),
              (std::vector<std::string>{"Chinese", "English", "German"}));
    const std::string unknown = "); English is used";
    const std::string list = "(available: Chinese, English, German";
    const std::vector<std::vector<std::string>> rows = {
        // asked, chosen, warning
        {"English", "English", ""},
        {"english", "English", ""},
        {"ENGLISH", "English", ""},
        {"gErMaN", "German", ""},
        {"Chinese", "Chinese", ""},
        {"chinese", "Chinese", ""},
        {"Klingon", "English", "no translation named 'Klingon' " + list + unknown},
        {"Empty", "English", "no translation named 'Empty' " + list + unknown},
        {"Wrong", "English", "no translation named 'Wrong' " + list + unknown},
        {"Loose", "English", "no translation named 'Loose' " + list + unknown},
        {"../English", "English", "no translation named '../English' " + list + unknown},
        {"", "English", "no translation named '' " + list + unknown},
    };
    for (const auto& row : rows) {
        std::string warning = "stale";
        EXPECT_EQ(ChooseLanguage(row[0], module, &warning), row[1]) << row[0];
        EXPECT_EQ(warning, row[2]) << row[0];
    }
}

// The Language folder is the one beside the module's real location: a module reached through
// a link (its folder or itself), or through a "." in its path, finds the translations of the
// tree it lies in, not those beside the link.
TEST(LanguageChoice, TheTranslationsBesideTheModulesRealLocation) {
    TempDir dir;
    for (const char* folder : {"real", "real/Plugins", "real/Language", "real/Language/German",
                               "linked", "linked/Language", "linked/Language/English",
                               "file", "file/Plugins", "file/Language",
                               "file/Language/English"})
        ASSERT_EQ(mkdir(dir.File(folder).c_str(), 0755), 0) << folder;
    const std::string real = dir.Write("real/Plugins/Tolvane.so", "");
    dir.Write("real/Language/German/TolvaneGerman.xml", "<resource/>");
    dir.Write("linked/Language/English/TolvaneEnglish.xml", "<resource/>");
    dir.Write("file/Language/English/TolvaneEnglish.xml", "<resource/>");
    ASSERT_EQ(symlink(dir.File("real/Plugins").c_str(), dir.File("linked/Plugins").c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), dir.File("file/Plugins/Tolvane.so").c_str()), 0);
    const std::string noEnglish =
        "no translation named 'English' (available: Chinese, German); Chinese is used";
    const std::vector<std::vector<std::string>> rows = {
        // module path, asked, chosen, warning
        {real, "German", "German", ""},
        {real, "English", "Chinese", noEnglish},
        {dir.File("linked/Plugins/Tolvane.so"), "German", "German", ""},
        {dir.File("linked/Plugins/Tolvane.so"), "English", "Chinese", noEnglish},
        {dir.File("file/Plugins/Tolvane.so"), "German", "German", ""},
        {dir.File("file/Plugins/Tolvane.so"), "English", "Chinese", noEnglish},
        {dir.File("real/Plugins/./Tolvane.so"), "German", "German", ""},
        {dir.File("real/Plugins/../Plugins/Tolvane.so"), "German", "German", ""},
    };
    for (const auto& row : rows) {
        std::string warning = "stale";
        EXPECT_EQ(ChooseLanguage(row[1], row[0], &warning), row[2]) << row[0] << " " << row[1];
        EXPECT_EQ(warning, row[3]) << row[0] << " " << row[1];
    }
}

// A name spelt exactly as a translation folder is that folder, also when another folder
// differs from it only in case; a name that matches none exactly takes the first in order.
TEST(LanguageChoice, TheExactSpellingWins) {
    TempDir dir;
    for (const char* folder : {"Plugins", "Language", "Language/English", "Language/english"})
        ASSERT_EQ(mkdir(dir.File(folder).c_str(), 0755), 0) << folder;
    const std::string module = dir.Write("Plugins/Tolvane.so", "");
    dir.Write("Language/English/TolvaneEnglish.xml", "<resource/>");
    dir.Write("Language/english/Tolvaneenglish.xml", "<resource/>");
    const std::vector<std::vector<std::string>> rows = {
        {"English", "English"}, {"english", "english"}, {"ENGLISH", "English"}};
    for (const auto& row : rows) {
        std::string warning = "stale";
        EXPECT_EQ(ChooseLanguage(row[0], module, &warning), row[1]) << row[0];
        EXPECT_EQ(warning, "") << row[0];
    }
}

TEST(LanguageChoice, WithoutAnEnglishTranslationTheBuiltInTextsServe) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("Plugins").c_str(), 0755), 0);
    const std::string module = dir.Write("Plugins/Tolvane.so", "");
    EXPECT_EQ(AvailableLanguages(module), (std::vector<std::string>{"Chinese"}));
    std::string warning;
    EXPECT_EQ(ChooseLanguage("English", module, &warning), "Chinese");
    EXPECT_EQ(warning, "no translation named 'English' (available: Chinese); Chinese is used");
}

}  // namespace
}  // namespace tolvane::host
