// SPDX-License-Identifier: MIT
// Paths as text: what the host library derives from a path without asking the file system.
#ifndef TOLVANE_HOST_PATHS_H
#define TOLVANE_HOST_PATHS_H

#include <string>

namespace tolvane::host {

// The folder that holds `path`: "." for a bare name, "/" for a name at the root.
inline std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace tolvane::host

#endif
