// Finding and opening Tolvane.so: the host reaches the module only through dlopen and dlsym.
#ifndef TOLVANE_TOOLS_MODULE_LOADER_H
#define TOLVANE_TOOLS_MODULE_LOADER_H

#include <string>  // paths and error texts
#include <vector>  // candidate paths

#include "tolvane/tolvane.h"

namespace tolvane_load {

// Where the module is looked for, in order, relative to the folder of the running
// executable: Plugins/Tolvane.so, ../Plugins/Tolvane.so (both for the build tree), then the
// install layout's ../lib/tolvane/Plugins/Tolvane.so.
std::vector<std::string> ModuleCandidates();

// The first candidate that exists, else the first candidate.
std::string DefaultModulePath();

class Module {
public:
    Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();

    // dlopen and look up CreateFileParser (required) and SetMessageBoxHandler (optional).
    bool Open(const std::string& path, std::string* error);

    ::CreateFileParserFunction createFileParser = nullptr;
    ::SetMessageBoxHandlerFunction setMessageBoxHandler = nullptr;

private:
    void* handle_ = nullptr;
};

}  // namespace tolvane_load

#endif
