// SPDX-License-Identifier: MIT
#include "image/signal_cleanup.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace tolvane::host {

namespace {

// The temporary files that a signal handler removes before the process dies: one slot per
// image being written, so that savers on several threads are each covered. A slot's word
// holds the process that claimed it (a child made by fork inherits the table, and must not
// remove its parent's files) and its stage; its name is in place before the stage says
// kPending, so the handler only reads names that no one writes, and calls unlink.
enum Stage : uint64_t {
    kCreating = 1,  // the file is being made, the name not yet complete; lasts one mkostemp
    kPending = 2,   // the file exists under the name
    kRemoving = 3,  // a signal handler took the name; never reused, the process is ending
};
constexpr unsigned kStageBits = 8;
constexpr std::size_t kPendingSlots = 64;  // more savers at once are saved, but not covered

struct PendingSlot {
    std::atomic<uint64_t> word{0};  // 0: free; else (process << kStageBits) | stage
    // Initialised, so that the table is set up at compile time: a constructor run at start
    // would touch each of its 64 pages, a page fault each.
    char path[PATH_MAX + 1] = {};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the signal handler reads the slots");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets the flag");

PendingSlot g_slots[kPendingSlots];
// Set by the first signal handler: no temporary file is made after it, so that its one pass
// over the slots misses none.
std::atomic<bool> g_ending{false};
std::atomic<void (*)(int, unsigned)> g_signalNotice{nullptr};
static_assert(std::atomic<void (*)(int, unsigned)>::is_always_lock_free, "the handler reads it");

uint64_t SlotWord(pid_t process, Stage stage) {
    return (static_cast<uint64_t>(process) << kStageBits) | stage;
}

// Waits for a slot whose file another thread is making (signals blocked there, so that
// thread is never this one), a millisecond at a time and for about two seconds at most: a
// file system that hangs must not keep the process from dying.
uint64_t AwaitCreated(const PendingSlot& slot, uint64_t creating) {
    uint64_t word = slot.word.load();
    for (int waits = 0; word == creating && waits < 2000; ++waits) {
        poll(nullptr, 0, 1);
        word = slot.word.load();
    }
    return word;
}

// Each signal's standing with the cleanup: 0 not touched, else one of these.
enum Disposition : uint8_t {
    kInstalling = 1,  // its action is being set; whether it stays is not yet known
    kCleanup = 2,     // the cleanup handles it
    kLeft = 3,        // it was ignored or had a handler, and has that again
};
std::atomic<uint8_t> g_dispositions[NSIG];
static_assert(std::atomic<uint8_t>::is_always_lock_free, "the signal handler reads them");

extern "C" void RemovePendingAndDie(int signal) {
    // A signal taken by another thread while its old action is being given back: once that
    // is done, the signal goes where it belonged (raised again, it stays pending until this
    // handler returns, then meets the old action).
    uint8_t disposition = g_dispositions[signal].load();
    for (int waits = 0; disposition == kInstalling && waits < 2000; ++waits) {
        poll(nullptr, 0, 1);
        disposition = g_dispositions[signal].load();
    }
    if (disposition == kLeft) {
        raise(signal);
        return;
    }
    g_ending.store(true);
    const pid_t self = getpid();
    const uint64_t creating = SlotWord(self, kCreating), pending = SlotWord(self, kPending);
    unsigned saves = 0;  // images being written; some may be renamed into place meanwhile
    for (PendingSlot& slot : g_slots) {
        uint64_t word = slot.word.load();
        if (word == creating) word = AwaitCreated(slot, word);
        if (word == pending && slot.word.compare_exchange_strong(word, SlotWord(self, kRemoving))) {
            unlink(slot.path);
            ++saves;
        }
    }
    if (void (*notice)(int, unsigned) = g_signalNotice.load(); notice != nullptr && saves > 0)
        notice(signal, saves);
    // Die by the same signal, so that the exit status tells what happened.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

// The signals that the process ignores or catches now, from the kernel's account of it: bit
// N - 1 for signal N. False when that account cannot be read.
bool SignalsTaken(uint64_t* taken) {
    int fd;
    do {
        fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    char text[8192];
    std::size_t length = 0;
    for (;;) {
        const ssize_t got = read(fd, text + length, sizeof text - 1 - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        length += static_cast<std::size_t>(got);
        if (length == sizeof text - 1) break;
    }
    close(fd);
    text[length] = '\0';
    uint64_t mask = 0;
    for (const char* field : {"\nSigIgn:", "\nSigCgt:"}) {
        const char* at = std::strstr(text, field);
        if (at == nullptr) return false;
        char* end = nullptr;
        mask |= std::strtoull(at + std::strlen(field), &end, 16);
        if (end == at + std::strlen(field)) return false;
    }
    *taken = mask;
    return true;
}

// Every signal whose default action ends the process (SIGKILL and SIGSTOP cannot be caught).
// A signal that is ignored or already has a handler (nohup, a host's own handlers) is left
// as it is and never touched: the kernel's account of the process names those, and each is
// asked before anything is set. The others get the cleanup in one call each; should one
// have been given a handler meanwhile by another thread, that is given back. Called with
// every signal blocked on this thread; allocates nothing.
void InstallSignalCleanupOnce() {
    int signals[NSIG];
    std::size_t count = 0;
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                       SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,
                       SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS})
        signals[count++] = signal;
#ifdef SIGSTKFLT
    signals[count++] = SIGSTKFLT;
#endif
    for (int signal = SIGRTMIN; signal <= SIGRTMAX && count < NSIG; ++signal)
        signals[count++] = signal;
    uint64_t taken = 0;
    const bool known = SignalsTaken(&taken);
    struct sigaction cleanup {};
    cleanup.sa_handler = RemovePendingAndDie;
    sigfillset(&cleanup.sa_mask);  // one cleanup at a time
    for (std::size_t i = 0; i < count; ++i) {
        const int signal = signals[i];
        if (!known || signal > 64 || (taken >> (signal - 1) & 1) != 0) {
            // Taken, or not known: asked first. The account can differ from what this
            // process is told (under valgrind every signal is caught by valgrind itself).
            struct sigaction current {};
            if (sigaction(signal, nullptr, &current) != 0) continue;
            if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0) {
                g_dispositions[signal].store(kLeft);
                continue;
            }
        }
        g_dispositions[signal].store(kInstalling);
        struct sigaction previous {};
        if (sigaction(signal, &cleanup, &previous) != 0) {
            g_dispositions[signal].store(0);
            continue;
        }
        if (previous.sa_handler == SIG_DFL && (previous.sa_flags & SA_SIGINFO) == 0) {
            g_dispositions[signal].store(kCleanup);
            continue;
        }
        sigaction(signal, &previous, nullptr);
        g_dispositions[signal].store(kLeft);
    }
}

}  // namespace

