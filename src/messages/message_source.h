// Message sources: what turns a message id into its text, and the one source in force for
// the whole process.
#ifndef TOLVANE_MESSAGES_MESSAGE_SOURCE_H
#define TOLVANE_MESSAGES_MESSAGE_SOURCE_H

#include <cstdint>
#include <string>

namespace tolvane {

// The default source: the built-in catalogue. The slots after LoadText (menus, toolbars,
// bitmaps, dialogs, closing) keep the class's virtual layout; the module never calls them
// and they serve nothing here.
class CMessageSource {
public:
    CMessageSource() = default;
    virtual ~CMessageSource() = default;
    CMessageSource(const CMessageSource&) = delete;
    CMessageSource& operator=(const CMessageSource&) = delete;

    // Fills `text` (empty on entry) with the text of `messageId` in the process's codeset;
    // non-zero when a non-empty text was found.
    virtual int32_t LoadText(std::string& text, uint32_t messageId);

    virtual int32_t LoadMenuResource(uint32_t) { return 0; }
    virtual int32_t LoadToolBarResource(uint32_t) { return 0; }
    virtual int32_t LoadBitmapResource(uint32_t) { return 0; }
    virtual int32_t LoadDialogTemplate(uint32_t) { return 0; }
    virtual void CloseResourceLibrary() {}

    // 1 when the source can serve lookups; a translation source sets it from its file.
    int32_t valid = 1;

protected:
    // The catalogue lookup that every kind of source falls back on.
    static int32_t LoadCatalogueText(std::string& text, uint32_t messageId);
};

// The source in force, creating the default one on first use; null only when out of memory.
CMessageSource* GetMessageSource();

// Makes `source` (owned from here on) the source in force and destroys the one it replaces.
// Refuses, returning 0, a null source or one whose `valid` is 0 (which it destroys).
int32_t SetMessageSource(CMessageSource* source);

// Copies the text of `messageId`, terminated, into `buffer` of `capacity` bytes, truncating
// to capacity - 1 bytes. Returns the bytes written with the terminator, or 0 when there is
// no text (the buffer then holds the empty string) or no buffer (then it is untouched).
int32_t LoadMessageText(uint32_t messageId, char* buffer, int32_t capacity);

}  // namespace tolvane

#endif
