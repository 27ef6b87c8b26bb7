// SPDX-License-Identifier: MIT
#include "platform/module_path.h"

#include <dlfcn.h>
#include <link.h>

namespace tolvane {
namespace platform {

namespace {
// Any address inside the module names it to dladdr.
const char kAnchor = 0;
}  // namespace

std::string ModuleFilePath() {
    Dl_info info;
    struct link_map* map = nullptr;
    if (dladdr1(&kAnchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        info.dli_fname == nullptr)
        return std::string();
    std::string path = info.dli_fname;
    // A host that opened the module by a relative path gets that path back, which names
    // another file once the host changes its working directory. The loader keeps the
    // absolute folder it found the module in; use it, as the module's full path.
    char origin[4096];
    if (path[0] != '/' && map != nullptr && dlinfo(map, RTLD_DI_ORIGIN, origin) == 0) {
        const size_t slash = path.rfind('/');
        path = std::string(origin) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
    }
    return path;
}

}  // namespace platform
}  // namespace tolvane
