// SPDX-License-Identifier: MIT
// Finding and opening Tolvane.so: the host reaches the module only through dlopen and dlsym.
#ifndef TOLVANE_HOST_MODULE_H
#define TOLVANE_HOST_MODULE_H

#include <memory>  // the parser object's owner
#include <string>  // paths and error texts
#include <vector>  // candidate paths

#include "tolvane/tolvane.h"

namespace tolvane::host {

// Where the module is looked for, in order, relative to the folder of the running
// executable: Plugins/Tolvane.so, ../Plugins/Tolvane.so (both for the build tree), then the
// install layout's ../lib/tolvane/Plugins/Tolvane.so.
std::vector<std::string> ModuleCandidates();

// The first candidate that exists; empty when none does (Module::Open then names them all).
std::string DefaultModulePath();

class Module {
public:
    Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();

    // dlopen and look up CreateFileParser (required) and SetMessageBoxHandler (optional).
    // An empty path asks for the default module, which is not there: the error names every
    // candidate.
    bool Open(const std::string& path, std::string* error);

    // Routes the module's message boxes to `handler` until the module is closed, when its
    // default (stderr) is restored. Nothing when the module has no SetMessageBoxHandler.
    void RouteMessageBoxes(void (*handler)(void* context, const char* text), void* context);

    // Leaves the module loaded for the rest of the process, when the process is about to
    // end: its message boxes go back to its default, and the destructor no longer closes it.
    void LeaveLoaded();

    ::CreateFileParserFunction createFileParser = nullptr;
    ::SetMessageBoxHandlerFunction setMessageBoxHandler = nullptr;

private:
    void* handle_ = nullptr;
    bool routed_ = false;
};

// Owns a parser object: Close, then delete, as the host must end every object it creates.
struct ParserCloser {
    void operator()(tolvane::IFileParser* parser) const {
        parser->Close();
        delete parser;
    }
};
using Parser = std::unique_ptr<tolvane::IFileParser, ParserCloser>;

// Opens the module at `path` into `module` and creates a parser object. Null, with the
// reason in `error`, when the module cannot be loaded or gives no object.
Parser OpenParser(const std::string& path, Module* module, std::string* error);

// What a parser object says about itself.
struct ModuleFacts {
    std::string version;
    std::string author;
    std::string description;
    std::string filter;  // the file-dialog filter
    std::string format;  // the format's name
};
ModuleFacts ReadModuleFacts(tolvane::IFileParser& parser);

}  // namespace tolvane::host

#endif
