#include "platform/module_path.h"

#include <dlfcn.h>

namespace tolvane {
namespace platform {

namespace {
// Any address inside the module names it to dladdr.
const char kAnchor = 0;
}  // namespace

std::string ModuleFilePath() {
    Dl_info info;
    if (dladdr(&kAnchor, &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    return info.dli_fname;
}

}  // namespace platform
}  // namespace tolvane
