#include "load_session.h"

#include <mutex>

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
    for (;;) {
        std::shared_lock<std::shared_mutex> shared(languageLock_);
        if (language_ == language) {
            tolvane_load::Parser parser(module_.createFileParser());
            if (parser) *lock = std::move(shared);
            return parser;
        }
        shared.unlock();
        std::unique_lock<std::shared_mutex> exclusive(languageLock_);
        if (language_ != language) {
            tolvane_load::Parser parser(module_.createFileParser());
            if (!parser) return parser;
            parser->Initialize(language.c_str());
            language_ = language;
        }
    }
}

LoadSink::LoadSink(Poller* poller) : poller_(poller), lastPoll_(std::chrono::steady_clock::now()) {}

int32_t LoadSink::OnMessage(const char* text, const int32_t* isError) {
    messages_.push_back({text != nullptr ? text : "", isError != nullptr && *isError != 0});
    return 1;
}

void LoadSink::OnMessageBox(const char* text) { messages_.push_back({text, true}); }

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
