// SPDX-License-Identifier: MIT
// The Python host's side of a load, apart from Python itself: the module opened once per
// process with its language kept per module, the progress sink that polls the interpreter
// about 20 times a second, and each file's report of what its load said.
#ifndef TOLVANE_PYTHON_LOAD_SESSION_H
#define TOLVANE_PYTHON_LOAD_SESSION_H

#include <chrono>              // the poll interval
#include <condition_variable>  // the language's queue
#include <cstddef>             // file indexes
#include <cstdint>             // callback values
#include <mutex>               // the language's queue
#include <stdexcept>           // a nested load in another language
#include <string>              // paths, texts
#include <utility>             // paths moved in
#include <vector>              // messages

#include "tolvane/host_library.h"
#include "tolvane/tolvane.h"

namespace tolvane_python {

class ModuleHandle;

// A load's share of the language in force: taken by ModuleHandle::NewParser, given back when
// the load ends (here, or at the end of its scope). Shares of one thread nest, as a load
// made by a progress function runs inside the load that called it.
class LanguageShare {
public:
    LanguageShare() = default;
    ~LanguageShare() { Release(); }
    LanguageShare(const LanguageShare&) = delete;
    LanguageShare& operator=(const LanguageShare&) = delete;

    void Release();

private:
    friend class ModuleHandle;
    void Take(ModuleHandle* module);

    ModuleHandle* module_ = nullptr;  // null: nothing held
    LanguageShare* outer_ = nullptr;  // the share this thread held before, of any module
};

// A load asked for a language other than the one in force, on a thread whose load in that
// one has not ended (a progress function's load): it would wait for itself.
struct LanguageConflict : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The module file, opened for the life of the process (the package keeps one per path).
class ModuleHandle {
public:
    // Opens the module and makes one parser object to show it is usable; false with the
    // reason. Message boxes of the module go to the load running on the same thread.
    bool Open(const std::string& path, std::string* error);

    const std::string& Path() const { return path_; }

    // A new parser object whose messages come in `language`, or null; `share` holds the
    // language until the load ends. The language is one setting of the whole module: loads
    // are let in in the order they asked, each as soon as the ones before it are in, and one
    // that needs another language waits until the loads in force have ended; loads that ask
    // after it wait behind it, so that no stream of loads in one language keeps it waiting.
    // A load inside a load of this thread (from its progress function) goes in at once in
    // the same language, and throws LanguageConflict for another. An empty name takes the
    // language in force, or the default one before the first load. A translation the module
    // refused when the language was set gives, to every load in it, the warnings of
    // InitializeLanguage in *warnings (when not null): English or the built-in texts are
    // then in force.
    tolvane::host::Parser NewParser(const std::string& language, LanguageShare* share,
                                   std::vector<std::string>* warnings = nullptr);

    // For tests: the loads that hold the language, and those waiting to be let in.
    std::pair<unsigned, unsigned> LanguageQueue();

private:
    friend class LanguageShare;
    void ReleaseLanguage();

    tolvane::host::Module module_;
    std::string path_;
    std::mutex languageMutex_;
    std::condition_variable languageTurn_;  // a load's turn came, or the last share ended
    std::string language_;  // the name Initialize was last given; empty before the first
    std::vector<std::string> languageWarnings_;  // why language_ is not what is in force
    unsigned holders_ = 0;  // loads holding the language
    unsigned waiting_ = 0;  // loads that asked and are not yet let in
    uint64_t nextTicket_ = 0;  // the place in the queue of the next load that asks
    uint64_t serving_ = 0;     // the place in the queue of the next load to be let in
};

// What the Python side does when the load has been quiet long enough: checks for signals
// and calls the progress function, with the interpreter lock taken. False stops the load.
class Poller {
public:
    virtual bool Poll(uint64_t position, uint64_t total, std::size_t file) = 0;
    // Asked more often, without the lock: whether nothing can be polled any more (the
    // interpreter finalises); the load then stops at once.
    virtual bool Stranded() = 0;

protected:
    ~Poller() = default;
};

// One message of a load, as the user reads it: a status text of the module, or an error.
struct LoadMessage {
    std::string text;
    bool error;
};

// An error of a file as the user reads it: the line of its record (0: none) and the text.
struct ErrorEntry {
    uint64_t line;
    std::string text;
};

// What one load of one file said, in order: the module's status texts, and the errors and
// warnings that the load watcher made of its error messages, with their lines. Called from
// inside the module, so nothing here throws: memory that runs out is noted instead.
class LoadReport final : public tolvane::host::LoadListener {
public:
    explicit LoadReport(std::string path) : path_(std::move(path)) {}

