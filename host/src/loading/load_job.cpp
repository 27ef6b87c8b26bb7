// SPDX-License-Identifier: MIT
#include "loading/load_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "buffers/host_buffer.h"
#include "image/empty_records.h"
#include "image/image_file.h"
#include "image/image_gaps.h"
#include "image/standard_io.h"
#include "loading/input_check.h"
#include "loading/language_choice.h"
#include "loading/load_watcher.h"
#include "loading/merge.h"
#include "loading/module_loader.h"
#include "loading/paths.h"
#include "reports/console.h"
#include "reports/error_lines.h"
#include "reports/file_info.h"
#include "reports/json_report.h"
#include "reports/printable_text.h"
#include "reports/summary.h"

namespace tolvane::host {

ExitStatus ShowVersion(const std::string& toolVersion, const std::string& modulePath) {
    PrintOut("tolvane-load " + toolVersion + "\n");
    Module module;
    std::string error;
    Parser parser = OpenParser(modulePath, &module, &error);
    if (!parser) {
        PrintError(error);
        return kModuleMissing;
    }
    const ModuleFacts facts = ReadModuleFacts(*parser);
    PrintOut("module " + modulePath + "\n  version " + facts.version + ", author " + facts.author +
             ", \"" + facts.description + "\"\n  format " + facts.format + ": " + facts.filter +
             "\n");
    if (!FlushStandardOutput(&error)) {
        PrintError(error);
        return kWriteFailed;
    }
    return kLoaded;
}

namespace {

void DropMessageBox(void*, const char*) {}

// Keeps a buffer until the process ends; reachable, so no leak checker counts it lost.
void KeepUntilExit(std::unique_ptr<HostBuffer> buffer) {
    static std::unique_ptr<HostBuffer> kept;
    kept = std::move(buffer);
}

// The load job; `doing` tells, at each step, what an allocation failure interrupts.
ExitStatus LoadSteps(LoadOptions options, bool endsProcess, const char** doing) {
    if (options.inputs.empty()) {
        PrintError("no input file given (run tolvane-load --help)");
        return kUsage;
    }
    // --info reads and reports; it makes no image.
    const bool makeImage = !options.noImage && !options.info;
    if (makeImage && options.inputs.size() > 1 && options.output.empty()) {
        PrintError("several inputs make one image: name it with -o");
        return kUsage;
    }
    Request request;
    std::string error;
    if (!BuildRequest(options.request, &request, &error)) {
        PrintError(error);
        return kUsage;
    }
    // "-": standard input, kept in a memory file that the module opens by its path.
    const auto stdinCount = std::count(options.inputs.begin(), options.inputs.end(), "-");
    if (stdinCount > 1) {
        PrintError("standard input (-) can be read only once");
        return kUsage;
    }
    SpooledInput spooled;
    if (stdinCount == 1) {
        if (makeImage && options.output.empty()) {
            PrintError("standard input (-) has no name to make the image's from; give -o IMAGE, "
                       "-o - or -n");
            return kUsage;
        }
        *doing = "reading standard input";
        bool outOfMemory = false;
        if (!spooled.Spool(&error, &outOfMemory)) {
            PrintError(error);
            return outOfMemory ? kOutOfMemory : kUsage;
        }
    }
    // The path the module opens, and the name each input is shown by.
    std::vector<std::string> paths = options.inputs, shown = options.inputs;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (paths[i] == "-") paths[i] = spooled.Path(), shown[i] = "standard input";

    *doing = "checking the input and the output";
    std::vector<FileIdentity> inputs(options.inputs.size());
    // Pseudo-files (/proc/cpuinfo has size 0), read whole first as standard input is: the
    // module reads a file by its size, which says nothing of what they hold.
    std::vector<std::unique_ptr<SpooledInput>> pseudoFiles;
    for (std::size_t i = 0; i < options.inputs.size(); ++i) {
        if (!CheckInput(paths[i], &inputs[i], &error)) {
            // The module reads a file whole by its size; a pipe has none until it is read.
            struct stat info {};
            if (stat(paths[i].c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
                error += "; to read a pipe, give - as the file and feed the pipe to standard input";
            PrintError(error);
            return kUsage;
        }
        if (options.inputs[i] == "-" || !IsPseudoFile(paths[i])) continue;
        *doing = "reading the input";
        pseudoFiles.push_back(std::make_unique<SpooledInput>());
        bool outOfMemory = false;
        if (!pseudoFiles.back()->SpoolFile(paths[i], &error, &outOfMemory) ||
            !CheckInput(pseudoFiles.back()->Path(), &inputs[i], &error)) {
            PrintError(error);
            return outOfMemory ? kOutOfMemory : kUsage;
        }
        paths[i] = pseudoFiles.back()->Path();
        *doing = "checking the input and the output";
    }
    if (options.output.empty()) options.output = DefaultOutput(options.inputs[0]);
    const ImageDestination destination =
        makeImage ? DestinationOf(options.output, &error) : ImageDestination::kFile;
    if (destination == ImageDestination::kRefused) {
        PrintError(error);
        return kUsage;
    }
    // With the image on stdout, the summary, map, facts or JSON go to stderr.
    const bool reportOnStderr = destination == ImageDestination::kStdout;
    // The image never goes over an input: a file named as one, or the file behind standard
    // input (-), whether the image is named or goes to standard output.
    std::vector<FileIdentity> sources = inputs;
    FileIdentity standardInput;
    if (stdinCount == 1 && DescriptorIdentity(STDIN_FILENO, &standardInput))
        sources.push_back(standardInput);
    for (const FileIdentity& source : sources) {
        if (makeImage && (reportOnStderr ? IsSameFile(STDOUT_FILENO, source)
                                         : IsSameFile(options.output, source))) {
            PrintError((options.output == "-" ? "standard output" : options.output) +
                       (inputs.size() == 1 ? ": is the input file" : ": is an input file") +
                       "; name another image with -o");
            return kUsage;
        }
    }
    // The image's folder is checked, and its temporary file made, before the module runs.
    ImageFile image;
    if (reportOnStderr) {
        image.OpenStream(STDOUT_FILENO, "standard output");
    } else if (makeImage && !image.Create(options.output, &error)) {
        PrintError(error);
        return kUsage;
    }

    *doing = "loading the module";
    Module module;
    Parser parser = OpenParser(options.module, &module, &error);
    if (!parser) {
        PrintError(error);
        return kModuleMissing;
    }
    // A JSON report on stderr (the image on stdout) is all that goes there: it holds the
    // errors, the warnings and the notes, and lines around it would make it unreadable.
    const bool stderrIsReport = options.json && reportOnStderr;
    Console console(options.quiet, stderrIsReport);
    if (options.json) console.KeepBoxTexts();  // each one an error of its file in the document
    // The job's own warnings: on stderr, and in the JSON document.
    std::vector<std::string> warnings;
    auto warn = [&](const std::string& text) {
        if (options.json) warnings.push_back(text);
        if (!stderrIsReport) PrintError("warning: " + text);
    };
    // The language is checked by asking the module for a text: a message box meanwhile
    // would belong to no load.
    module.RouteMessageBoxes(&DropMessageBox, nullptr);
    std::vector<std::string> languageWarnings;
    InitializeLanguage(parser.get(), options.language, options.module, &languageWarnings);
    for (const std::string& text : languageWarnings) warn(text);
    module.RouteMessageBoxes(&Console::MessageBoxHandler, &console);

    *doing = "loading the file";
    auto owned = std::make_unique<HostBuffer>(request.load.bufferNumber, request.size,
                                              WindowBase(request.load));
    HostBuffer& buffer = *owned;
    buffer.PrepareFill(request.load);
    // Each input in turn into the one buffer; the watcher shows each error with its line.
    MergeLoad merge(parser.get(), &buffer, request.load);
    bool loaded = true;
    for (std::size_t i = 0; i < options.inputs.size(); ++i) {
        const std::string& path = paths[i];
        ErrorLines errorLines(&console, shown[i]);
        console.BeginLoad();
        merge.Load(path, &console, &errorLines, options.info);
        const FileLoad& file = merge.ShowAs(shown[i]);
        console.EndLoad();
        if (buffer.OutOfMemory() || console.OutOfMemory() || file.outOfMemory) {
            PrintOutOfMemory(buffer.OutOfMemory() ? "storing the file's data in the host buffer"
                             : file.outOfMemory   ? file.outOfMemoryCause
                                                  : "showing the module's messages");
            return kOutOfMemory;
        }
        for (const std::string& box : console.BoxTexts()) merge.AddNote(i, {0, "[message box] " + box, false});
        // The document counts what was not shown (bad_records, errors_not_shown).
        if (!stderrIsReport)
            for (const std::string& line : NotShownLines(file.log)) PrintError(line);
        loaded = loaded && file.loaded;
        // A refusal without a word (the file vanished or changed under the read, say): why.
        if (!file.loaded && file.log.badRecords == 0 && file.log.errorNotes == 0 &&
            console.MessageBoxes() == 0) {
            // "PATH: reason": the reason alone in the document, beside the file's path.
            const std::string why = DiagnoseSilentRefusal(path, inputs[i]).substr(path.size());
            if (!stderrIsReport) PrintError(shown[i] + why);
            if (options.json) merge.AddNote(i, {0, why.substr(2), false});
        }
    }
    const std::vector<FileLoad>& files = merge.Files();
    parser.reset();
    buffer.Buffer().Settle();

    // Bytes that two inputs both write: an error, unless the later one is to win.
    const std::vector<Overlap> overlaps = options.info ? std::vector<Overlap>{} : FindOverlaps(files);
    const uint64_t shift = AddressShift(request.load);
    for (const Overlap& overlap : overlaps) {
        if (stderrIsReport) break;  // the document lists them (overlaps)
        if (options.overlapLater)
            PrintError("warning: " + OverlapText(overlap, files, shift) + "; " +
                       files[overlap.later].path + " wins (--overlap later)");
        else
            PrintError(OverlapText(overlap, files, shift) +
                       "; --overlap later lets the later file win");
    }
    const bool overlapFails = !overlaps.empty() && !options.overlapLater;

    *doing = "listing the ranges written";
    const std::vector<Range> written = buffer.Buffer().WrittenRanges();
    Summary summary;
    summary.input = shown[0];
    summary.loaded = loaded;
    summary.dataSum = files[0].dataSum;
    if (files.size() > 1)
        for (const FileLoad& file : files)
            summary.files.push_back({file.path, file.loaded, file.dataSum, ByteCount(file.ranges)});
    summary.bufferNumber = request.load.bufferNumber;
    summary.writtenBytes = ByteCount(written);
    summary.refusedWrites = buffer.RefusedWrites();
    summary.extent = LoadedImageExtent(request, written, files, paths);

    // A window that takes no data byte would replace a good image with nothing.
    const bool emptyWindow = loaded && request.window && summary.writtenBytes == 0;
    if (emptyWindow) {
        warn("no data byte of " +
             (files.size() == 1 ? shown[0] : "the " + std::to_string(files.size()) + " inputs") +
             " lies inside the window" + (makeImage ? "; no image written" : ""));
    } else if (request.window) {
        // In the document, a warning of that file.
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!files[i].loaded || !files[i].ranges.empty()) continue;
            const std::string text = "no data byte of " + files[i].path + " lies inside the window";
            if (!stderrIsReport) PrintError("warning: " + text);
            if (options.json) merge.AddNote(i, {0, text, true});
        }
    }
    // An image whose size the user did not fix, made mostly of one gap.
    if (loaded && !emptyWindow && !request.haveLength && !options.info) {
        const std::string gaps = GapWarning(written, summary.extent, request.load);
        if (!gaps.empty()) warn(gaps);
    }
    ExitStatus status = kLoaded;
    if (!loaded || emptyWindow || overlapFails) {
        image.Discard();
        status = kNotLoaded;
    }
    *doing = "writing the image";
    std::string imageError;
    if (!makeImage) {
        summary.image = ImageOutcome::kSkipped;
    } else if (status == kNotLoaded) {
        summary.image = image.Replaces() ? ImageOutcome::kKept : ImageOutcome::kNotWritten;
    } else if (!WriteImage(buffer.Buffer(), summary.extent, options.sync, &image, &error)) {
        if (!stderrIsReport) PrintError(error);
        imageError = error;
        status = kWriteFailed;
    } else {
        summary.image = ImageOutcome::kWritten;
    }
    summary.imagePath = image.Target();

    *doing = "printing the summary";
    if (options.quiet && !stderrIsReport)
        for (const FileLoad& file : files)
            if (!file.loaded) PrintError(file.path + ": not loaded");
    if (options.json) {
        ImageReport report;
        report.asked = makeImage;
        report.path = image.Target();
        report.written = summary.image == ImageOutcome::kWritten;
        report.size = summary.extent.end - summary.extent.start;
        report.extent = summary.extent;
        report.error = imageError;
        PrintReport(JsonReport(files, overlaps, report, request.load, status, warnings),
                    reportOnStderr);
    } else if (options.info) {
        for (std::size_t i = 0; i < files.size(); ++i)
            PrintOut((i == 0 ? "" : "\n") + InfoText(files[i], request.load));
    } else {
        if (!options.quiet) PrintReport(SummaryText(summary), reportOnStderr);
        if (options.map) PrintReport(MapText(written, request.load), reportOnStderr);
    }
    if (!FlushStandardOutput(&error)) {
        PrintError(error);
        if (status == kLoaded) status = kWriteFailed;
    }
    if (endsProcess) {
        module.LeaveLoaded();
        KeepUntilExit(std::move(owned));
    }
    return status;
}

}  // namespace

ExitStatus RunLoad(const LoadOptions& options, bool endsProcess) {
    const char* doing = "reading the options";
    try {
        return LoadSteps(options, endsProcess, &doing);
    } catch (const std::bad_alloc&) {
        // What the job held is released by now; the temporary image is gone with it.
        PrintOutOfMemory(doing);
        return kOutOfMemory;
    }
}

}  // namespace tolvane::host
