// SPDX-License-Identifier: MIT
// tolvane-load: loads a Motorola S-record file through the Tolvane module, exactly as a host
// application does, and writes the buffer out as a binary image. This file reads the
// options, runs the host library's job and prints its result with the library's printers.
#include <CLI/CLI.hpp>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "tolvane/host_library.h"

namespace tolvane::host {

namespace {

// Prints the tool's version and what the module at `modulePath` says about itself.
ExitStatus ShowVersion(const std::string& modulePath) {
    PrintOut("tolvane-load " TOLVANE_VERSION "\n");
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

// `app` is the options' parser, still without options.
int Run(CLI::App& app, int argc, char** argv) {
    JobOptions options;
    PrintOptions print;
    RequestOptions& request = options.request;
    std::string language = DefaultLanguage();
    std::string modulePath = DefaultModulePath();
    bool version = false;
    bool noImage = false;

    app.add_option("FILE", options.inputs,
                   "S-record files, loaded in turn into one image; - reads standard input")
        ->type_name("");
    app.add_option("-o,--output", options.output,
                   "The image (FILE, extension .bin); - writes standard output")
        ->type_name("IMAGE")
        ->default_str("FILE.bin");
    CLI::Option* start = app.add_option("--start", request.start, "Lowest record address loaded")
                             ->type_name("ADDR")
                             ->default_str(request.start);
    CLI::Option* offset =
        app.add_option("--offset", request.offset, "Buffer offset of the byte at --start")
            ->type_name("N")
            ->default_str(request.offset);
    CLI::Option* length =
        app.add_option("--length", request.length, "Bytes in the window, fill and image; 0: all")
            ->type_name("N")
            ->default_str(request.length);
    app.add_option("--fill", request.fill, "Fill first with 1 to 4 bytes: FF, DEADBEEF")
        ->type_name("HEX")
        ->default_str("none");
    app.add_option("--buffer", request.buffer, "Number of the buffer loaded into")
        ->type_name("N")
        ->default_str(request.buffer);
    app.add_option("--size", request.size, "Host buffer size; writes past it are refused")
        ->type_name("N")
        ->default_str(request.size);
    app.add_option("--language", language, "Message language, any case; default from the locale")
        ->type_name("NAME")
        ->default_str(language);
    app.add_option("--module", modulePath, "The Tolvane module")
        ->type_name("PATH")
        ->default_str(modulePath);
    app.add_flag("-q,--quiet", print.quiet, "Errors only: no progress, status or summary");
    app.add_flag("--map", print.map, "List the address ranges written");
    app.add_flag("-n,--no-image", noImage, "Load and report, but write no image");
    app.add_flag("--sync", options.sync,
                 "Make the image reach the disk (fsync) before it replaces the old one");
    std::string overlap = "error";
    app.add_option("--overlap", overlap, "Bytes that two files write: an error, or the later wins")
        ->type_name("MODE")
        ->check(CLI::IsMember({"error", "later"}))
        ->default_str("error");
    app.add_flag("--info", print.info,
                 "Header, entry address, records, count and map of each file; no image");
    app.add_flag("--json", print.json,
                 "One JSON document in place of summary and map (stdout; stderr with -o -)");
    app.add_flag("--version", version, "Show tolvane-load's and the module's versions");
    app.footer(
        "Numbers are decimal or 0x hex; K, M and G multiply by 2^10, 2^20, 2^30.\n"
        "The byte of address A lands at buffer offset A - --start + --offset; only addresses\n"
        "from --start on, and below --start + --length when a length is given, are loaded.\n"
        "\n"
        "The image:\n"
        "  without --start, --offset or --length: the bytes from the lowest to the highest\n"
        "    offset written, gaps 00, as objcopy -I srec -O binary writes them, or the fill\n"
        "    pattern with --fill, as objcopy --gap-fill does (which also reaches data records\n"
        "    without a data byte); a file without data gives an empty image;\n"
        "  with one of them: from --offset, --length bytes, or up to the highest byte written\n"
        "    when no --length is given; gaps hold the fill pattern, or 00. A window that takes\n"
        "    no data byte is a failure (exit status 1) and writes no image.\n"
        "  --fill without --length fills the whole buffer (--size bytes) from --offset 0, so\n"
        "    the pattern's phase counts from offset 0; this costs no memory and no time. For an\n"
        "    image of a fixed size, padded with the pattern, give --length.\n"
        "  It is written to a new file beside FILE.bin, unnamed until it is renamed into\n"
        "  place: a failed load or write, or a signal (even SIGKILL), leaves no partial image\n"
        "  and an existing image unchanged. Zero blocks become holes (a sparse file).\n"
        "  With -o - (or a name of standard output: /dev/stdout, /dev/fd/1) it goes straight\n"
        "  to standard output, never a terminal, and the summary to stderr; other names under\n"
        "  /dev and /proc are refused, and so is standard output that is an input. With - as\n"
        "  FILE, standard input is read whole first (a pipe cannot be named as FILE), and -o\n"
        "  (or -n) is required. Pseudo-files (/proc, /sys, files of size 0) are read whole\n"
        "  first too; neither is read past 4 GiB.\n"
        "\n"
        "Several files (boot.s19 app.s19 -o flash.bin) are loaded in turn into one buffer with\n"
        "the same options, the fill only before the first, and make one image of everything,\n"
        "as srec_cat A B -o - -binary does; each gets its verdict and data sum. Two files that\n"
        "write the same address fail the job (no image) unless --overlap later is given.\n"
        "\n"
        "Errors of a record are shown as FILE:LINE: message, what is wrong, and the record;\n"
        "at most 20 bad records a file, then a count. --json prints one document on stdout\n"
        "(on stderr, alone, when the image goes to stdout): files (path, loaded, data_sum,\n"
        "bytes_written, ranges as record addresses with the end exclusive, errors with line\n"
        "and message, warnings; info with --info), overlaps, warnings of the job, image (path,\n"
        "written, size) and exit_status.\n"
        "\n"
        "The module is looked for beside the executable: Plugins/Tolvane.so, then\n"
        "../Plugins/Tolvane.so, then " TOLVANE_INSTALLED_MODULE ".\n"
        "\n"
        "Exit status: 0 loaded and written; 1 the module did not load the file, or the window\n"
        "took no data byte; 2 usage error, an input that cannot be read or an output path that\n"
        "cannot be used; 3 the module cannot be loaded; 4 the image or standard output could\n"
        "not be written; 5 out of memory; 128 + N killed by signal N.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (app.exit(e) != 0) return kUsage;
        std::string error;
        if (FlushStandardOutput(&error)) return kLoaded;
        PrintError(error);  // --help to a full or closed stdout
        return kWriteFailed;
    }
    if (version) return ShowVersion(modulePath);
    options.overlapLater = overlap == "later";
    options.info = print.info;
    options.makeImage = !noImage && !print.info;
    // --fill alone keeps the data's extent, as objcopy --gap-fill does.
    request.window = start->count() + offset->count() + length->count() > 0;
    // Kept until the process ends, never taken apart: the module stays loaded and the
    // buffer's memory mapped, for the kernel to take back at exit (every file is closed, and
    // the image in place, when the job returns). Reachable, so no leak checker counts them.
    static ModuleFile* parsers = nullptr;
    static ConsoleSink* console = nullptr;
    static JobResult* result = nullptr;
    try {
        parsers = new ModuleFile(modulePath, language);
        console = new ConsoleSink(print);
        result = new JobResult();
    } catch (const std::bad_alloc&) {
        PrintOutOfMemory("reading the options");
        return kOutOfMemory;
    }
    *result = RunJob(options, parsers, console);
    return PrintJob(*result, print, console);
}

}  // namespace

}  // namespace tolvane::host

int main(int argc, char** argv) {
    tolvane::host::ReserveStandardDescriptors();
    // The module delivers its texts in the codeset of this locale.
    std::setlocale(LC_ALL, "");
    // A file-size limit makes write() fail with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // The options' parser lives in this frame, which _Exit never leaves: it is not taken
    // apart at the end.
    CLI::App app("Loads Motorola S-record files through the Tolvane module and writes the "
                 "buffer as a binary image.",
                 "tolvane-load");
    const int status = tolvane::host::Run(app, argc, argv);
    // Every file is closed and the image in place: the module, the buffer's memory and the
    // rest are the kernel's to take back, without library teardown first. Only the output
    // still buffered is written.
    std::fflush(nullptr);
    std::_Exit(status);
}
