// The message language asked for, matched against the translations a module has: the
// built-in Chinese texts and each Language/<name>/Tolvane<name>.xml beside the module's
// folder. The module itself takes a name as it is and falls back silently; this says what
// there is.
#ifndef TOLVANE_HOST_LANGUAGE_CHOICE_H
#define TOLVANE_HOST_LANGUAGE_CHOICE_H

#include <string>  // names and paths
#include <vector>  // the names available

namespace tolvane_load {

// "Chinese" and the name of each folder under the Language folder beside the folder of
// `modulePath` that holds its translation file, sorted.
std::vector<std::string> AvailableLanguages(const std::string& modulePath);

// The name to give the module for `asked`: the available one that matches it without regard
// to case. Any other name gives English (the built-in Chinese when there is no English
// translation) and a warning that lists the available names.
std::string ChooseLanguage(const std::string& asked, const std::string& modulePath,
                           std::string* warning);

}  // namespace tolvane_load

#endif
