// SPDX-License-Identifier: MIT
// The module as a host reaches it: dlopen and dlsym, by default the build tree's Tolvane.so.
// Tests need both exported functions. It depends on nothing of the host library, so that the
// tests of that library never reach the module through the code they test.
#ifndef TOLVANE_TESTS_LOADED_MODULE_H
#define TOLVANE_TESTS_LOADED_MODULE_H

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "tolvane/tolvane.h"

namespace tolvane {
namespace testing {

class LoadedModule {
public:
#ifdef TOLVANE_MODULE_PATH
    LoadedModule() : LoadedModule(TOLVANE_MODULE_PATH) {}
#endif
    // Throws std::runtime_error when the module does not load or lacks an export.
    explicit LoadedModule(const std::string& path) {
        // A name without a slash would make dlopen search the library path instead.
        const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
        handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            const char* reason = dlerror();
            throw std::runtime_error("cannot load the module " + path + ": " +
                                     (reason != nullptr ? reason : "unknown error"));
        }
        create = reinterpret_cast<CreateFileParserFunction>(dlsym(handle_, "CreateFileParser"));
        setMessageBoxHandler = reinterpret_cast<SetMessageBoxHandlerFunction>(
            dlsym(handle_, "SetMessageBoxHandler"));
        if (create == nullptr || setMessageBoxHandler == nullptr) {
            dlclose(handle_);
            throw std::runtime_error(path + (create == nullptr
                                                 ? " exports no CreateFileParser"
                                                 : " exports no SetMessageBoxHandler"));
        }
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    ~LoadedModule() { dlclose(handle_); }

    // A new plug-in object, destroyed through its virtual destructor.
    std::unique_ptr<IFileParser> Create() const { return std::unique_ptr<IFileParser>(create()); }

    CreateFileParserFunction create = nullptr;
    SetMessageBoxHandlerFunction setMessageBoxHandler = nullptr;

private:
    void* handle_ = nullptr;
};

}  // namespace testing
}  // namespace tolvane

#endif
