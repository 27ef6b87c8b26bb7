// SPDX-License-Identifier: MIT
// Reading a translation document: the texts of the `string` children of its `resource` root,
// by message id, from the document's bytes in memory.
#ifndef TOLVANE_MESSAGES_TRANSLATION_READER_H
#define TOLVANE_MESSAGES_TRANSLATION_READER_H

#include <cstdint>
#include <string>
#include <unordered_map>

namespace tolvane {

// UTF-8 texts by message id.
using TranslationTexts = std::unordered_map<uint32_t, std::string>;

// Fills `texts` from `document`, a translation file's bytes. True when the document is a
// well-formed XML 1.0 document whose root is `resource`; then `texts` holds, for every id
// whose decimal form an `id` attribute spells, the `value` of the first such `string` in
// document order (an absent `value` is the empty text). `texts` is left in no defined state
// when the result is false.
//
// The document is outside input:
// - Its encoding is the one its byte-order mark or declaration names (UTF-8 without either);
//   anything but UTF-8 is converted through iconv first. A byte-order mark that contradicts
//   the declaration, or a name iconv does not know, makes the document unusable.
// - No other file is ever read: no DTD, no external entity.
// - An entity reference other than the five predefined ones and character references in the
//   `id` or `value` of a `string` makes the document unusable: its text cannot be served as
//   written. Entity expansion elsewhere is bounded, so that entity bombs are refused quickly.
// - Attributes that only a DTD default supplies are not read.
// Throws std::bad_alloc when memory runs out.
bool ReadTranslation(const std::string& document, TranslationTexts& texts);

// The id an `id` text stands for, when it is the decimal form of one: digits only, no sign,
// no leading zero, no blanks, at most 2^32 - 1. Any other text matches no message id.
bool ParseMessageId(const std::string& text, uint32_t& id);

}  // namespace tolvane

#endif
