#include "language_choice.h"
#include "paths.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace tolvane_load {

namespace {

constexpr const char* kBuiltIn = "Chinese";

// Whether `path` is a directory entry itself, not a symbolic link.
bool IsNoLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode);
}

// Whether the path's last name is one that a folder lists: not empty, "." or "..".
bool EndsInEntry(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return !name.empty() && name != "." && name != "..";
}

// The Language folder the module reads: beside the folder that holds it.
std::string LanguageFolder(const std::string& modulePath) {
    // An absolute path whose last two names are entries, neither a symbolic link, names
    // the folder that resolving every name would give: that takes a call a name.
    const std::string folder = FolderOf(modulePath);
    if (modulePath[0] == '/' && EndsInEntry(modulePath) && EndsInEntry(folder) &&
        IsNoLink(modulePath) && IsNoLink(folder)) {
        const std::string base = FolderOf(folder);
        return (base == "/" ? "" : base) + "/Language";
    }
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(modulePath.c_str(), nullptr),
                                                         &std::free);
    const std::string module = resolved ? std::string(resolved.get()) : modulePath;
    const std::string base = FolderOf(FolderOf(module));
    return (base == "/" ? "" : base) + "/Language";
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

}  // namespace

std::vector<std::string> AvailableLanguages(const std::string& modulePath) {
    std::vector<std::string> names = {kBuiltIn};
    const std::string folder = LanguageFolder(modulePath);
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (dir) {
        while (const dirent* entry = readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || name == kBuiltIn) continue;
            if (IsRegularFile(folder + "/" + name + "/Tolvane" + name + ".xml")) names.push_back(name);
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
    if (NamesEntry(asked) && IsRegularFile(LanguageFolder(modulePath) + "/" + asked + "/Tolvane" +
                                           asked + ".xml"))
        return asked;
    const std::vector<std::string> names = AvailableLanguages(modulePath);
    for (const std::string& name : names)
        if (strcasecmp(name.c_str(), asked.c_str()) == 0) return name;
    const bool english = std::find(names.begin(), names.end(), "English") != names.end();
    const std::string chosen = english ? "English" : kBuiltIn;
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    *warning = "no translation named '" + asked + "' (available: " + list + "); " + chosen +
               " is used";
    return chosen;
}

}  // namespace tolvane_load
