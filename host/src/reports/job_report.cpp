// SPDX-License-Identifier: MIT
#include "tolvane/host/reports.h"

#include <new>
#include <string>
#include <vector>

#include "base/printable_text.h"
#include "image/standard_io.h"
#include "reports/console.h"
#include "reports/error_lines.h"
#include "reports/file_info.h"
#include "reports/json_report.h"
#include "reports/summary.h"

namespace tolvane::host {

// Shows a load job in two stages: ConsoleSink prints while the files load, and PrintJob prints
// what the finished JobResult holds, as a JSON document, file facts, or a summary and map.
// Starting must come before FileDisplay, MessageBox and FileEnded, which use console_ without a
// null check; FileDisplay must come before FileListener, which hands out the lines_ made there.
// When the JSON document goes to stderr, both stages keep their own warning lines off it, and the
// document carries them instead.
ConsoleSink::ConsoleSink(const PrintOptions& options) : options_(options) {}

// Defaulted in this unit, where Console and ErrorLines are complete types, as deleting them
// through console_ and lines_ requires.
ConsoleSink::~ConsoleSink() = default;

void ConsoleSink::Starting(bool reportOnStderr) {
    // A JSON document on stderr (the image on stdout) is all that goes there: it holds the
    // errors, the warnings and the notes, and lines around it would make it unreadable.
    silent_ = options_.json && reportOnStderr;
    // ErrorLines holds a bare pointer to this console, so a listener made before another call of
    // Starting must not be used after it.
    console_ = std::make_unique<Console>(options_.quiet, silent_);
}

void ConsoleSink::LanguageWarning(const std::string& text) {
    if (!silent_) PrintError("warning: " + text);
}

// Replaces the listener of the file before, so a pointer from FileListener is good only until the
// next call.
tolvane::IProgressSink* ConsoleSink::FileDisplay(std::size_t, const std::string& name) {
    lines_ = std::make_unique<ErrorLines>(console_.get(), name);
    console_->BeginLoad();
    return console_.get();
}

LoadListener* ConsoleSink::FileListener(std::size_t) { return lines_.get(); }

void ConsoleSink::MessageBox(const char* text) { console_->ShowMessageBox(text); }

void ConsoleSink::FileEnded(std::size_t, const FileLoad& file) {
    // Removes the bar first, so that the lines below do not land on it.
    console_->EndLoad();
    // The document counts what was not shown (bad_records, errors_not_shown).
    if (silent_) return;
    for (const std::string& line : NotShownLines(file.log)) PrintError(line);
    if (!file.silentRefusal.empty()) PrintError(file.path + ": " + file.silentRefusal);
}

// The text completes "out of memory while "; null means that the console missed nothing.
const char* ConsoleSink::OutOfMemory() const {
    return console_ != nullptr && console_->OutOfMemory() ? "showing the module's messages" : nullptr;
}

// May be called before Starting, and again after FileEnded: with no bar shown there is nothing to
// clear.
void ConsoleSink::EndBar() {
    if (console_ != nullptr) console_->EndLoad();
}

// The texts carry no "warning: " of their own: PrintSteps puts it in front, while JsonReport takes
// them as they are.
std::vector<std::string> JobWarnings(const JobResult& result) {
    std::vector<std::string> warnings;
    if (result.emptyWindow) {
        const std::vector<FileLoad>& files = result.files;
        // A single input is named by its path; three are called "the 3 inputs".
        warnings.push_back("no data byte of " +
                           (files.size() == 1 ? files[0].path
                                              : "the " + std::to_string(files.size()) + " inputs") +
                           " lies inside the window" + (result.image.asked ? "; no image written" : ""));
    }
    if (result.filledWindow) {
        const std::vector<FileLoad>& files = result.files;
        warnings.push_back("no data byte of " +
                           (files.size() == 1 ? files[0].path
                                              : "the " + std::to_string(files.size()) + " inputs") +
                           " lies inside the window; the image holds the fill pattern alone");
    }
    if (!result.gapWarning.empty()) warnings.push_back(result.gapWarning);
    return warnings;
}

namespace {

// "Verify:" and, for each differing run shown, its addresses and first bytes.
std::string VerifyText(const JobResult& result) {
    if (result.verifyBytes == 0)
        return "Verify:   " + result.verifyPath + " equals the inputs (" +
               Plural(result.verifyCompared, "byte", "bytes") + " compared)\n";
    std::string text = "Verify:   " + result.verifyPath + " differs: " +
                       Plural(result.verifyBytes, "byte", "bytes") + " in " +
                       Plural(result.verifyRanges, "range", "ranges") + "\n";
    // end is exclusive: a run from 0x100 to 0x104 is printed up to 0x103 and counts 4 bytes.
    // substr(2) drops the first two characters of Hex's text, leaving the byte's digits.
    for (const VerifyDifference& d : result.verifyShown) {
        text += "  " + Hex(d.start) + "-" + Hex(d.end - 1) + ": ";
        if (d.missing)
            text += Plural(d.end - d.start, "byte is", "bytes are") + " not in the dump\n";
        else
            text += Plural(d.end - d.start, "byte differs", "bytes differ") + ", first: file " +
                    Hex(d.file, 2).substr(2) + ", device " + Hex(d.device, 2).substr(2) + "\n";
    }
    // verifyRanges counts the runs found, verifyShown holds those kept for display; the rest get
    // one closing line.
    if (result.verifyRanges > result.verifyShown.size())
        text += "  and " + Plural(result.verifyRanges - result.verifyShown.size(), "range", "ranges") +
                " more\n";
    return text;
}

}  // namespace

// Needs at least one file, since files[0] is read without a check. The summary counts as loaded
// only if each file did, and the list by file is filled only for two or more.
std::string SummaryText(const JobResult& result) {
    const std::vector<FileLoad>& files = result.files;
    Summary summary;
    summary.input = files[0].path;
    summary.loaded = true;
    for (const FileLoad& file : files) summary.loaded = summary.loaded && file.loaded;
    summary.dataSum = files[0].dataSum;
    if (files.size() > 1)
        for (const FileLoad& file : files)
            summary.files.push_back({file.path, file.loaded, file.dataSum, ByteCount(file.ranges)});
    summary.bufferNumber = result.load.bufferNumber;
    summary.writtenBytes = result.writtenBytes;
    summary.refusedWrites = result.refusedWrites;
    summary.extent = result.extent;
    summary.image = result.image.outcome;
    summary.imagePath = result.image.path;
    if (result.verifyAsked) summary.skippedBecause = "--verify writes none without -o";
    if (result.image.format == ImageFormat::kIntelHex) summary.imageFormat = "Intel HEX";
    if (result.image.format == ImageFormat::kSrec) summary.imageFormat = "S-record";
    std::string text = SummaryText(summary);
    // crcWidth counts bytes, each two digits: a width of 4 prints 8 digits.
    if (!result.crcName.empty())
        text += "CRC (" + result.crcName + "): " + Hex(result.crcValue, static_cast<int>(2 * result.crcWidth)) +
                (result.crcStored ? " stored at " + Hex(result.crcAddress) : std::string()) + "\n";
    if (result.verifyAsked) text += VerifyText(result);
    return text;
}

std::string MapText(const JobResult& result) { return MapText(result.written, result.load); }

std::string InfoText(const JobResult& result, std::size_t index) {
    return InfoText(result.files[index], result.load);
}

namespace {

// Why the job ended early, as the line tolvane-load prints after "tolvane-load: ".
std::string ErrorText(const JobResult& result) {
    // An error text wins over the out-of-memory note, the same choice PrintSteps makes for its
    // line on stderr.
    if (result.errorText.empty() && result.outOfMemory != nullptr)
        return std::string("out of memory while ") + result.outOfMemory;
    return result.errorText;
}

// Whether the image named `image` would go to standard output.
bool NamesStandardOutput(const std::string& image) {
    std::string error;
    // Only the destination matters here, so the error text is dropped. An empty name means that no
    // image was asked for.
    return image == "-" ||
           (!image.empty() && DestinationOf(image, &error) == ImageDestination::kStdout);
}

}  // namespace

std::string JsonReport(const JobResult& result) {
    // After an early end the document reports no image and leaves out JobWarnings; the files,
    // overlaps and language warnings gathered so far stay in, with the reason for the end.
    if (result.error != JobError::kNone) {
        ImageReport none;
        none.asked = false;
        return JsonReport(result.files, result.overlaps, none, result.load, result.status,
                          result.languageWarnings, ErrorText(result));
    }
    ImageReport report;
    report.asked = result.image.asked;
    report.path = result.image.path;
    report.format = ImageFormatName(result.image.format);
    report.written = result.image.outcome == ImageOutcome::kWritten;
    // The extent's end is exclusive, so the difference is the size in bytes.
    report.size = result.extent.end - result.extent.start;
    report.extent = result.extent;
    report.error = result.image.error;
    report.crcName = result.crcName;
    report.crcValue = result.crcValue;
    report.crcWidth = result.crcWidth;
    report.crcStored = result.crcStored;
    report.crcAddress = result.crcAddress;
    report.crcError = result.crcError;
    report.verifyAsked = result.verifyAsked;
    report.verifyPath = result.verifyPath;
    report.verifyShown = result.verifyShown;
    report.verifyRanges = result.verifyRanges;
    report.verifyBytes = result.verifyBytes;
    report.verifyCompared = result.verifyCompared;
    // Copied because result is const; the language warnings come first, then the job's. Those are
    // moved out of a temporary vector that lives until the loop ends.
    std::vector<std::string> warnings = result.languageWarnings;
    for (std::string& warning : JobWarnings(result)) warnings.push_back(std::move(warning));
    return JsonReport(result.files, result.overlaps, report, result.load, result.status, warnings);
}

namespace {

ExitStatus PrintSteps(const JobResult& result, const PrintOptions& options, ConsoleSink* console) {
    // Takes the bar off the terminal before the first line is printed.
    if (console != nullptr) console->EndBar();
    if (result.error != JobError::kNone) {
        // The document goes where it would have gone after a load: to stderr, alone, when
        // the image was to go to standard output.
        const bool documentOnStderr =
            options.json && (result.reportOnStderr || NamesStandardOutput(options.image));
        if (!documentOnStderr) {
            // PrintOutOfMemory writes its pieces directly, without building a string that would
            // need memory again.
            if (result.errorText.empty() && result.outOfMemory != nullptr)
                PrintOutOfMemory(result.outOfMemory);
            else
                PrintError(result.errorText);
        }
        if (options.json) {
            PrintReport(JsonReport(result), documentOnStderr);
            // A failed flush is reported but leaves the status alone, which already tells why the
            // job ended.
            std::string error;
            if (!FlushStandardOutput(&error)) PrintError(error);
        }
        return result.status;
    }
    const bool stderrIsReport = options.json && result.reportOnStderr;
    const std::vector<FileLoad>& files = result.files;
    ExitStatus status = result.status;
    if (!stderrIsReport) {  // else the document holds them
        for (const Overlap& overlap : result.overlaps) {
            const std::string text = OverlapText(overlap, files, result.AddressShift());
            if (overlap.Equal())
                PrintError("note: " + text);
            else if (result.overlapFails)
                PrintError(text + "; --overlap later lets the later file win");
            else
                PrintError("warning: " + text + "; " + files[overlap.later].path +
                           " wins (--overlap later)");
        }
        // These stay out of JobWarnings, so they appear here only and not among the warnings
        // JsonReport passes on.
        for (std::size_t index : result.filesOutsideWindow)
            PrintError("warning: no data byte of " + files[index].path + " lies inside the window");
        for (const std::string& warning : JobWarnings(result)) PrintError("warning: " + warning);
        if (result.strictFails) PrintError("the warnings above fail the job (--strict)");
        if (!result.crcError.empty()) PrintError(result.crcError);
        if (!result.image.error.empty()) PrintError(result.image.error);
        // Quiet drops the summary, which would have told that a file did not load, so each such
        // file is named here.
        if (options.quiet)
            for (const FileLoad& file : files)
                if (!file.loaded) PrintError(file.path + ": not loaded");
    }
    // JSON takes precedence over info, and info over summary and map; with info, neither quiet nor
    // map is looked at.
    if (options.json) {
        PrintReport(JsonReport(result), result.reportOnStderr);
    } else if (options.info) {
        for (std::size_t i = 0; i < files.size(); ++i)
            PrintOut((i == 0 ? "" : "\n") + InfoText(result, i));
    } else {
        if (!options.quiet) PrintReport(SummaryText(result), result.reportOnStderr);
        if (options.map) PrintReport(MapText(result), result.reportOnStderr);
    }
    std::string error;
    // Output to stdout is buffered, so a full disk or closed pipe may show up only at this flush.
    // It turns success into kWriteFailed, but an earlier failure keeps its own status.
    if (!FlushStandardOutput(&error)) {
        PrintError(error);
        if (status == kLoaded) status = kWriteFailed;
    }
    return status;
}

}  // namespace

// Running out of memory while printing replaces the job's own status with kOutOfMemory, even if
// the load went well, since the report may be cut short.
ExitStatus PrintJob(const JobResult& result, const PrintOptions& options, ConsoleSink* console) {
    try {
        return PrintSteps(result, options, console);
    } catch (const std::bad_alloc&) {
        PrintOutOfMemory("printing the summary");
        return kOutOfMemory;
    }
}

}  // namespace tolvane::host
