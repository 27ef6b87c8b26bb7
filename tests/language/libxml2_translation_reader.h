// SPDX-License-Identifier: MIT
// The translation reader the module used before it read documents with expat, kept here as
// the reference of the differential test: libxml2 with no network, no DTD loading and no
// entity substitution, the root's `string` children read from the tree.
#ifndef TOLVANE_TESTS_LANGUAGE_LIBXML2_TRANSLATION_READER_H
#define TOLVANE_TESTS_LANGUAGE_LIBXML2_TRANSLATION_READER_H

#include <string>

#include "messages/translation_reader.h"

namespace tolvane {
namespace testing {

// As ReadTranslation, by libxml2. `firstError`, when given, receives the code of libxml2's
// first error or warning about the document (0: none).
bool ReadTranslationWithLibxml2(const std::string& document, TranslationTexts& texts,
                                int* firstError = nullptr);

}  // namespace testing
}  // namespace tolvane

#endif