    void OnProblem(const tolvane::host::RecordProblem& problem) override;
    void OnNote(const tolvane::host::LoadNote& note) override;

    void AddStatus(const char* text);
    void AddError(uint64_t line, const std::string& text);
    // The same for a text of the module (null: empty), which is copied inside, so that no
    // allocation failure escapes into the module.
    void AddError(uint64_t line, const char* text);
    // Kept as a message: "FILE:LINE: warning: text"; without the file and line when it
    // concerns the load, not the file (`aboutFile` false).
    void AddWarning(uint64_t line, const std::string& text, bool aboutFile = true);

    const std::vector<LoadMessage>& Messages() const { return messages_; }
    const std::vector<ErrorEntry>& Errors() const { return errors_; }
    bool OutOfMemory() const { return outOfMemory_; }

private:
    std::string path_;
    std::vector<LoadMessage> messages_;
    std::vector<ErrorEntry> errors_;
    bool outOfMemory_ = false;
};

// What the module reports through: progress, which polls the interpreter, and the status
// texts that the load watcher passes on.
class LoadSink final : public tolvane::IProgressSink {
public:
    // At most one poll each kPollInterval: the progress function's rate, and how soon a
    // Ctrl-C is seen.
    static constexpr std::chrono::milliseconds kPollInterval{50};

    // `poller` may be null: then nothing is polled. A poll that says stop, or a poller that
    // is stranded, sets *stopped: the job then refuses every write, and the load ends at
    // once (LoadStopped, which the module takes as a failed load), also where it writes
    // nothing (a pre-fill refused at its first chunk, a window that takes no byte). The
    // progress of file `file` is told in bytes of its text, `size` of them (a pre-fill's:
    // 0 of size).
    LoadSink(Poller* poller, LoadReport* report, bool* stopped, std::size_t file, uint64_t size);

    // Thrown out of OnProgress into the module to end its load: it catches any exception a
    // callback throws, and the load then fails.
    struct LoadStopped {};

    // Called once per record, millions of times: the clock (and whether the poller is
    // stranded) is looked at only every ProgressThrottle::kCallsPerClockCheck calls.
    int32_t OnProgress(const uint32_t* position, const uint32_t* total) override {
        // The module reports a pre-fill between its second and third status texts ("Buffer
        // No", "Initializing buffer...", "Buffer initialized successfully"), in chunks; the
        // scan after the first or the third, in bytes.
        if (!scanning_ && statuses_ != 2) scanning_ = true;
        if (scanning_) {
            position_ = *position;
            total_ = *total;
        }
        fresh_ = true;
        if (throttle_.Count()) PollIfDue();
        if (*stopped_) throw LoadStopped{};
        return 1;
    }
    int32_t Unused1() override { return 0; }
    int32_t Unused2() override { return 0; }
    int32_t OnMessage(const char* text, const int32_t* isError) override;

    // Hands the last report to the poller if it has not had it (the end of a file).
    void Finish();

private:
    void PollIfDue();
    void PollNow();

    Poller* poller_;
    LoadReport* report_;
    bool* stopped_;
    bool fresh_ = false;  // a report came since the last poll
    bool scanning_ = false;  // the scan's reports have begun
    unsigned statuses_ = 0;  // status texts so far
    std::size_t file_;
    uint64_t position_ = 0;
    uint64_t total_;
    tolvane::host::ProgressThrottle throttle_{kPollInterval};
};

}  // namespace tolvane_python

#endif
