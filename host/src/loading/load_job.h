// SPDX-License-Identifier: MIT
// The jobs of tolvane-load, each given options already read from the command line: load a
// file through the module and write its image, or show the versions. They print only
// through the console unit and return the exit status; they never exit.
#ifndef TOLVANE_HOST_LOAD_JOB_H
#define TOLVANE_HOST_LOAD_JOB_H

#include <string>  // paths and names
#include <vector>  // inputs

#include "loading/load_request.h"

namespace tolvane::host {

enum ExitStatus {
    kLoaded = 0,
    kNotLoaded = 1,
    kUsage = 2,  // also an input that cannot be read, an output path that cannot be used
    kModuleMissing = 3,
    kWriteFailed = 4,  // the image, or the report on standard output
    kOutOfMemory = 5,
};

struct LoadOptions {
    std::vector<std::string> inputs;  // loaded in turn into one buffer, one image
    std::string output;  // empty: the (one) input's name with .bin
    RequestOptions request;
    std::string language;
    std::string module;
    bool quiet = false;
    bool map = false;
    bool noImage = false;
    bool sync = false;
    bool overlapLater = false;  // bytes that two inputs write: the later wins, not an error
    bool info = false;          // the facts of each input and its map; no image
    bool json = false;          // one JSON document on stdout in place of summary and map
};

// Checks the inputs and the output, loads the inputs in turn through the module into one
// sparse host buffer, writes the image atomically, and prints the summary (and map), the
// facts of each input (info), or a JSON document (json). Memory that runs
// out anywhere outside the module ends the job with kOutOfMemory, a line that says what was
// being done, and no temporary file. With `endsProcess`, the caller exits right after: the
// module stays loaded and the buffer's memory mapped, for the kernel to take back at exit
// instead of their being taken apart first (every file is closed, and the image in place,
// when this returns).
ExitStatus RunLoad(const LoadOptions& options, bool endsProcess = false);

// Prints the tool's version and what the module at `modulePath` says about itself.
ExitStatus ShowVersion(const std::string& toolVersion, const std::string& modulePath);

}  // namespace tolvane::host

#endif
