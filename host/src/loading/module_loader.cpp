// SPDX-License-Identifier: MIT
#include "tolvane/host/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/paths.h"

namespace tolvane::host {

namespace {

// The running program's folder, its links resolved. From the absolute name it was started
// by, as the kernel keeps it (a shell's search and a full path give one; the dynamic linker
// puts the program's there when it is run by hand): a process's first look at /proc costs
// more than the whole resolution. /proc/self/exe for a relative name, which another
// working folder would make name something else, for a name that resolves to nothing, and
// for a program that runs with rights its caller lacks (set-user-ID, capabilities): the
// name is the caller's, and a link in it could be turned elsewhere once the program runs.
std::string ExecutableFolder() {
    char path[PATH_MAX + 1];
    const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (getauxval(AT_SECURE) == 0 && started != nullptr && started[0] == '/' &&
        realpath(started, path) != nullptr)
        return FolderOf(path);
    const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    if (length <= 0) return ".";
    path[length] = '\0';
    return FolderOf(path);
}

}  // namespace

std::vector<std::string> ModuleCandidates() {
    const std::string folder = ExecutableFolder();
    std::vector<std::string> candidates = {folder + "/Plugins/Tolvane.so",
                                           folder + "/../Plugins/Tolvane.so",
                                           folder + "/" TOLVANE_INSTALLED_MODULE};
    if (std::string(TOLVANE_INSTALLED_MODULE) != "../lib/tolvane/Plugins/Tolvane.so")
        candidates.push_back(folder + "/../lib/tolvane/Plugins/Tolvane.so");
    return candidates;
}

std::string DefaultModulePath() {
    for (const std::string& candidate : ModuleCandidates())
        if (access(candidate.c_str(), F_OK) == 0) return candidate;
    return {};
}

Module::~Module() {
    if (routed_) setMessageBoxHandler(nullptr, nullptr);
    if (handle_ != nullptr) dlclose(handle_);
}

void Module::LeaveLoaded() {
    if (routed_) setMessageBoxHandler(nullptr, nullptr);
    routed_ = false;
    handle_ = nullptr;
}

void Module::RouteMessageBoxes(void (*handler)(void* context, const char* text), void* context) {
    if (setMessageBoxHandler == nullptr) return;
    setMessageBoxHandler(handler, context);
    routed_ = true;
}

bool Module::Open(const std::string& path, std::string* error) {
    if (path.empty()) {
        const std::vector<std::string> candidates = ModuleCandidates();
        std::string list;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            list += (i == 0 ? "" : i + 1 == candidates.size() ? " or " : ", ") + candidates[i];
        *error = "cannot load the module: there is none at " + list;
        return false;
    }
    if (access(path.c_str(), F_OK) != 0) {
        *error = "cannot load the module " + path + ": " + std::strerror(errno);
        return false;
    }
    // A name without a slash would make dlopen search the library path instead.
    const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        *error = "cannot load the module " + path + ": " + (reason ? reason : "unknown error");
        return false;
    }
    createFileParser =
        reinterpret_cast<::CreateFileParserFunction>(dlsym(handle_, "CreateFileParser"));
    if (createFileParser == nullptr) {
        *error = path + " is not a Tolvane module: it exports no CreateFileParser";
        return false;
    }
    setMessageBoxHandler = reinterpret_cast<::SetMessageBoxHandlerFunction>(
        dlsym(handle_, "SetMessageBoxHandler"));
    return true;
}

Parser OpenParser(const std::string& path, Module* module, std::string* error) {
    if (!module->Open(path, error)) return nullptr;
    Parser parser(module->createFileParser());
    if (!parser) *error = path + ": CreateFileParser gave no parser object";
    return parser;
}

ModuleFacts ReadModuleFacts(tolvane::IFileParser& parser) {
    // The module writes each text into a buffer of the host's; 256 bytes hold any of them.
    char version[256] = {}, author[256] = {}, description[256] = {};
    char filter[256] = {}, format[256] = {};
    parser.GetVersion(version);
    parser.GetAuthor(author);
    parser.GetDescription(description);
    parser.GetFilter(filter, format);
    return {version, author, description, filter, format};
}

}  // namespace tolvane::host
