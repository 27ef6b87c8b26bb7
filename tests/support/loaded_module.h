// The module as a host reaches it: dlopen on a built Tolvane.so (by default the build tree's)
// and dlsym on its two exported functions. Includes only the host SDK.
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
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
        create = reinterpret_cast<CreateFileParserFunction>(dlsym(handle_, "CreateFileParser"));
        setMessageBoxHandler =
            reinterpret_cast<SetMessageBoxHandlerFunction>(dlsym(handle_, "SetMessageBoxHandler"));
        if (create == nullptr || setMessageBoxHandler == nullptr) {
            dlclose(handle_);
            throw std::runtime_error("an exported function is missing from " + path);
        }
    }
    ~LoadedModule() { dlclose(handle_); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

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
