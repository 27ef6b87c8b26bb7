// SPDX-License-Identifier: MIT
#include "platform/message_box.h"

#include <cstdio>

#include "platform/thread_exit.h"

namespace tolvane {
namespace platform {

namespace {

void WriteToStderr(void*, const char* text) { std::fprintf(stderr, "%s\n", text); }

MessageBoxHandler g_handler = WriteToStderr;
void* g_context = nullptr;

}  // namespace

void ShowMessageBox(const char* text) {
    // The box tells of an exception the module caught: whatever a host's handler throws
    // stays here, but for the unwind of a thread that ends inside the handler (one that
    // writes the text out makes a cancellation point).
    try {
        g_handler(g_context, text ? text : "");
    } catch (const ThreadExit&) {
        throw;
    } catch (...) {
    }
}

void SetMessageBoxHandler(MessageBoxHandler handler, void* context) {
    g_handler = handler ? handler : WriteToStderr;
    g_context = handler ? context : nullptr;
}

}  // namespace platform
}  // namespace tolvane
