// SPDX-License-Identifier: MIT
#include "loading/load_watcher.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/printable_text.h"

namespace tolvane::host {

namespace {

// Enough of the file to hold the longest record (4 + 2 x 255 characters) and its line end.
constexpr std::size_t kRecordWindow = 520;
// The record's text shown with a problem, at most as long as the module's echo.
constexpr std::size_t kShownRecord = 256;

// What could not be kept, when memory runs out.
constexpr const char* kKeepingMessages = "keeping the module's messages";
constexpr const char* kKeepingMarks = "noting where the file's records start";
constexpr const char* kReadingAgain = "reading the file again for its lines and records";

// A record the module stops at, with more of the file after it: a field it cannot read, a
// byte count with no room for the address, or one that runs past the end of the file from
// a line before the last.
bool StopsBeforeTheEnd(const RecordDiagnosis& diagnosis) {
    using Kind = RecordDiagnosis::Kind;
    const bool relabelled = diagnosis.kind == Kind::kPastLine || diagnosis.kind == Kind::kText;
    const Kind met = relabelled ? diagnosis.asRead : diagnosis.kind;
    return met == Kind::kBadDigit || met == Kind::kNoRoom || (relabelled && met == Kind::kPastEnd);
}

// The text before the record mark at `offset` on its line, as much as `bytes` holds; a UTF-8
// byte-order mark at the start of the file is no text.
std::string_view LineBefore(std::string_view bytes, uint64_t offset) {
    const std::size_t start = bytes.find_last_of("\r\n");
    if (start != std::string_view::npos) return bytes.substr(start + 1);
    if (offset == bytes.size() && bytes.substr(0, 3) == "\xEF\xBB\xBF") return bytes.substr(3);
    return bytes;
}

}  // namespace

void LoadWatcher::Begin(const std::string& path) {
    std::string error;
    text_.Open(path, &error);  // without it, problems come without line numbers
}

int32_t LoadWatcher::ShowProgress(const uint32_t* position, const uint32_t* total) {
    return display_->OnProgress(position, total);
}

// No exception may reach the module: memory that runs out is noted, and the load job ends
// with that.
int32_t LoadWatcher::OnOtherProgress(const uint32_t* positionPointer,
                                     const uint32_t* totalPointer) try {
    const uint32_t position = *positionPointer, total = *totalPointer;
    switch (state_) {
        case State::kBefore:
            progressAtStart_ =
                position == 0 && (!text_.HasFile() || text_.HasSizeNow(total));
            break;
        case State::kScanning:
            if (position < total) {
                RecordEnds(position);
                break;
            }
            // The whole size: every record has been read. Nothing should be held here; what
            // is concerns the file.
            state_ = State::kScanEnded;
            capped_ = false;
            MoveHeldAfterScan();
            break;
        case State::kScanEnded:
            break;
    }
    return display_ != nullptr ? ShowProgress(positionPointer, totalPointer) : 1;
} catch (const std::bad_alloc&) {
    NoteOutOfMemory(kKeepingMessages);
    return 1;
}

int32_t LoadWatcher::OnOtherMessage(const char* text, const int32_t* isError) try {
    const bool error = isError != nullptr && *isError != 0;
    if (!error) {
        // The scan's status message comes right after its first progress report.
        if (state_ == State::kBefore && progressAtStart_) state_ = State::kScanning;
        progressAtStart_ = false;
        if (display_ != nullptr) display_->OnMessage(text, isError);
        return 1;
    }
    progressAtStart_ = false;
    if (text == nullptr) return 1;
    if (state_ == State::kBefore)
        AddNote({0, text, false});
    else if (state_ == State::kScanning)
        Hold(text);
    else
        afterScan_.emplace_back(text);
    return 1;
} catch (const std::bad_alloc&) {
    NoteOutOfMemory(kKeepingMessages);
    return 1;
}

void LoadWatcher::Hold(const char* text) {
    // The held texts keep their memory from record to record.
    if (heldCount_ < held_.size())
        held_[heldCount_].assign(text);
    else
        held_.emplace_back(text);
    ++heldCount_;
    ++group_;
}

void LoadWatcher::MoveHeldAfterScan() {
    if (skippedInvalid_) afterScan_.push_back(invalidText_);
    for (std::size_t i = 0; i < heldCount_; ++i) afterScan_.push_back(held_[i]);
    heldCount_ = group_ = 0;
    skippedInvalid_ = skippedEcho_ = false;
}

void LoadWatcher::RecordEnds(uint64_t offset) {
    // Once a mark is lost the marks tell nothing more: they are not added, at no cost of an
    // allocation a record.
    if (!marksLost_) {
        try {
            marks_.Add(offset);
        } catch (const std::bad_alloc&) {
            marksLost_ = true;
            NoteOutOfMemory(kKeepingMarks);
        }
    }
    if (group_ == 0) return;
    lastReported_ = offset;
    // An invalid record's message is followed by the record's own text.
    const bool echoed =
        skippedEcho_ || (heldCount_ >= 2 && (held_[heldCount_ - 1][0] == 'S' ||
                                             held_[heldCount_ - 1][0] == 's'));
    if (echoed) lastInvalid_ = offset;
    // Once the shown problems are all there and no S6 is held back, a bad record is only
    // counted.
    if (otherRefused_ && log_.problems.size() >= shown_) {
        ++log_.badRecords;
        heldCount_ = group_ = 0;
        skippedInvalid_ = skippedEcho_ = false;
        return;
    }
    RecordProblem problem;
    problem.offset = offset;
    const std::size_t messages = heldCount_ - (echoed ? 1 : 0);
    // The echo runs on to the next CR LF: the record is what comes before the first line end.
    if (echoed) {
        const std::string& echo = held_[heldCount_ - 1];
        problem.record = echo.substr(0, echo.find_first_of("\r\n"));
        invalidText_ = held_[0];
    }
    problem.messages.assign(held_.begin(), held_.begin() + messages);
    heldCount_ = group_ = 0;
    Settle(std::move(problem));
    capped_ = otherRefused_ && log_.problems.size() >= shown_ && !invalidText_.empty();
}

uint64_t LoadWatcher::LineOf(uint64_t offset) {
    try {
        return text_.Line(offset);
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory(kReadingAgain);
        return 0;
    }
}

RecordDiagnosis LoadWatcher::DiagnoseAt(uint64_t offset, std::string* record) try {
    if (!record->empty()) {
        const RecordDiagnosis fromEcho = DiagnoseRecord(*record, false);
        if (fromEcho.complete) return fromEcho;
    }
    const std::string_view bytes = text_.Bytes(offset, kRecordWindow);
    if (bytes.empty()) return RecordDiagnosis{};
    if (record->empty()) {
        const std::size_t end = bytes.find_first_of("\r\n");
        *record = std::string(bytes.substr(0, std::min({end, bytes.size(), kShownRecord})));
    }
    return DiagnoseRecord(bytes, offset + bytes.size() >= text_.Size());
} catch (const std::bad_alloc&) {
    NoteOutOfMemory(kReadingAgain);
    return RecordDiagnosis{};
}

bool LoadWatcher::IsFirstMark(uint64_t offset) const {
    RecordMarks::Reader reader(marks_);
    uint64_t first = 0;
    return reader.Next(&first) && first == offset;
}

RecordDiagnosis LoadWatcher::DiagnoseFirst(uint64_t offset, const RecordDiagnosis& asRecord) try {
    const std::size_t before = static_cast<std::size_t>(std::min<uint64_t>(offset, kRecordWindow));
    const std::string_view bytes = text_.Bytes(offset - before, before);
    if (bytes.size() != before) return asRecord;
    return DiagnoseFirstRecord(LineBefore(bytes, offset), asRecord);
} catch (const std::bad_alloc&) {
    NoteOutOfMemory(kReadingAgain);
    return asRecord;
}

void LoadWatcher::Settle(RecordProblem problem) {
    if (log_.badRecords++ == 0) {
        problem.line = LineOf(problem.offset);
        log_.firstBadLine = problem.line;
    }
    // An S6 is refused by type: the module's message comes with the record's text.
    const bool s6 = problem.record.size() >= 2 && problem.record[1] == '6';
    if (s6 && !otherRefused_) {
        if (heldS6_.size() < shown_) {
            if (problem.line == 0) problem.line = LineOf(problem.offset);
            heldS6_.push_back(std::move(problem));
        }
        return;
    }
    otherRefused_ = true;
    for (RecordProblem& held : heldS6_) Deliver(std::move(held));
    heldS6_.clear();
    Deliver(std::move(problem));
}

void LoadWatcher::Deliver(RecordProblem problem) {
    if (log_.problems.size() >= shown_) return;
    if (problem.line == 0) problem.line = LineOf(problem.offset);
    problem.diagnosis = DiagnoseAt(problem.offset, &problem.record);
    if (IsFirstMark(problem.offset))
        problem.diagnosis = DiagnoseFirst(problem.offset, problem.diagnosis);
    log_.problems.push_back(std::move(problem));
    if (listener_ != nullptr) listener_->OnProblem(log_.problems.back());
}

void LoadWatcher::AddNote(LoadNote note) {
    if (!note.warning && ++log_.errorNotes > shown_) return;
    if (!note.warning) ++log_.errorNotesShown;
    log_.notes.push_back(std::move(note));
    if (listener_ != nullptr) listener_->OnNote(log_.notes.back());
}

void LoadWatcher::Finish(bool readFacts) {
    log_.records = marks_.Count();
    // Memory that runs out here is noted with what was being done, for the load job to end
    // with, and thrown on.
    const char* doing = kKeepingMessages;
    try {
        FinishSteps(readFacts, &doing);
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory(doing);
        throw;
    }
}

void LoadWatcher::FinishSteps(bool readFacts, const char** doing) {
    MoveHeldAfterScan();
    // What follows is derived from what the load kept: the marks, the messages, the text read
    // again. When some of it could not be kept, it would be derived from an incomplete
    // account (a last record that is not the file's last, say): only the module's own
    // messages are passed on.
    if (OutOfMemory()) {
        for (RecordProblem& held : heldS6_) Deliver(std::move(held));
        heldS6_.clear();
        for (const std::string& text : afterScan_) AddNote({0, text, false});
        afterScan_.clear();
        return;
    }
    // The scan ended at a record that came without messages: the module stopped there
    // without a word, at a field it could not read.
    const bool scanEnded = state_ == State::kScanEnded;
    if (state_ == State::kScanning && !marks_.Empty() && lastReported_ != marks_.Last()) {
        RecordProblem problem;
        problem.offset = marks_.Last();
        Settle(std::move(problem));
    }
    // S6 records still held are the only records refused.
    for (RecordProblem& held : heldS6_) {
        held.countRecordOfS6 = true;
        Deliver(std::move(held));
    }
    heldS6_.clear();

    // Errors after the last record with every record read: the count check failed. The
    // file's count record says where, and the facts give both counts.
    if (readFacts || (scanEnded && !afterScan_.empty() && text_.HasFile())) {
        *doing = kReadingAgain;
        facts_ = std::make_unique<FileFacts>(ReadFileFacts(text_, marks_));
        *doing = kKeepingMessages;
    }
    std::size_t firstPlain = 0;
    if (scanEnded && !afterScan_.empty() && facts_ && facts_->countType == '5' &&
        facts_->countKnown && !facts_->CountMatches()) {
        AddNote({facts_->countLine,
                 afterScan_[0] + ": the file states " +
                     Plural(facts_->count, "data record", "data records") + ", " +
                     std::to_string(facts_->DataRecords()) + " were read",
                 false});
        firstPlain = 1;
    }

    // The last record read is the file's last one when the scan went on after it: the scan
    // reached the end, or that record was refused as invalid, which does not stop it.
    if (!marks_.Empty() && (scanEnded || lastInvalid_ == marks_.Last())) {
        unsigned char lastType = 0;
        bool known = false;
        if (facts_) {
            lastType = facts_->lastType;
            known = facts_->records == marks_.Count();
        } else {
            *doing = kReadingAgain;
            const std::string_view bytes = text_.Bytes(marks_.Last(), 2);
            *doing = kKeepingMessages;
            known = bytes.size() == 2;
            if (known) lastType = static_cast<unsigned char>(bytes[1]);
        }
        const std::string warning = known ? TerminationWarning(marks_.Count(), lastType) : "";
        if (!warning.empty()) {
            // A termination record before the last record is named, on the line of the
            // record after it, where srec_cat warns too.
            LastTermination termination;
            if (!facts_ || facts_->terminations != 0) {
                *doing = kReadingAgain;
                termination = FindLastTermination(text_, marks_);
                *doing = kKeepingMessages;
            }
            LoadNote note{0, warning, true};
            if (termination.found) {
                const uint64_t line = LineOf(termination.offset);
                note.text = TerminationNotLastWarning(termination.type, line, termination.after);
                note.line = LineOf(termination.next);
            } else {
                note.line = LineOf(marks_.Last());
            }
            if (!OutOfMemory()) AddNote(std::move(note));
        }
    }
    for (std::size_t i = firstPlain; i < afterScan_.size(); ++i) AddNote({0, afterScan_[i], false});
    afterScan_.clear();
}

std::string ProblemText(const RecordProblem& problem) {
    if (problem.countRecordOfS6)
        return "S6 record counts (24-bit) are not accepted; every data record was loaded; write "
               "the file without a count record (srec_cat -disable=data-count) or with S5";
    std::string detail = DescribeDiagnosis(problem.diagnosis);
    if (StopsBeforeTheEnd(problem.diagnosis)) detail += "; the rest of the file is not read";
    if (problem.diagnosis.kind == RecordDiagnosis::Kind::kText)
        detail += "; end text before the records with $$] to have it skipped";
    if (problem.messages.empty()) return detail.empty() ? "the load stopped at this record" : detail;
    return detail.empty() ? problem.messages[0] : problem.messages[0] + ": " + detail;
}

}  // namespace tolvane::host
