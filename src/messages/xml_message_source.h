// SPDX-License-Identifier: MIT
// The translation source: message texts read from an XML translation file, with the built-in
// catalogue behind it for every id the file lacks.
#ifndef TOLVANE_MESSAGES_XML_MESSAGE_SOURCE_H
#define TOLVANE_MESSAGES_XML_MESSAGE_SOURCE_H

#include <cstdint>
#include <string>

#include "messages/message_source.h"
#include "messages/translation_reader.h"

namespace tolvane {

// Reads the file at construction; `valid` is 1 only when it is a well-formed XML document
// whose root is `resource`. The texts of the root's `string` children are indexed by id
// then, so lookups never go back to the document, which is not kept.
//
// The file is outside input, read as ReadTranslation reads a document (no other file, no
// entity reference in a text). Anything but a regular file, or one larger than
// kMaxFileSize, is unusable as well.
class CXmlMessageSource : public CMessageSource {
public:
    static constexpr uint64_t kMaxFileSize = 64u << 20;

    explicit CXmlMessageSource(const std::string& path);

    // The file's text for `messageId` (possibly empty, and then still a success), or the
    // catalogue's when the file has none or did not load.
    int32_t LoadUtf8Text(std::string& text, uint32_t messageId) override;

private:
    bool Load(const std::string& path);

    // The first `string` of each id in document order.
    TranslationTexts texts_;
};

}  // namespace tolvane

#endif
