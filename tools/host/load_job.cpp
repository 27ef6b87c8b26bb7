#include "load_job.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "console.h"
#include "error_lines.h"
#include "host_buffer.h"
#include "image_file.h"
#include "input_check.h"
#include "load_watcher.h"
#include "module_loader.h"
#include "summary.h"

namespace tolvane_load {

std::string DefaultLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return std::strncmp(value, "zh", 2) == 0 ? "Chinese" : "English";
    }
    return "English";
}

std::string DefaultOutput(const std::string& input) {
    const std::size_t slash = input.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = input.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart) return input + ".bin";
    return input.substr(0, dot) + ".bin";
}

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
    return kLoaded;
}

ExitStatus RunLoad(LoadOptions options) {
    if (options.input.empty()) {
        PrintError("no input file given (run tolvane-load --help)");
        return kUsage;
    }
    Request request;
    std::string error;
    if (!BuildRequest(options.request, &request, &error)) {
        PrintError(error);
        return kUsage;
    }
    FileIdentity input;
    if (!CheckInput(options.input, &input, &error)) {
        PrintError(error);
        return kUsage;
    }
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

    Module module;
    Parser parser = OpenParser(options.module, &module, &error);
    if (!parser) {
        PrintError(error);
        return kModuleMissing;
    }
    Console console(options.quiet);
    module.RouteMessageBoxes(&Console::MessageBoxHandler, &console);
    parser->Initialize(options.language.c_str());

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
    for (const std::string& line : NotShownLines(watcher.Log())) PrintError(line);
    Summary summary;
    summary.input = options.input;
    summary.loaded = loaded;
    parser->GetDataSum(&summary.dataSum, 0);
    parser.reset();

    const std::vector<Range> written = buffer.Buffer().WrittenRanges();
    summary.bufferNumber = request.load.bufferNumber;
    summary.writtenBytes = ByteCount(written);
    summary.refusedWrites = buffer.RefusedWrites();
    summary.extent = ImageExtent(request, written);
    if (loaded && summary.writtenBytes == 0 && request.window)
        PrintError("warning: no data byte of " + options.input + " lies inside the window");

    ExitStatus status = kLoaded;
    if (!loaded) {
        image.Discard();
        status = kNotLoaded;
    }
    if (options.noImage) {
        summary.image = ImageOutcome::kSkipped;
    } else if (!loaded) {
        summary.image = image.Replaces() ? ImageOutcome::kKept : ImageOutcome::kNotWritten;
    } else if (!WriteImage(buffer.Buffer(), summary.extent, options.sync, &image, &error)) {
        PrintError(error);
        status = kWriteFailed;
    } else {
        summary.image = ImageOutcome::kWritten;
    }
    summary.imagePath = image.Target();

    if (options.quiet) {
        if (status == kNotLoaded) PrintError(options.input + ": not loaded");
    } else {
        PrintOut(SummaryText(summary));
    }
    if (options.map) PrintOut(MapText(written, request.load));
    return status;
}

}  // namespace tolvane_load
