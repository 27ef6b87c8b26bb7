// SPDX-License-Identifier: MIT
// The module as a host reaches it, through the host library's loader (dlopen, dlsym), by
// default the build tree's Tolvane.so. Tests need both exported functions.
#ifndef TOLVANE_TESTS_LOADED_MODULE_H
#define TOLVANE_TESTS_LOADED_MODULE_H

#include <memory>
#include <stdexcept>
#include <string>

#include "tolvane/host/module.h"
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
        std::string error;
        if (!module_.Open(path, &error)) throw std::runtime_error(error);
        if (module_.setMessageBoxHandler == nullptr)
            throw std::runtime_error(path + " exports no SetMessageBoxHandler");
        create = module_.createFileParser;
        setMessageBoxHandler = module_.setMessageBoxHandler;
    }

    // A new plug-in object, destroyed through its virtual destructor.
    std::unique_ptr<IFileParser> Create() const { return std::unique_ptr<IFileParser>(create()); }

    CreateFileParserFunction create = nullptr;
    SetMessageBoxHandlerFunction setMessageBoxHandler = nullptr;

private:
    tolvane::host::Module module_;
};

}  // namespace testing
}  // namespace tolvane

#endif
