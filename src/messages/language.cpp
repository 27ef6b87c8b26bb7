#include "messages/language.h"

#include "messages/message_source.h"

namespace tolvane {

void SelectLanguage(const char*) { GetMessageSource(); }

}  // namespace tolvane
