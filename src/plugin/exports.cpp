// SPDX-License-Identifier: MIT
// The module's two exported functions; nothing else is visible outside it.
#include <new>

#include "platform/message_box.h"
#include "platform/thread_exit.h"
#include "plugin/file_parser_plugin.h"

#define TOLVANE_EXPORT extern "C" __attribute__((visibility("default")))

TOLVANE_EXPORT tolvane::IFileParser* CreateFileParser() {
    // No exception leaves the module: running out of memory gives null. The unwind of a
    // thread that ends meanwhile (in a host's allocation function, say) passes.
    try {
        return new (std::nothrow) tolvane::CFileParserPlugin();
    } catch (const tolvane::platform::ThreadExit&) {
        throw;
    } catch (...) {
        return nullptr;
    }
}

TOLVANE_EXPORT void SetMessageBoxHandler(void (*handler)(void* context, const char* text),
                                         void* context) {
    tolvane::platform::SetMessageBoxHandler(handler, context);
}
