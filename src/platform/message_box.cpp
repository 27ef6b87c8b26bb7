#include "platform/message_box.h"

#include <cstdio>

namespace tolvane {
namespace platform {

namespace {

void WriteToStderr(void*, const char* text) { std::fprintf(stderr, "%s\n", text); }

MessageBoxHandler g_handler = WriteToStderr;
void* g_context = nullptr;

}  // namespace

void ShowMessageBox(const char* text) {
    // The box is shown from the module's exception handlers: whatever a host's handler
    // throws stays here.
    try {
        g_handler(g_context, text ? text : "");
    } catch (...) {
    }
}

void SetMessageBoxHandler(MessageBoxHandler handler, void* context) {
    g_handler = handler ? handler : WriteToStderr;
    g_context = handler ? context : nullptr;
}

}  // namespace platform
}  // namespace tolvane
