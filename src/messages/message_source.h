// SPDX-License-Identifier: MIT
// Message sources: what turns a message id into its text, and the one source in force for
// the whole process.
//
// Threads: separate plug-in objects may load on separate threads at once, so lookups run
// concurrently with each other and, against the host's contract but without harm, with
// Initialize. A lookup takes no lock; a source replaced while a lookup still uses it is
// destroyed only once that lookup is done.
#ifndef TOLVANE_MESSAGES_MESSAGE_SOURCE_H
#define TOLVANE_MESSAGES_MESSAGE_SOURCE_H

#include <cstdint>
#include <string>

namespace tolvane {

// The default source: the built-in catalogue.
class CMessageSource {
public:
    CMessageSource() = default;
    virtual ~CMessageSource() = default;
    CMessageSource(const CMessageSource&) = delete;
    CMessageSource& operator=(const CMessageSource&) = delete;

    // Fills `text` (empty on entry) with the text of `messageId` in the process's codeset:
    // LoadUtf8Text's text, delivered. Non-zero when a text was found.
    virtual int32_t LoadText(std::string& text, uint32_t messageId);

    // Fills `text` (empty on entry) with the text of `messageId` as UTF-8, before delivery;
    // non-zero when a text was found. The built-in catalogue counts an empty text as absent.
    // LoadMessageText delivers and cuts the text in one step from here, so that a cut falls
    // between whole characters of the codeset it is delivered in.
    virtual int32_t LoadUtf8Text(std::string& text, uint32_t messageId);

    // 1 when the source can serve lookups; a translation source sets it from its file.
    int32_t valid = 1;

protected:
    // The catalogue lookup, as UTF-8, that every kind of source falls back on.
    static int32_t LoadCatalogueText(std::string& text, uint32_t messageId);
};

// The built-in catalogue's source: in force from the module's load until Initialize first
// installs another, it lives as long as the module and no replacement destroys it.
CMessageSource* BuiltInMessageSource();

// Makes `source` the source in force and destroys the one it replaces (never the built-in
// one) once no lookup still uses it; `source` is owned from here on unless it is the built-in
// one. Refuses, returning 0, a null source or one whose `valid` is 0 (which it destroys).
// Waits for lookups already running, never for ones that begin later; replacements from
// several threads take turns.
int32_t SetMessageSource(CMessageSource* source);

// Copies the text of `messageId`, delivered in the process's codeset and terminated, into
// `buffer` of `capacity` bytes. A text longer than capacity - 1 bytes is cut after the last
// whole character that fits. Returns the bytes written with the terminator, or 0 when there
// is no text (the buffer then holds the empty string) or no buffer (then it is untouched).
int32_t LoadMessageText(uint32_t messageId, char* buffer, int32_t capacity);

}  // namespace tolvane

#endif
