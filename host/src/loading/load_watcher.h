// SPDX-License-Identifier: MIT
// The progress and message sink that the module loads through: it passes progress and status
// messages on to the display, and turns the module's error messages into errors of the file
// with line numbers. The module reports each record's messages first and then the record's
// offset, by a progress report; so a record's messages are held until that report arrives,
// and the line is found from the offset. Every record mark the module met is kept, so that
// the facts of the file (header, entry address, counts) can be read after the load.
#ifndef TOLVANE_HOST_LOAD_WATCHER_H
#define TOLVANE_HOST_LOAD_WATCHER_H

#include <cstdint>  // offsets, counts
#include <cstring>  // the invalid-record text compared
#include <memory>   // the facts, read once
#include <string>   // texts
#include <utility>  // marks handed over
#include <vector>   // held messages, problems, notes

#include "records/file_facts.h"
#include "records/file_text.h"
#include "records/record_diagnosis.h"
#include "records/record_marks.h"
#include "tolvane/host/results.h"
#include "tolvane/tolvane.h"

namespace tolvane::host {

class LoadWatcher : public tolvane::IProgressSink {
public:
    // The bad records shown of a file when the host names no number, and as many of the
    // error messages that concern no record.
    static constexpr uint64_t kDefaultMaxErrors = 20;

    // `display` receives the progress and the status messages; `listener` the problems and
    // notes. Either may be null. `maxErrors`: the bad records kept and shown, and the error
    // messages about the file; the rest are only counted. 0: all.
    LoadWatcher(tolvane::IProgressSink* display, LoadListener* listener,
                uint64_t maxErrors = kDefaultMaxErrors)
        : display_(display),
          listener_(listener),
          shown_(maxErrors == 0 ? UINT64_MAX : maxErrors) {}

    // Opens the file that is about to be loaded, to read records and lines from it later.
    // A file that cannot be opened only costs the line numbers and diagnoses.
    void Begin(const std::string& path);
    // The same for a file that the input check saw as `checked`, with its last bytes `tail`:
    // the file is opened only when more is read of it than its tail (see FileText::Defer).
    void Begin(const std::string& path, const FileIdentity& checked, const FileTail& tail) {
        text_.Defer(path, checked, tail);
    }

    // Called once per record, millions of times: the common case, a record that came without
    // messages, only keeps its mark.
    int32_t OnProgress(const uint32_t* position, const uint32_t* total) override {
        if (state_ == State::kScanning && *position < *total && group_ == 0 &&
            marks_.TryAdd(*position))
            return display_ != nullptr ? ShowProgress(position, total) : 1;
        return OnOtherProgress(position, total);
    }
    int32_t Unused1() override { return 0; }
    int32_t Unused2() override { return 0; }
    // Past the cap, a bad record's two messages (the invalid-record text, then the record's
    // own) are only noted, without a copy: a file of bad records costs little more than a
    // good one.
    int32_t OnMessage(const char* text, const int32_t* isError) override {
        if (capped_ && text != nullptr && isError != nullptr && *isError != 0) {
            if (group_ == 0 && std::strcmp(text, invalidText_.c_str()) == 0) {
                skippedInvalid_ = true;
                ++group_;
                return 1;
            }
            if (group_ == 1 && skippedInvalid_ && (text[0] == 'S' || text[0] == 's')) {
                skippedEcho_ = true;
                ++group_;
                return 1;
            }
        }
        return OnOtherMessage(text, isError);
    }

    // After the load: the messages that followed the last record, a record at which the
    // module stopped without a word, the count that did not match, a missing termination
    // record. `readFacts`: also read the file's facts (one more pass over the file). Throws
    // std::bad_alloc when memory runs out, once OutOfMemoryCause() says what was being done.
    void Finish(bool readFacts);

    const LoadLog& Log() const { return log_; }
    // Whether something of the load could not be kept for want of memory: a message, a
    // record's mark, the file's text read again. Nothing is then derived from what was kept
    // (no termination or count check, no facts): it may be incomplete.
    bool OutOfMemory() const { return outOfMemory_ != nullptr; }
    // What could not be kept first, for "out of memory while ...": "keeping the module's
    // messages", "noting where the file's records start", "reading the file again for its
    // lines and records"; null when nothing.
    const char* OutOfMemoryCause() const { return outOfMemory_; }
    // Hands the record marks over, once Finish has run: a host that reads the file's facts
    // later keeps them, not the watcher and its open file.
    RecordMarks TakeMarks() { return std::move(marks_); }
    // The file's facts once Finish(true) has read them; null otherwise.
    const FileFacts* Facts() const { return facts_.get(); }

private:
    enum class State { kBefore, kScanning, kScanEnded };

    // Both out of line, so that the per-record path saves no registers.
    int32_t OnOtherProgress(const uint32_t* position, const uint32_t* total);
    int32_t OnOtherMessage(const char* text, const int32_t* isError);
    [[gnu::noinline]] int32_t ShowProgress(const uint32_t* position, const uint32_t* total);
    void Hold(const char* text);
    void MoveHeldAfterScan();
    void RecordEnds(uint64_t offset);
    void Settle(RecordProblem problem);
    void Deliver(RecordProblem problem);
    void AddNote(LoadNote note);
    void FinishSteps(bool readFacts, const char** doing);
    uint64_t LineOf(uint64_t offset);
    RecordDiagnosis DiagnoseAt(uint64_t offset, std::string* record);
    bool IsFirstMark(uint64_t offset) const;
    // The first record's diagnosis, with the text before it on its line.
    RecordDiagnosis DiagnoseFirst(uint64_t offset, const RecordDiagnosis& asRecord);
    // Notes the first thing that could not be kept.
    void NoteOutOfMemory(const char* doing) {
        if (outOfMemory_ == nullptr) outOfMemory_ = doing;
    }

    tolvane::IProgressSink* display_;
    LoadListener* listener_;
    uint64_t shown_;  // the cap of problems and of error notes
    FileText text_;
    RecordMarks marks_;
    LoadLog log_;
    std::unique_ptr<FileFacts> facts_;

    // The scan has begun once a status message follows a progress report of 0 out of the
    // file's size; the final report (the whole size) ends it.
    State state_ = State::kBefore;
    bool progressAtStart_ = false;
    // The last record that came with messages, and the last refused as invalid (which the
    // module echoes and which does not stop the scan); UINT64_MAX for none.
    uint64_t lastReported_ = UINT64_MAX;
    uint64_t lastInvalid_ = UINT64_MAX;
    bool otherRefused_ = false;  // a record other than an S6 was refused
    const char* outOfMemory_ = nullptr;
    bool marksLost_ = false;  // a mark could not be kept: the marks are no longer added
    // The current record's messages: group_ of them, of which the first heldCount_ texts of
    // held_ are kept; past the cap, the invalid-record text and the record's own text are
    // only noted (skippedInvalid_, skippedEcho_).
    std::vector<std::string> held_;
    std::size_t heldCount_ = 0;
    std::size_t group_ = 0;
    bool skippedInvalid_ = false;
    bool skippedEcho_ = false;
    bool capped_ = false;       // scanning, the problems shown are all there, none held back
    std::string invalidText_;  // the message that comes before a record's own text
    std::vector<std::string> afterScan_;
    std::vector<RecordProblem> heldS6_;  // S6 records, while no other record was refused
};

}  // namespace tolvane::host

#endif
