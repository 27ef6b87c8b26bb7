/*
 * Runs one load from options to exit status, and supplies the default language, the default output
 * name and the version report. RunLoad calls LoadSteps and turns an allocation failure into a
 * message that names the step reached. LoadSteps settles the request, the input and the image's
 * temporary file before it opens the module, lets the parser fill a host buffer, then works out
 * the ranges written, the image and the summary from that buffer. A failure before the load ends
 * the job at once; after it, the status is carried on so that the summary can still be printed.
 */
#include "load_job.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "console.h"
#include "error_lines.h"
#include "host_buffer.h"
#include "image_file.h"
#include "image_gaps.h"
#include "input_check.h"
#include "load_watcher.h"
#include "module_loader.h"
#include "standard_io.h"
#include "summary.h"

namespace tolvane_load {

std::string DefaultLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // An empty variable counts as unset, and the first one with a value decides alone:
        // LC_ALL=C with LANG=zh_CN.UTF-8 gives English.
        if (value != nullptr && *value != '\0')
            return std::strncmp(value, "zh", 2) == 0 ? "Chinese" : "English";
    }
    return "English";
}

std::string DefaultOutput(const std::string& input) {
    const std::size_t slash = input.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = input.find_last_of('.');
    // Only a dot after the first character of the last name starts an extension. "fw/app.hex"
    // gives "fw/app.bin", but "v1.2/app" gives "v1.2/app.bin" and ".hex" gives ".hex.bin".
    if (dot == std::string::npos || dot <= nameStart) return input + ".bin";
    return input.substr(0, dot) + ".bin";
}

ExitStatus ShowVersion(const std::string& toolVersion, const std::string& modulePath) {
    PrintOut("tolvane-load " + toolVersion + "\n");
    // Declared before the parser, so that the parser made from it is destroyed first.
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
    // Output is buffered, so a full disk or closed pipe may show only here; without this check the
    // report could be lost with a status of success.
    if (!FlushStandardOutput(&error)) {
        PrintError(error);
        return kWriteFailed;
    }
    return kLoaded;
}

