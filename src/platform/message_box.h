// SPDX-License-Identifier: MIT
// The modal message box: a host-installed handler, or one line on stderr by default.
#ifndef TOLVANE_PLATFORM_MESSAGE_BOX_H
#define TOLVANE_PLATFORM_MESSAGE_BOX_H

namespace tolvane {
namespace platform {

using MessageBoxHandler = void (*)(void* context, const char* text);

// Shows `text` and returns when the handler returns, as a modal box would.
void ShowMessageBox(const char* text);

// Installs the process-wide handler; null restores the stderr default.
void SetMessageBoxHandler(MessageBoxHandler handler, void* context);

}  // namespace platform
}  // namespace tolvane

#endif
