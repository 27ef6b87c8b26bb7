#include "messages/message_source.h"

#include <cstring>
#include <memory>
#include <new>

#include "messages/catalogue.h"
#include "platform/codeset.h"

namespace tolvane {

namespace {

// The process-wide source in force. Released only when the module is unloaded.
std::unique_ptr<CMessageSource> g_current;

}  // namespace

int32_t CMessageSource::LoadCatalogueText(std::string& text, uint32_t messageId) {
    const char* utf8 = CatalogueText(messageId);
    if (utf8 == nullptr || utf8[0] == '\0') return 0;  // an empty entry counts as absent
    text = platform::ToProcessCodeset(utf8);
    return 1;
}

int32_t CMessageSource::LoadText(std::string& text, uint32_t messageId) {
    return LoadCatalogueText(text, messageId);
}

CMessageSource* GetMessageSource() {
    if (!g_current) g_current.reset(new (std::nothrow) CMessageSource());
    return g_current.get();
}

int32_t SetMessageSource(CMessageSource* source) {
    if (source == nullptr) return 0;
    if (source->valid == 0) {
        delete source;
        return 0;
    }
    g_current.reset(source);
    return 1;
}

int32_t LoadMessageText(uint32_t messageId, char* buffer, int32_t capacity) {
    // A negative capacity cannot describe a buffer; it is refused like a zero one.
    if (buffer == nullptr || capacity <= 0) return 0;
    CMessageSource* source = GetMessageSource();
    if (source == nullptr) return 0;
    buffer[0] = '\0';
    std::string text;
    if (source->LoadText(text, messageId) == 0) return 0;
    const size_t needed = text.size() + 1;
    if (needed <= static_cast<size_t>(capacity)) {
        std::memcpy(buffer, text.c_str(), needed);
        return static_cast<int32_t>(needed);
    }
    std::memcpy(buffer, text.data(), static_cast<size_t>(capacity) - 1);
    buffer[capacity - 1] = '\0';
    return capacity;
}

}  // namespace tolvane
