// SPDX-License-Identifier: MIT
// The message language asked for, matched against the translations a module has: the
// built-in Chinese texts and each Language/<name>/Tolvane<name>.xml beside the module's
// folder. The module itself takes a name as it is and falls back silently; this says what
// there is.
#ifndef TOLVANE_HOST_LANGUAGE_H
#define TOLVANE_HOST_LANGUAGE_H

#include <string>  // names and paths
#include <vector>  // the names available, warnings

#include "tolvane/tolvane.h"

namespace tolvane::host {

// "Chinese" and the name of each folder under the Language folder beside the folder of
// `modulePath` that holds its translation file, sorted.
std::vector<std::string> AvailableLanguages(const std::string& modulePath);

// The name to give the module for `asked`: the available one that matches it without regard
// to case. Any other name gives English (the built-in Chinese when there is no English
// translation) and a warning that lists the available names.
std::string ChooseLanguage(const std::string& asked, const std::string& modulePath,
                           std::string* warning);

// Selects the message language of the module of `parser` for `asked`: the name ChooseLanguage
// gives, given to Initialize, and then checked. The module stays silently on the texts in
// force when it refuses a translation (empty, over 64 MiB, not well-formed, not in its
// declared encoding, an entity it does not take), so the check asks it for a message text
// (that of a partial load, refused before anything is read) before and after, and against
// the built-in texts and English where that is needed to tell. A refused translation gives
// a warning naming its file and English instead, as an unknown name does; the built-in
// Chinese texts when English is refused too. Returns the language in force; each warning
// (ChooseLanguage's too) goes to *warnings. Initialize's rule holds: no load may run
// meanwhile, on any object of the module.
std::string InitializeLanguage(tolvane::IFileParser* parser, const std::string& asked,
                               const std::string& modulePath, std::vector<std::string>* warnings);

// "Chinese" when the locale the user asks for (LC_ALL, LC_MESSAGES, LANG, the first one
// set) is a zh locale and the codeset in force can show its texts, else "English". A zh
// locale that is not installed leaves plain ASCII in force, where every Chinese character
// would reach the terminal as escapes.
std::string DefaultLanguage();

}  // namespace tolvane::host

#endif