void InstallSignalCleanup() {
    static const bool installed = (InstallSignalCleanupOnce(), true);  // once, also under threads
    (void)installed;
}

int ClaimSlot() {
    const uint64_t creating = SlotWord(getpid(), kCreating);
    for (std::size_t i = 0; i < kPendingSlots; ++i) {
        uint64_t expected = 0;  // free
        if (g_slots[i].word.compare_exchange_strong(expected, creating)) return static_cast<int>(i);
    }
    return -1;
}

void NameSlot(int slot, const std::string& path) {
    // Written while the slot says kCreating, which the handler waits out unread.
    std::memcpy(g_slots[slot].path, path.c_str(), path.size() + 1);
}

void PublishSlot(int slot) { g_slots[slot].word.store(SlotWord(getpid(), kPending)); }

void ReleaseSlot(int slot) {
    if (slot < 0) return;
    uint64_t creating = SlotWord(getpid(), kCreating);  // no file was made under its name
    if (g_slots[slot].word.compare_exchange_strong(creating, 0)) return;
    uint64_t pending = SlotWord(getpid(), kPending);
    g_slots[slot].word.compare_exchange_strong(pending, 0);
}

bool EndingBySignal() { return g_ending.load(); }

void SetSignalNotice(void (*notice)(int signal, unsigned saves)) { g_signalNotice.store(notice); }

}  // namespace tolvane::host
