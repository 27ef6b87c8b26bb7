// SPDX-License-Identifier: MIT
// The errors of a load as the user reads them, one line each: "FILE:LINE: message", the
// record's text indented below, and at the end how many bad records were not shown.
#ifndef TOLVANE_HOST_ERROR_LINES_H
#define TOLVANE_HOST_ERROR_LINES_H

#include <cstdint>  // line numbers
#include <string>   // the file's name, texts
#include <vector>   // lines

#include "loading/load_watcher.h"
#include "reports/console.h"
#include "tolvane/host/results.h"

namespace tolvane::host {

// Prints each problem and note of one file's load as the watcher finds it.
class ErrorLines final : public LoadListener {
public:
    ErrorLines(Console* console, std::string file) : console_(console), file_(std::move(file)) {}

    void OnProblem(const RecordProblem& problem) override;
    void OnNote(const LoadNote& note) override;

private:
    Console* console_;
    std::string file_;
};

}  // namespace tolvane::host

#endif
