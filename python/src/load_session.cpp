// SPDX-License-Identifier: MIT
#include "load_session.h"

#include <mutex>
#include <new>
#include <utility>


namespace tolvane_python {

namespace {

// The last share of a language this thread took and holds; null when it holds none.
thread_local LanguageShare* t_innermostShare = nullptr;

}  // namespace

bool ModuleHandle::Open(const std::string& path, std::string* error) {
    path_ = path;
    tolvane::host::Parser parser = tolvane::host::OpenParser(path, &module_, error);
    if (!parser) return false;
    // A box goes to the load that met the failure on its thread; one outside any load has no
    // one to go to and is dropped, never written to stderr.
    tolvane::host::RouteMessageBoxesToJobs(&module_);
    return true;
}

tolvane::host::Parser ModuleHandle::NewParser(const std::string& language, LanguageShare* share,
                                             std::vector<std::string>* warnings) {
    std::unique_lock<std::mutex> lock(languageMutex_);
    bool nested = false;
    for (const LanguageShare* held = t_innermostShare; held != nullptr; held = held->outer_)
        nested = nested || held->module_ == this;
    if (nested) {
        // The language cannot change while this thread holds it, and the queue must not make
        // this load wait for a switch that waits for the load around it.
        if (!language.empty() && language != language_)
            throw LanguageConflict("a load in " + language + " cannot run inside a load in " +
                                   language_ + " on the same thread (from its progress "
                                   "function): the module has one language at a time");
    } else {
        // However the turn ends (out of memory in the switch, say), the next ticket is served:
        // a turn that never ended would hold every later load for good.
        struct TurnEnd {
            ModuleHandle* module;
            std::unique_lock<std::mutex>* lock;
            ~TurnEnd() {
                if (!lock->owns_lock()) lock->lock();
                --module->waiting_;
                ++module->serving_;
                module->languageTurn_.notify_all();
            }
        };
        const uint64_t ticket = nextTicket_++;
        ++waiting_;
        const TurnEnd turnEnd{this, &lock};
        languageTurn_.wait(lock, [&] { return serving_ == ticket; });
        const std::string wanted = !language.empty()     ? language
                                   : !language_.empty() ? language_
                                                        : tolvane::host::DefaultLanguage();
        if (wanted != language_) {
            // First in the queue: no one goes in until the switch is done.
            languageTurn_.wait(lock, [&] { return holders_ == 0; });
            lock.unlock();
            tolvane::host::Parser parser(module_.createFileParser());
            std::vector<std::string> refused;
            if (parser) tolvane::host::InitializeLanguage(parser.get(), wanted, path_, &refused);
            lock.lock();
            if (parser) {
                language_ = wanted;
                languageWarnings_ = std::move(refused);
            }
        }
    }
    if (warnings != nullptr) *warnings = languageWarnings_;
    ++holders_;
    lock.unlock();
    share->Take(this);
    tolvane::host::Parser parser(module_.createFileParser());
    if (!parser) share->Release();
    return parser;
}

std::pair<unsigned, unsigned> ModuleHandle::LanguageQueue() {
    std::lock_guard<std::mutex> lock(languageMutex_);
    return {holders_, waiting_};
}

void ModuleHandle::ReleaseLanguage() {
    std::lock_guard<std::mutex> lock(languageMutex_);
    if (--holders_ == 0) languageTurn_.notify_all();
}

void LanguageShare::Take(ModuleHandle* module) {
    module_ = module;
    outer_ = t_innermostShare;
    t_innermostShare = this;
}

void LanguageShare::Release() {
    if (module_ == nullptr) return;
    t_innermostShare = outer_;  // shares of one thread end innermost first
    module_->ReleaseLanguage();
    module_ = nullptr;
}

void LoadReport::OnProblem(const tolvane::host::RecordProblem& problem) {
    AddError(problem.line, tolvane::host::ProblemText(problem));
    for (std::size_t i = 1; i < problem.messages.size(); ++i)
        AddError(problem.line, problem.messages[i]);
}

void LoadReport::OnNote(const tolvane::host::LoadNote& note) {
    if (note.warning)
        AddWarning(note.line, note.text);
    else
        AddError(note.line, note.text);
}

void LoadReport::AddStatus(const char* text) {
    try {
        messages_.push_back({text != nullptr ? text : "", false});
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
    }
}

void LoadReport::AddError(uint64_t line, const std::string& text) {
    try {
        errors_.push_back({line, text});
        messages_.push_back({text, true});
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
    }
}

void LoadReport::AddError(uint64_t line, const char* text) {
    try {
        AddError(line, std::string(text != nullptr ? text : ""));
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
    }
}

void LoadReport::AddWarning(uint64_t line, const std::string& text, bool aboutFile) {
    try {
        std::string where;
        if (aboutFile) where = (line != 0 ? path_ + ":" + std::to_string(line) : path_) + ": ";
        messages_.push_back({where + "warning: " + text, false});
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
    }
}

LoadSink::LoadSink(Poller* poller, LoadReport* report, bool* stopped, std::size_t file,
                   uint64_t size)
    : poller_(poller), report_(report), stopped_(stopped), file_(file), total_(size) {}

int32_t LoadSink::OnMessage(const char* text, const int32_t* isError) {
    if (isError != nullptr && *isError != 0) {
        report_->AddError(0, text);
    } else {
        report_->AddStatus(text);
        ++statuses_;
    }
    return 1;
}

void LoadSink::PollIfDue() {
    // A load that can report to no one any more ends at the next clock check.
    if (poller_ != nullptr && poller_->Stranded())
        *stopped_ = true;
    else if (throttle_.Due())
        PollNow();
}

void LoadSink::PollNow() {
    if (poller_ == nullptr || *stopped_) return;
    fresh_ = false;
    if (!poller_->Poll(position_, total_, file_)) *stopped_ = true;
    // Counted from the poll's end: a slow progress function does not make polls pile up.
    throttle_.Restart();
}

void LoadSink::Finish() {
    if (fresh_) PollNow();
}

}  // namespace tolvane_python
