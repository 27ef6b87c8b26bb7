// SPDX-License-Identifier: MIT
#include "tolvane/host/language.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/input_check.h"
#include "base/paths.h"
#include "base/printable_text.h"

namespace tolvane::host {

namespace {

// The language of the module's built-in texts, and the translation used for a name that has
// none (the built-in texts where it is missing too).
constexpr const char* kBuiltIn = "Chinese";
constexpr const char* kEnglish = "English";
// The folder of translations beside the module's folder: <kLanguages>/<name>/Tolvane<name>.xml.
constexpr const char* kLanguages = "Language";

// Whether `path` is a directory entry itself, not a symbolic link.
bool IsNoLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode);
}

// Whether the path's last name is one that a folder lists: not empty, "." or "..".
bool EndsInEntry(const std::string& path) {
    const std::string name = NameOf(path);
    return !name.empty() && name != "." && name != "..";
}

// The translation file of `name` in the Language folder `folder`.
std::string TranslationIn(const std::string& folder, const std::string& name) {
    return folder + "/" + name + "/Tolvane" + name + ".xml";
}

// The Language folder the module reads: beside the folder that holds it.
std::string LanguageFolder(const std::string& modulePath) {
    // An absolute path whose last two names are entries, neither a symbolic link, names
    // the folder that resolving every name would give: that takes a call a name.
    const std::string folder = FolderOf(modulePath);
    if (modulePath[0] == '/' && EndsInEntry(modulePath) && EndsInEntry(folder) &&
        IsNoLink(modulePath) && IsNoLink(folder)) {
        const std::string base = FolderOf(folder);
        return InFolder(base, kLanguages);
    }
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(modulePath.c_str(), nullptr),
                                                         &std::free);
    const std::string module = resolved ? std::string(resolved.get()) : modulePath;
    const std::string base = FolderOf(FolderOf(module));
    return InFolder(base, kLanguages);
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether `name` could be an entry that listing a folder gives.
bool NamesEntry(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The built-in text of the message that a partial load gets, in UTF-8.
constexpr const char* kBuiltInPartialLoadText =
    "只支持全部加载，若要求导入部分数据，请转化成BIN，再选择部分导入选项。";

// Hears the first error message of a load.
class FirstError : public tolvane::IProgressSink {
public:
    int32_t OnProgress(const uint32_t*, const uint32_t*) override { return 1; }
    int32_t Unused1() override { return 0; }
    int32_t Unused2() override { return 0; }
    int32_t OnMessage(const char* text, const int32_t* isError) override {
        if (!heard && text != nullptr && isError != nullptr && *isError != 0) {
            first = text;
            heard = true;
        }
        return 1;
    }
    std::string first;
    bool heard = false;
};

// Takes no byte.
class NoBuffers : public tolvane::IBufferTarget {
public:
    int32_t Unused0() override { return 0; }
    int32_t WriteData(const uint8_t*, const int32_t*, const uint64_t*, const uint64_t*) override {
        return 0;
    }
    int32_t ListBuffers(tolvane::BufferList*) override { return 0; }
};

// A text of the texts in force: that of a partial load, which the module refuses before it
// reads or writes anything.
std::string ProbeText(tolvane::IFileParser* parser) {
    tolvane::LoadRequest request{};
    request.partialLoad = 1;
    request.fillPatternLength = 1;
    NoBuffers target;
    FirstError sink;
    parser->LoadFile("", &target, &request, &sink);
    return sink.first;
}

// Whether the module took the translation `name` (not the built-in one): it is in force
// afterwards when it was. A translation that gives the probe text of the texts in force
// before, or leaves it untranslated, is told apart from a refused one by putting in force
// first texts whose probe text differs (the built-in ones, or English), since a refusal
// keeps those and a translation taken replaces them. A module whose texts are the same
// whatever it is asked for cannot be told: its translation counts as taken unless the text
// is the built-in one, which is then in force for that message at least.
bool TakesTranslation(tolvane::IFileParser* parser, const std::string& name) {
    const std::string before = ProbeText(parser);
    parser->Initialize(name.c_str());
    const std::string after = ProbeText(parser);
    if (after != before) return true;
    for (const char* other : {kBuiltIn, kEnglish}) {
        if (name == other) continue;
        parser->Initialize(other);
        if (ProbeText(parser) == after) continue;
        parser->Initialize(name.c_str());
        return ProbeText(parser) == after;
    }
    parser->Initialize(name.c_str());
    return LocaleToUtf8(after) != kBuiltInPartialLoadText;
}

// Why the module may have refused the file at `path`, as far as that can be told without
// reading it as the module does.
std::string RefusalReason(const std::string& path) {
    const int fd = OpenAsTheModule(path);
    if (fd < 0) return std::string("it cannot be opened: ") + std::strerror(errno);
    struct stat info {};
    const bool known = fstat(fd, &info) == 0;
    close(fd);
    if (known && info.st_size == 0) return "it is empty";
    if (known && info.st_size > (off_t{64} << 20)) return "it is over 64 MiB";
    return "it is not a translation the module reads: not well-formed XML, not in the "
           "encoding it declares, or with an entity the module does not take";
}

}  // namespace

std::vector<std::string> AvailableLanguages(const std::string& modulePath) {
    std::vector<std::string> names = {kBuiltIn};
    const std::string folder = LanguageFolder(modulePath);
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (dir) {
        while (const dirent* entry = readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || name == kBuiltIn) continue;
            if (IsRegularFile(TranslationIn(folder, name))) names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ChooseLanguage(const std::string& asked, const std::string& modulePath,
                           std::string* warning) {
    warning->clear();
    // The name as it is spelt available, the common case: the folder is not listed.
    if (asked == kBuiltIn) return asked;
    if (NamesEntry(asked) && IsRegularFile(TranslationIn(LanguageFolder(modulePath), asked)))
        return asked;
    const std::vector<std::string> names = AvailableLanguages(modulePath);
    for (const std::string& name : names)
        if (strcasecmp(name.c_str(), asked.c_str()) == 0) return name;
    const bool english = std::find(names.begin(), names.end(), kEnglish) != names.end();
    const std::string chosen = english ? kEnglish : kBuiltIn;
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    *warning = "no translation named '" + asked + "' (available: " + list + "); " + chosen +
               " is used";
    return chosen;
}

std::string InitializeLanguage(tolvane::IFileParser* parser, const std::string& asked,
                               const std::string& modulePath, std::vector<std::string>* warnings) {
    std::string warning;
    std::string language = ChooseLanguage(asked, modulePath, &warning);
    if (!warning.empty()) warnings->push_back(warning);
    if (language == kBuiltIn) {
        parser->Initialize(kBuiltIn);
        return language;
    }
    // A translation the module refuses leaves the texts in force: English instead, as for a
    // name with no translation, and the built-in texts when English is refused too.
    while (!TakesTranslation(parser, language)) {
        const std::string folder = LanguageFolder(modulePath);
        const std::string path = TranslationIn(folder, language);
        const bool english = language != kEnglish && IsRegularFile(TranslationIn(folder, kEnglish));
        warnings->push_back("the module did not take the translation " + path + ": " +
                            RefusalReason(path) + "; " +
                            (english ? "English is used" : "the built-in Chinese texts are used"));
        if (!english) {
            parser->Initialize(kBuiltIn);
            return kBuiltIn;
        }
        language = kEnglish;
    }
    return language;
}

std::string DefaultLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return std::strncmp(value, "zh", 2) == 0 && !PlainAsciiCodeset() ? kBuiltIn : kEnglish;
    }
    return kEnglish;
}

}  // namespace tolvane::host
