// SPDX-License-Identifier: MIT
// Choosing the process's message language: the built-in catalogue for "Chinese", otherwise
// the translation file of that language beside the module's folder.
#ifndef TOLVANE_MESSAGES_LANGUAGE_H
#define TOLVANE_MESSAGES_LANGUAGE_H

#include <cstdint>
#include <string>

namespace tolvane {

// Installs the message source for `language` for the whole process. A translation file
// that is missing or unusable leaves the source in force as it was.
void SelectLanguage(const char* language);

// Makes a source current: a fresh one from the translation file at `path` when
// `useTranslationFile` is non-zero, otherwise the built-in catalogue's. Returns 1 when it
// became current; 0 when the file did not load (or memory ran out), and then the source in
// force stays.
int32_t InstallMessageSource(const std::string& path, int32_t useTranslationFile);

// The folder that holds the Language folder, for a module at `modulePath`: the parent of the
// module's folder with its final "/", or empty (paths then are relative) when either the
// module's name or its folder's name has no "/" before it other than a leading one.
// "/opt/host/Plugins/Tolvane.so" gives "/opt/host/"; "/Tolvane.so" and "Tolvane.so" give "".
std::string TranslationBase(const std::string& modulePath);

// base + "Language/<language>/Tolvane<language>.xml".
std::string TranslationPath(const std::string& base, const std::string& language);

// False for a name that cannot name a translation file of its own: one containing "/", and
// "." and "..", which would lead out of the Language folder.
bool NamesTranslationFile(const std::string& language);

}  // namespace tolvane

#endif
