// SPDX-License-Identifier: MIT
#include "messages/language.h"

#include <new>

#include "messages/message_source.h"
#include "messages/xml_message_source.h"
#include "platform/module_path.h"

namespace tolvane {

namespace {

// The host's name for the language of the built-in catalogue, compared byte for byte.
const char kCatalogueLanguage[] = "Chinese";

}  // namespace

std::string TranslationBase(const std::string& modulePath) {
    const size_t nameSlash = modulePath.rfind('/');
    if (nameSlash == std::string::npos || nameSlash == 0) return std::string();
    const size_t folderSlash = modulePath.rfind('/', nameSlash - 1);
    if (folderSlash == std::string::npos || folderSlash == 0) return std::string();
    return modulePath.substr(0, folderSlash + 1);
}

std::string TranslationPath(const std::string& base, const std::string& language) {
    return base + "Language/" + language + "/Tolvane" + language + ".xml";
}

bool NamesTranslationFile(const std::string& language) {
    return language.find('/') == std::string::npos && language != "." && language != "..";
}

int32_t InstallMessageSource(const std::string& path, int32_t useTranslationFile) {
    // The built-in catalogue is served by its one lasting source, which needs no memory.
    if (useTranslationFile == 0) return SetMessageSource(BuiltInMessageSource());
    CMessageSource* source = nullptr;
    try {
        source = new CXmlMessageSource(path);
    } catch (const std::bad_alloc&) {
        source = nullptr;  // out of memory: nothing changes
    }
    return SetMessageSource(source);
}

void SelectLanguage(const char* language) {
    if (language == nullptr) return;
    const std::string name(language);
    if (name == kCatalogueLanguage) {
        InstallMessageSource(std::string(), 0);
        return;
    }
    if (!NamesTranslationFile(name)) return;  // as for a missing file: the source in force stays
    InstallMessageSource(TranslationPath(TranslationBase(platform::ModuleFilePath()), name), 1);
}

}  // namespace tolvane
