// SPDX-License-Identifier: MIT
// The file path of the loaded module itself, for finding its translation files.
#ifndef TOLVANE_PLATFORM_MODULE_PATH_H
#define TOLVANE_PLATFORM_MODULE_PATH_H

#include <string>

namespace tolvane {
namespace platform {

// The path the module was loaded from, as the dynamic loader knows it; empty if unknown.
std::string ModuleFilePath();

}  // namespace platform
}  // namespace tolvane

#endif
