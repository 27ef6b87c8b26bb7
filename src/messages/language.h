// Choosing the process's message language: the built-in catalogue for "Chinese", otherwise
// the translation file of that language beside the module's folder.
#ifndef TOLVANE_MESSAGES_LANGUAGE_H
#define TOLVANE_MESSAGES_LANGUAGE_H

namespace tolvane {

// Installs the message source for `language` for the whole process. A translation file
// that is missing or unusable leaves the source in force as it was.
void SelectLanguage(const char* language);

}  // namespace tolvane

#endif
