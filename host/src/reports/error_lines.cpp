// SPDX-License-Identifier: MIT
#include "reports/error_lines.h"

#include "base/printable_text.h"
#include "reports/summary.h"

namespace tolvane::host {

namespace {

// "FILE:LINE: ", or "FILE: " for line 0, the name made printable.
std::string Location(const std::string& file, uint64_t line) {
    std::string location = PrintableText(file);
    if (line != 0) location += ":" + std::to_string(line);
    return location + ": ";
}

}  // namespace

// Prints ProblemText's line first, then the further messages under the same location, and last the
// record's text, so that ShowDetail's indented line follows the lines it belongs to.
void ErrorLines::OnProblem(const RecordProblem& problem) {
    const std::string location = Location(file_, problem.line);
    console_->ShowFileLine(location, ProblemText(problem), false);
    // Starts at 1: messages[0] is not printed by this loop.
    for (std::size_t i = 1; i < problem.messages.size(); ++i)
        console_->ShowFileLine(location, problem.messages[i], false);
    if (!problem.record.empty() && !problem.countRecordOfS6) console_->ShowDetail(problem.record);
}

void ErrorLines::OnNote(const LoadNote& note) {
    console_->ShowFileLine(Location(file_, note.line), note.text, note.warning);
}

// Gives no line when everything was shown.
std::vector<std::string> NotShownLines(const LoadLog& log) {
    std::vector<std::string> lines;
    const uint64_t shown = log.problems.size();
    // The test also keeps the unsigned subtraction from wrapping. With 25 bad records and 20 in
    // problems, the line says that 5 are not shown, 25 in all.
    if (log.badRecords > shown)
        lines.push_back(Plural(log.badRecords - shown, "bad record", "bad records") + " not shown (" +
                std::to_string(log.badRecords) + " in all; first at line " +
                std::to_string(log.firstBadLine) + ")");
    if (log.errorNotes > log.errorNotesShown)
        lines.push_back(std::to_string(log.errorNotes - log.errorNotesShown) +
                        " more error messages not shown (" + std::to_string(log.errorNotes) +
                        " in all)");
    return lines;
}

}  // namespace tolvane::host
