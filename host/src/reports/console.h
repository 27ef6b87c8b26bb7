// SPDX-License-Identifier: MIT
// What the user sees: the module's status and error messages, a progress bar on a terminal,
// the module's message boxes, and the tool's own lines. The only unit of the host library
// that prints.
#ifndef TOLVANE_HOST_CONSOLE_H
#define TOLVANE_HOST_CONSOLE_H

#include <chrono>   // redraw interval
#include <cstdint>  // callback values
#include <string>   // the bar's label, box texts
#include <vector>   // box texts

#include "base/printable_text.h"
#include "tolvane/host/output.h"
#include "tolvane/host/progress.h"
#include "tolvane/tolvane.h"

namespace tolvane::host {

class Console final : public tolvane::IProgressSink {
public:
    // Writes to stderr. On a terminal: a progress bar and marked errors in colour (unless
    // NO_COLOR is set); elsewhere one line per message. Quiet: errors only. Silent: nothing,
    // for when stderr carries a machine-readable report that holds the errors itself.
    explicit Console(bool quiet, bool silent = false);

    // Called once per record, millions of times: stores the pair and looks at the clock only
    // every ProgressThrottle::kCallsPerClockCheck calls.
    int32_t OnProgress(const uint32_t* position, const uint32_t* total) override {
        if (!bar_) return 1;
        position_ = *position;
        total_ = *total;
        if (throttle_.Count()) RedrawIfDue();
        return 1;
    }
    int32_t Unused1() override { return 0; }
    int32_t Unused2() override { return 0; }
    int32_t OnMessage(const char* text, const int32_t* isError) override;

    // A message box of the module: shown at once, clearly marked, also when quiet.
    void ShowMessageBox(const char* text);
    // A line about a place in a file, also when quiet: `location` ("FILE:LINE: ", already
    // printable) marked as an error or a warning, then `text`.
    void ShowFileLine(const std::string& location, const std::string& text, bool warning);
    // A line that belongs to the one before it, indented: a record's text.
    void ShowDetail(const std::string& text);

    // Starts a load: the redraw clock starts afresh.
    void BeginLoad();
    // Ends a load: removes the bar.
    void EndLoad();

    // Whether a message or the bar could not be shown for want of memory.
    bool OutOfMemory() const { return outOfMemory_; }

private:
    static constexpr std::chrono::milliseconds kRedrawInterval{50};

    void RedrawIfDue();
    void DrawBar();
    void ClearBar();
    void PrintLine(const std::string& prefix, const char* text);

    bool quiet_;
    bool silent_;
    bool bar_;
    bool colour_;
    bool barShown_ = false;
    uint32_t position_ = 0;
    uint32_t total_ = 0;
    ProgressThrottle throttle_{kRedrawInterval};
    std::string label_;  // the last status message, shown beside the bar
    bool outOfMemory_ = false;
};


}  // namespace tolvane::host

#endif
