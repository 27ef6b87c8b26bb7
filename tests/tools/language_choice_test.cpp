// The message language matched against a module's translations, in a laid-out tree:
// Plugins/Tolvane.so beside Language/<name>/Tolvane<name>.xml.
#include "language_choice.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tolvane_load {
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
}  // namespace tolvane_load