namespace {

// The load job; `doing` tells, at each step, what an allocation failure interrupts.
ExitStatus LoadSteps(LoadOptions options, const char** doing) {
    if (options.input.empty()) {
        PrintError("no input file given (run tolvane-load --help)");
        return kUsage;
    }
    Request request;
    std::string error;
    // Bad options are refused here, before a file is touched or the module opened.
    if (!BuildRequest(options.request, &request, &error)) {
        PrintError(error);
        return kUsage;
    }
    *doing = "checking the input and the output";
    // This identity is used twice: to refuse an output that is the input itself, and after a
    // silent refusal to help explain it.
    FileIdentity input;
    if (!CheckInput(options.input, &input, &error)) {
        PrintError(error);
        return kUsage;
    }
    // `options` is a copy, so the caller's options keep their empty output. An input "a.bin" gives
    // itself as the default, which the next check is there to catch.
    if (options.output.empty()) options.output = DefaultOutput(options.input);
    if (!options.noImage && IsSameFile(options.output, input)) {
        PrintError(options.output + ": is the input file; name another image with -o");
        return kUsage;
    }
    // The image's folder is checked, and its temporary file made, before the module runs.
    ImageFile image;
    if (!options.noImage && !image.Create(options.output, &error)) {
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
    Console console(options.quiet);
    // The handler is set before Initialize, the first call on the parser, so that messages from
    // then on have the console to go to.
    module.RouteMessageBoxes(&Console::MessageBoxHandler, &console);
    parser->Initialize(options.language.c_str());

    *doing = "loading the file";
    HostBuffer buffer(request.load.bufferNumber, request.size);
    if (request.load.fillBeforeLoad != 0)
        buffer.Buffer().ExpectFill(request.load.fillPattern, request.load.fillPatternLength,
                                   request.load.bufferOffset);
    // The module loads through the watcher, which shows each error with its line.
    ErrorLines errorLines(&console, options.input);
    LoadWatcher watcher(&console, &errorLines);
    watcher.Begin(options.input);
    console.BeginLoad();
    const bool loaded =
        parser->LoadFile(options.input.c_str(), &buffer, &request.load, &watcher) != 0;
    watcher.Finish(false);
    console.EndLoad();
    // The buffer notes a shortage of memory instead of throwing through the module, so it has to
    // be asked for here. This comes before the result of the load is used: an incomplete buffer
    // must not become an image.
    if (buffer.OutOfMemory() || console.OutOfMemory() || watcher.OutOfMemory()) {
        PrintOutOfMemory(buffer.OutOfMemory() ? "storing the file's data in the host buffer"
                                              : "keeping the module's messages");
        return kOutOfMemory;
    }
    for (const std::string& line : NotShownLines(watcher.Log())) PrintError(line);
    // A refusal without a word (the file vanished or changed under the read, say): why.
    if (!loaded && watcher.Log().badRecords == 0 && watcher.Log().errorNotes == 0 &&
        console.MessageBoxes() == 0)
        PrintError(DiagnoseSilentRefusal(options.input, input));
    Summary summary;
    summary.input = options.input;
    summary.loaded = loaded;
    parser->GetDataSum(&summary.dataSum, 0);
    // The data sum above is the last thing asked of the parser; what follows needs only the buffer
    // and the log.
    parser.reset();

    *doing = "listing the ranges written";
    // Bytes that came from the fill pattern are not in these ranges, so the byte count covers the
    // file's data alone.
    const std::vector<Range> written = buffer.Buffer().WrittenRanges();
    summary.bufferNumber = request.load.bufferNumber;
    summary.writtenBytes = ByteCount(written);
    summary.refusedWrites = buffer.RefusedWrites();
    summary.extent = ImageExtent(request, written);

    // A window that takes no data byte would replace a good image with nothing.
    const bool emptyWindow = loaded && request.window && summary.writtenBytes == 0;
    if (emptyWindow)
        PrintError("warning: no data byte of " + options.input + " lies inside the window" +
                   (options.noImage ? "" : "; no image written"));
    // An image whose size the user did not fix, made mostly of one gap.
    if (loaded && !emptyWindow && !request.haveLength) {
        const std::string gaps = GapWarning(written, summary.extent, request.load);
        if (!gaps.empty()) PrintError("warning: " + gaps);
    }
    ExitStatus status = kLoaded;
    // An empty window counts as not loaded although the parser succeeded, so the temporary image
    // is dropped and WriteImage is not reached.
    if (!loaded || emptyWindow) {
        image.Discard();
        status = kNotLoaded;
    }
    *doing = "writing the image";
    if (options.noImage) {
        summary.image = ImageOutcome::kSkipped;
    } else if (status == kNotLoaded) {
        summary.image = image.Replaces() ? ImageOutcome::kKept : ImageOutcome::kNotWritten;
    } else if (!WriteImage(buffer.Buffer(), summary.extent, options.sync, &image, &error)) {
        PrintError(error);
        status = kWriteFailed;
    } else {
        summary.image = ImageOutcome::kWritten;
    }
    summary.imagePath = image.Target();

    *doing = "printing the summary";
    // Quiet replaces the summary with one line on failure, but a map that was asked for is still
    // printed.
    if (options.quiet) {
        if (!loaded) PrintError(options.input + ": not loaded");
    } else {
        PrintOut(SummaryText(summary));
    }
    if (options.map) PrintOut(MapText(written, request.load));
    if (!FlushStandardOutput(&error)) {
        PrintError(error);
        // An earlier failure keeps its own status: a file that was not loaded stays kNotLoaded
        // even if the report cannot be written either.
        if (status == kLoaded) status = kWriteFailed;
    }
    return status;
}

}  // namespace

ExitStatus RunLoad(const LoadOptions& options) {
    // Lives outside the try block, so the last step set by LoadSteps can still be read after its
    // objects are destroyed.
    const char* doing = "reading the options";
    try {
        return LoadSteps(options, &doing);
    } catch (const std::bad_alloc&) {
        // What the job held is released by now; the temporary image is gone with it.
        PrintOutOfMemory(doing);
        return kOutOfMemory;
    }
}

}  // namespace tolvane_load
