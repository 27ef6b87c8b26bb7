// SPDX-License-Identifier: MIT
#include "reports/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

namespace tolvane::host {

namespace {

constexpr int kBarWidth = 30;

int TerminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// The longest start of `text` that takes at most `columns` columns on the terminal, cut at
// a character boundary of the process codeset.
std::string FitColumns(const std::string& text, int columns) {
    std::mbstate_t state{};
    std::size_t at = 0;
    int used = 0;
    while (at < text.size()) {
        wchar_t wide = 0;
        const std::size_t length = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
        if (length == 0 || length > text.size() - at) break;  // NUL, invalid or incomplete
        const int width = wcwidth(wide);
        if (used + (width > 0 ? width : 0) > columns) break;
        used += width > 0 ? width : 0;
        at += length;
    }
    return text.substr(0, at);
}

}  // namespace

void PrintOut(const std::string& text) { PrintReport(text, false); }

void PrintReport(const std::string& text, bool onStderr) {
    std::fputs(PrintableLines(text).c_str(), onStderr ? stderr : stdout);
}

void PrintOutOfMemory(const char* doing) {
    std::fputs("tolvane-load: out of memory while ", stderr);
    std::fputs(doing, stderr);
    std::fputs("\n", stderr);
}

void PrintError(const std::string& message) {
    std::fprintf(stderr, "tolvane-load: %s\n", PrintableText(message).c_str());
}

Console::Console(bool quiet, bool silent)
    : quiet_(quiet || silent),
      silent_(silent),
      bar_(!quiet_ && isatty(STDERR_FILENO) == 1),
      colour_(isatty(STDERR_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr &&
              !(std::getenv("TERM") != nullptr && std::strcmp(std::getenv("TERM"), "dumb") == 0)) {}

void Console::BeginLoad() {
    throttle_.Reset();
    position_ = total_ = 0;
}

void Console::EndLoad() {
    ClearBar();
    std::fflush(stderr);
}

int32_t Console::OnMessage(const char* text, const int32_t* isError) {
    if (text == nullptr) return 1;
    const bool error = isError != nullptr && *isError != 0;
    // No exception may reach the module: a text that cannot be shown for want of memory
    // is noted, and the load job ends with that.
    try {
        // The load watcher holds the module's errors back and shows them with their lines;
        // one that reaches the console is shown as it is.
        if (error) {
            PrintLine(colour_ ? "\033[1;31merror:\033[0m " : "error: ", text);
        } else {
            if (bar_) label_ = PrintableLine(text);  // shown beside the bar only
            if (!quiet_) PrintLine("", text);
        }
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
    }
    return 1;
}

void Console::ShowMessageBox(const char* text) {
    try {
        PrintLine(colour_ ? "\033[1;33m[message box]\033[0m " : "[message box] ",
                  text ? text : "");
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
    }
}

void Console::ShowFileLine(const std::string& location, const std::string& text, bool warning) {
    std::string prefix = location;
    if (warning) prefix += "warning: ";
    if (colour_) prefix = (warning ? "\033[1;33m" : "\033[1;31m") + prefix + "\033[0m";
    PrintLine(prefix, text.c_str());
}

void Console::ShowDetail(const std::string& text) { PrintLine("    ", text.c_str()); }

void Console::PrintLine(const std::string& prefix, const char* text) {
    if (silent_) return;
    ClearBar();
    std::fprintf(stderr, "%s%s\n", prefix.c_str(), PrintableLine(text).c_str());
    if (bar_) DrawBar();
}

void Console::RedrawIfDue() {
    if (!throttle_.Due()) return;
    throttle_.Restart();
    // Called from inside the module: a bar that cannot be drawn for want of memory is noted.
    try {
        DrawBar();
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
    }
}

void Console::DrawBar() {
    if (total_ == 0 && !barShown_) return;
    const uint32_t position = position_ > total_ ? total_ : position_;
    const uint64_t percent = total_ == 0 ? 100 : uint64_t{position} * 100 / total_;
    const int filled = static_cast<int>(percent * kBarWidth / 100);
    char bar[kBarWidth + 1];
    std::memset(bar, '#', static_cast<std::size_t>(filled));
    std::memset(bar + filled, '.', static_cast<std::size_t>(kBarWidth - filled));
    bar[kBarWidth] = '\0';
    // "[bar] 100%  " takes kBarWidth + 8 columns; the label gets what the line has left.
    const std::string label = FitColumns(label_, TerminalColumns() - kBarWidth - 9);
    std::fprintf(stderr, "\r[%s] %3u%%  %s\033[K", bar, static_cast<unsigned>(percent),
                 label.c_str());
    std::fflush(stderr);
    barShown_ = true;
}

void Console::ClearBar() {
    if (!barShown_) return;
    std::fputs("\r\033[K", stderr);
    barShown_ = false;
}

}  // namespace tolvane::host
