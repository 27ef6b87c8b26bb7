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

// The last name of `path`: all of it when it holds no slash, "" when it ends in one.
inline std::string NameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `name` in `folder`, as FolderOf gives folders: "/name" at the root.
inline std::string InFolder(const std::string& folder, const std::string& name) {
    return (folder == "/" ? "" : folder) + "/" + name;
}

// The input name with its extension (if any) replaced by .bin, in the input's folder.
inline std::string DefaultOutput(const std::string& input) {
    const std::size_t slash = input.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = input.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart) return input + ".bin";
    return input.substr(0, dot) + ".bin";
}

}  // namespace tolvane::host

#endif
