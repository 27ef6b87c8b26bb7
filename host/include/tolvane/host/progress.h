// SPDX-License-Identifier: MIT
// What a progress sink needs to stay cheap: the module reports once per record.
#ifndef TOLVANE_HOST_PROGRESS_H
#define TOLVANE_HOST_PROGRESS_H

#include <chrono>   // the interval
#include <cstdint>  // counts

namespace tolvane::host {

// For a progress sink that the module calls once per record, millions of times: the clock
// is looked at only every kCallsPerClockCheck calls, and a redraw or poll is due at most
// once each `interval` (counted from the end of the last one: a slow one does not pile up).
class ProgressThrottle {
public:
    static constexpr uint32_t kCallsPerClockCheck = 256;

    explicit ProgressThrottle(std::chrono::milliseconds interval) : interval_(interval) { Restart(); }
    // Counts a call: true on every kCallsPerClockCheck-th one, when the clock may be read.
    bool Count() { return ++calls_ % kCallsPerClockCheck == 0; }
    // Whether `interval` has passed since the last Restart.
    bool Due() const { return std::chrono::steady_clock::now() - last_ >= interval_; }
    // Starts the interval afresh (after a redraw or poll, or at a file's start).
    void Restart() { last_ = std::chrono::steady_clock::now(); }
    // Counts from zero again, as at a file's start.
    void Reset() {
        calls_ = 0;
        Restart();
    }

private:
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point last_;
    uint64_t calls_ = 0;
};

}  // namespace tolvane::host

#endif
