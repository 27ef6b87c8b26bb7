#include "load_session.h"

#include <mutex>
#include <new>
#include <utility>

#include "error_lines.h"
#include "load_job.h"

namespace tolvane_python {

namespace {

thread_local LoadSink* t_currentSink = nullptr;

// The module calls this on the thread of the load that met the failure; a box outside any
// load has no one to go to and is dropped, never written to stderr.
void RouteMessageBox(void*, const char* text) {
    if (t_currentSink != nullptr) t_currentSink->OnMessageBox(text);
}

}  // namespace

CurrentSink::CurrentSink(LoadSink* sink) { t_currentSink = sink; }
CurrentSink::~CurrentSink() { t_currentSink = nullptr; }

bool ModuleHandle::Open(const std::string& path, std::string* error) {
    path_ = path;
    tolvane_load::Parser parser = tolvane_load::OpenParser(path, &module_, error);
    if (!parser) return false;
    module_.RouteMessageBoxes(&RouteMessageBox, nullptr);
    return true;
}

tolvane_load::Parser ModuleHandle::NewParser(const std::string& language,
                                             std::shared_lock<std::shared_mutex>* lock) {
    std::string wanted = language;
    for (;;) {
        std::shared_lock<std::shared_mutex> shared(languageLock_);
        if (wanted.empty()) wanted = language_.empty() ? tolvane_load::DefaultLanguage() : language_;
        if (language_ == wanted) {
            tolvane_load::Parser parser(module_.createFileParser());
            if (parser) *lock = std::move(shared);
            return parser;
        }
        shared.unlock();
        std::unique_lock<std::shared_mutex> exclusive(languageLock_);
        if (language_ != wanted) {
            tolvane_load::Parser parser(module_.createFileParser());
            if (!parser) return parser;
            parser->Initialize(wanted.c_str());
            language_ = wanted;
        }
    }
}

void LoadReport::OnProblem(const tolvane_load::RecordProblem& problem) {
    AddError(problem.line, tolvane_load::ProblemText(problem));
    for (std::size_t i = 1; i < problem.messages.size(); ++i)
        AddError(problem.line, problem.messages[i]);
}

void LoadReport::OnNote(const tolvane_load::LoadNote& note) {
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

LoadSink::LoadSink(Poller* poller, LoadReport* report)
    : poller_(poller), report_(report), lastPoll_(std::chrono::steady_clock::now()) {}

int32_t LoadSink::OnMessage(const char* text, const int32_t* isError) {
    if (isError != nullptr && *isError != 0)
        report_->AddError(0, text);
    else
        report_->AddStatus(text);
    return 1;
}

void LoadSink::PollIfDue() {
    if (std::chrono::steady_clock::now() - lastPoll_ >= kPollInterval) PollNow();
}

void LoadSink::PollNow() {
    if (poller_ == nullptr || stopped_) return;
    fresh_ = false;
    if (!poller_->Poll(position_, total_)) stopped_ = true;
    // Counted from the poll's end: a slow progress function does not make polls pile up.
    lastPoll_ = std::chrono::steady_clock::now();
}

void LoadSink::Finish() {
    if (fresh_) PollNow();
}

}  // namespace tolvane_python
