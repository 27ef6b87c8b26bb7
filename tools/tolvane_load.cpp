// SPDX-License-Identifier: MIT
// tolvane-load: loads a Motorola S-record file through the Tolvane module, exactly as a host
// application does, and writes the buffer out as a binary image. This file reads the
// options (glibc's getopt_long: GNU conventions), runs the host library's job and prints its
// result with the library's printers.
#include <getopt.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tolvane/host_library.h"

namespace tolvane::host {

namespace {

// Each option's identity: a short option's letter, else a number past every character.
enum OptionId : int {
    kHelp = 'h',
    kNoImage = 'n',
    kOutput = 'o',
    kOutputFormat = 'O',
    kQuiet = 'q',
    kStart = 256,
    kOffset,
    kLength,
    kEnd,
    kFill,
    kBuffer,
    kSize,
    kOverlap,
    kStrict,
    kMaxErrors,
    kCheck,
    kLanguage,
    kModule,
    kMap,
    kInfo,
    kJson,
    kSync,
    kMapSvg,
    kVersion,
    kRecordBytes,
    kHeader,
    kAddressLength,
    kCrc,
    kCrcAt,
    kCrcEndian,
    kVerify,
    kDumpAt,
};

// An option as getopt_long and the help text know it.
struct OptionEntry {
    const char* heading;  // the help's group that this option opens; null: the one before
    const char* name;     // the long name
    OptionId id;
    const char* value;    // the value's name, or null when the option takes none
    std::string help;     // what it does, one paragraph (wrapped in the help text)
};

// Every option, in the help's order.
std::vector<OptionEntry> OptionTable() {
    const JobOptions job;
    const RequestOptions request;
    return {
        {"Image:", "output", kOutput, "IMAGE",
         "the image; - writes it to standard output (default: FILE with the extension .bin)"},
        {nullptr, "output-format", kOutputFormat, "FORMAT",
         "binary, ihex or srec (default: by IMAGE's extension: .hex, .ihex, .ihx Intel HEX; "
         ".srec, .s19, .s28, .s37, .mot, .mhx S-record; else binary); text formats carry the "
         "record addresses"},
        {nullptr, "record-bytes", kRecordBytes, "N",
         "data bytes a text record, 1 to 255 (S-record: to 252, 251, 250) (default " +
             std::to_string(job.recordBytes) + ")"},
        {nullptr, "header", kHeader, "TEXT", "S-record S0 header (default: the first input's)"},
        {nullptr, "address-length", kAddressLength, "N",
         "S-record address bytes 2, 3 or 4 (default: .s19 2, .s28 3, .s37 4, else the "
         "smallest that holds every address)"},
        {nullptr, "no-image", kNoImage, nullptr, "load and report, but write no image"},
        {nullptr, "sync", kSync, nullptr, "fsync the image before it replaces the old one"},
        {"Window and buffer:", "start", kStart, "ADDR", "lowest record address loaded"},
        {nullptr, "offset", kOffset, "N", "buffer offset of the byte at --start"},
        {nullptr, "length", kLength, "N", "bytes in the window, fill and image; 0: all"},
        {nullptr, "end", kEnd, "ADDR", "the window ends before this record address"},
        {nullptr, "fill", kFill, "HEX", "fill first with 1 to 4 bytes: FF, DEADBEEF"},
        {nullptr, "buffer", kBuffer, "N",
         "number of the buffer loaded into (default " + request.buffer + ")"},
        {nullptr, "size", kSize, "N",
         "host buffer size, writes past it refused (default " + request.size + ")"},
        {"Loading:", "overlap", kOverlap, "MODE",
         "bytes that two files write: error (the default), or later: the later file wins"},
        {nullptr, "strict", kStrict, nullptr, "make every warning a failure"},
        {nullptr, "max-errors", kMaxErrors, "N",
         "bad records shown a file (default " + std::to_string(job.maxErrors) + "; 0: all)"},
        {nullptr, "check", kCheck, nullptr,
         "load each file on its own, each its verdict; no image"},
        {nullptr, "language", kLanguage, "NAME",
         "message language, any case (default: from the locale)"},
        {nullptr, "module", kModule, "PATH",
         "the Tolvane module (default: TOLVANE_MODULE, else found beside the executable)"},
        {"Checks:", "crc", kCrc, "NAME",
         "checksum over the image's bytes: crc32 (as zlib), crc32-mpeg2 or crc16-ccitt"},
        {nullptr, "crc-at", kCrcAt, "ADDR",
         "store the checksum at ADDR, computed from the image's first address up to ADDR"},
        {nullptr, "crc-endian", kCrcEndian, "ORDER", "byte order of the stored checksum: little "
                                                     "(the default) or big"},
        {nullptr, "verify", kVerify, "DUMP",
         "compare a binary read-back with the inputs' bytes (all the image's with --fill); "
         "exit 1 when they differ; no image unless -o is given"},
        {nullptr, "dump-at", kDumpAt, "ADDR",
         "address of the dump's first byte (default: the image's first address)"},
        {"Reports:", "quiet", kQuiet, nullptr, "errors only: no progress, status or summary"},
        {nullptr, "map", kMap, nullptr, "list the address ranges written"},
        {nullptr, "map-svg", kMapSvg, "FILE",
         "draw the ranges written as an SVG picture of the memory map"},
        {nullptr, "info", kInfo, nullptr,
         "header, entry address, records, count and map of each file; no image"},
        {nullptr, "json", kJson, nullptr,
         "one JSON document in place of summary and map (on stdout; on stderr with -o -)"},
        {nullptr, "help", kHelp, nullptr, "show this help and exit"},
        {nullptr, "version", kVersion, nullptr,
         "show tolvane-load's and the module's versions and exit"},
    };
}

constexpr int kHelpWidth = 79;    // columns of the help text at most
constexpr int kHelpColumn = 24;   // where an option's description starts

// `text` broken into lines of at most kHelpWidth columns at spaces, the first starting at
// column `first` (the caller has written that much), the others indented to `indent`.
std::string Wrap(const std::string& text, std::size_t first, std::size_t indent) {
    std::string out;
    std::size_t column = first;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (column > indent && column + 1 + word.size() > kHelpWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > first || (column == first && !out.empty())) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        at = end + 1;
    }
    return out;
}

std::string HelpText() {
    std::string text =
        "Usage: tolvane-load [OPTION]... FILE...\n"
        "Loads Motorola S-record files through the Tolvane module and writes the buffer\n"
        "as an image: binary, Intel HEX or S-record. The FILEs are loaded in turn into\n"
        "one image; - reads standard input.\n";
    for (const OptionEntry& option : OptionTable()) {
        if (option.heading != nullptr) text += std::string("\n") + option.heading + "\n";
        std::string line = "  ";
        line += option.id < 256 ? std::string("-") + static_cast<char>(option.id) + ", " : "    ";
        line += std::string("--") + option.name;
        if (option.value != nullptr) line += std::string("=") + option.value;
        line.append(line.size() + 2 <= kHelpColumn ? kHelpColumn - line.size() : 2, ' ');
        text += line + Wrap(option.help, line.size(), kHelpColumn + 2) + "\n";
    }
    text +=
        "\n"
        "A long option may be cut to any start that no other shares (--len for\n"
        "--length); its value follows it or an = (--fill=FF); -- ends the options.\n"
        "Numbers are decimal or 0x hex; K, M and G multiply by 2^10, 2^20, 2^30.\n"
        "The byte of address A lands at buffer offset A - --start + --offset; only\n"
        "addresses from --start on, and below --start + --length (or --end) when one is\n"
        "given, are loaded.\n"
        "\n"
        "The image:\n"
        "  without --start, --offset or --length: the bytes from the lowest to the\n"
        "    highest offset written, gaps 00, as objcopy -I srec -O binary writes them,\n"
        "    or the fill pattern with --fill, as objcopy --gap-fill does (which also\n"
        "    reaches data records without a data byte); a file without data gives an\n"
        "    empty image;\n"
        "  with one of them: from --offset, --length bytes, or up to the highest byte\n"
        "    written when no --length is given; gaps hold the fill pattern, or 00. A\n"
        "    window that takes no data byte is a failure (exit status 1) and writes no\n"
        "    image, unless --fill and --length make the whole image: then it is written,\n"
        "    all fill, with a warning.\n"
        "  --fill without --length fills the whole buffer (--size bytes) from offset 0,\n"
        "    so the pattern's phase counts from offset 0; this costs no memory and no\n"
        "    time. For an image of a fixed size, padded with the pattern, give --length.\n"
        "  It is written to a new file beside FILE.bin, unnamed until it is renamed into\n"
        "  place: a failed load or write, or a signal (even SIGKILL), leaves no partial\n"
        "  image and an existing image unchanged. Zero blocks become holes (a sparse\n"
        "  file).\n"
        "  With -o - (or a name of standard output: /dev/stdout, /dev/fd/1) it goes\n"
        "  straight to standard output, never a terminal, and the summary to stderr;\n"
        "  -o /dev/null loads and writes nothing; other names under /dev and /proc are\n"
        "  refused, and so is standard output that is an input. With - as FILE,\n"
        "  standard input is read whole first, and -o (or -n) is required. Pipes (a\n"
        "  FIFO, <(...), /dev/stdin) and pseudo-files (/proc, /sys, files of size 0)\n"
        "  are read whole first too; none is read past 4 GiB.\n"
        "\n"
        "Several files (boot.s19 app.s19 -o flash.bin) are loaded in turn into one\n"
        "buffer with the same options, the fill only before the first, and make one\n"
        "image of everything, as srec_cat A B -o - -binary does; each gets its verdict\n"
        "and data sum. Two files that write different bytes at one address fail the\n"
        "job (no image) unless --overlap later is given; the same bytes are a note. A\n"
        "file that writes one address twice gets a warning naming both lines.\n"
        "\n"
        "The module refuses S6 count records (srec_cat writes one after 65,535\n"
        "records): a file whose only refusals are S6 counts that match its data\n"
        "records loads, with a warning. --strict makes every warning of a file (no\n"
        "termination record, an S6 count, an address written twice, ...) and of the\n"
        "job (a filled window, a large gap) a failure.\n"
        "\n"
        "Errors of a record are shown as FILE:LINE: message, what is wrong, and the\n"
        "record; at most 20 bad records a file (--max-errors), then a count. --json\n"
        "prints one document on stdout (on stderr, alone, when the image goes to\n"
        "stdout): files (path, loaded, data_sum, bytes_written, ranges as record\n"
        "addresses with the end exclusive, errors with line and message, warnings; info\n"
        "with --info), overlaps, warnings of the job, image (path, written, size) and\n"
        "exit_status; a job that ends before it loads gives error in place of files.\n"
        "\n"
        "The module is --module, else TOLVANE_MODULE, else looked for beside the\n"
        "executable: Plugins/Tolvane.so, then ../Plugins/Tolvane.so, then\n"
        "" TOLVANE_INSTALLED_MODULE ".\n"
        "\n"
        "Examples:\n"
        "  tolvane-load fw.srec                 fw.bin, as objcopy -O binary writes it\n"
        "  tolvane-load boot.s19 --start 0x8000 --length 32K --fill FF\n"
        "                                       a 32 KiB flash image, gaps FF\n"
        "  tolvane-load boot.s19 app.s19 -o flash.bin\n"
        "                                       one image of both, as srec_cat A B\n"
        "  tolvane-load boot.s19 app.s19 -o flash.hex --map-svg flash.svg\n"
        "                                       Intel HEX of both, and its memory map\n"
        "  tolvane-load fw.srec --fill FF --crc crc32 --crc-at 0x0801FFFC\n"
        "                                       CRC-32 stored in the image\n"
        "  tolvane-load fw.srec -n --json       check it; one JSON document on stdout\n"
        "  cat fw.srec | tolvane-load - -o - | sha256sum\n"
        "                                       standard input to standard output\n"
        "\n"
        "Exit status: 0 loaded and written; 1 the module did not load the file, the\n"
        "window took no data byte, --strict found a warning, the checksum could not be\n"
        "stored or --verify found a difference; 2 usage error, an input that cannot be\n"
        "read or an output path that cannot be used; 3 the module cannot be loaded; 4\n"
        "the image, the picture or standard output could not be written; 5 out of\n"
        "memory; 128 + N killed by signal N.\n";
    return text;
}

// Prints the tool's version and what the module at `modulePath` says about itself.
ExitStatus ShowVersion(const std::string& modulePath, const std::string& hint) {
    PrintOut("tolvane-load " TOLVANE_VERSION "\n");
    Module module;
    std::string error;
    Parser parser = OpenParser(modulePath, &module, &error);
    if (!parser) {
        PrintError(error + hint);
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

// The number of edits (insert, delete, replace, swap two neighbours) from `a` to `b`.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The long option that `typed` (a name without its dashes, which none matches) most likely
// means: one that it starts with, else the nearest by edit distance when that is near
// enough to be a slip. Empty when there is none.
std::string Closest(const std::string& typed, const std::vector<OptionEntry>& options) {
    std::string best;
    std::size_t bestDistance = std::string::npos;
    for (const OptionEntry& option : options) {
        const std::string name = option.name;
        if (typed.compare(0, name.size(), name) == 0) return name;  // --fillFF, --json2
        const std::size_t distance = EditDistance(typed, name);
        if (distance < bestDistance) bestDistance = distance, best = name;
    }
    const std::size_t allowed = std::max<std::size_t>(1, std::min(typed.size(), best.size()) / 3);
    return bestDistance <= allowed ? best : std::string();
}

constexpr const char* kSeeHelp = " (run tolvane-load --help)";

// The error of an option that getopt_long did not take: `element` is the argument it was
// in, `code` what getopt_long returned (':' a value missing, '?' anything else) and
// `optionCode` its optopt.
std::string OptionError(const char* element, int code, int optionCode,
                        const std::vector<OptionEntry>& options, int argc, char** argv) {
    auto byId = [&](int id) -> const OptionEntry* {
        for (const OptionEntry& option : options)
            if (option.id == id) return &option;
        return nullptr;
    };
    if (code == ':') {
        const OptionEntry* option = byId(optionCode);  // one that takes a value
        if (option == nullptr || option->value == nullptr) return "an option needs a value";
        return std::string("option --") + option->name + " needs a value: --" + option->name +
               "=" + option->value;
    }
    if (optionCode != 0 && byId(optionCode) != nullptr)
        return std::string("option --") + byId(optionCode)->name + " takes no value";
    if (optionCode != 0) {
        // An unknown short option; a long name written with one dash (-fill) is named.
        const std::string shown = std::string("-") + static_cast<char>(optionCode);
        for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
            const std::string argument = argv[i];
            if (argument.size() <= 2 || argument[0] != '-' || argument[1] == '-' ||
                argument[1] != static_cast<char>(optionCode))
                continue;
            const std::string close = Closest(argument.substr(1, argument.find('=') - 1), options);
            if (!close.empty())
                return "unknown option " + shown + "; did you mean --" + close + "?";
        }
        return "unknown option " + shown + kSeeHelp;
    }
    // A long option that none names, or that several start with.
    std::string typed = element != nullptr ? element : "";
    if (typed.compare(0, 2, "--") == 0) typed.erase(0, 2);
    typed = typed.substr(0, typed.find('='));
    std::vector<std::string> candidates;
    for (const OptionEntry& option : options)
        if (std::string(option.name).compare(0, typed.size(), typed) == 0)
            candidates.push_back(std::string("--") + option.name);
    if (candidates.size() > 1) {
        std::string list;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            list += (i == 0 ? "" : i + 1 == candidates.size() ? " or " : ", ") + candidates[i];
        return "option --" + typed + " is ambiguous: " + list;
    }
    const std::string close = Closest(typed, options);
    if (!close.empty()) return "unknown option --" + typed + "; did you mean --" + close + "?";
    return "unknown option --" + typed + kSeeHelp;
}

// What the command line asks for.
struct CommandLine {
    JobOptions job;
    PrintOptions print;
    std::string language = DefaultLanguage();
    std::string modulePath;  // empty: the default module
    bool moduleGiven = false;
    bool help = false;
    bool version = false;
    std::string error;  // the first usage error
    std::string mapSvg;  // --map-svg FILE; empty: no picture
};

// Reads the options (the last of a repeated option wins) and the files. The first error is
// kept, and the rest still read, so that --help and --json are known whatever the error.
CommandLine ReadCommandLine(int argc, char** argv) {
    CommandLine line;
    RequestOptions& request = line.job.request;
    const std::vector<OptionEntry> options = OptionTable();
    std::vector<option> table;
    for (const OptionEntry& entry : options)
        table.push_back({entry.name, entry.value != nullptr ? required_argument : no_argument,
                         nullptr, entry.id});
    table.push_back({nullptr, 0, nullptr, 0});
    std::string shortOptions = ":";  // ':' reports a missing value apart
    for (const OptionEntry& entry : options) {
        if (entry.id >= 256) continue;
        shortOptions += static_cast<char>(entry.id);
        if (entry.value != nullptr) shortOptions += ':';
    }

    bool noImage = false, window = false;
    std::string maxErrors;
    std::string recordBytes;
    opterr = 0;  // the errors are ours, with a hint
    for (;;) {
        optopt = 0;
        const int code = getopt_long(argc, argv, shortOptions.c_str(), table.data(), nullptr);
        if (code == -1) break;
        const std::string value = optarg != nullptr ? optarg : "";
        switch (code) {
            case kOutput: line.job.output = value; break;
            case kOutputFormat:
                if (!ParseImageFormat(value, &line.job.format) && line.error.empty())
                    line.error = "'" + value + "' is not an output format (binary, ihex or srec)";
                break;
            case kHeader: line.job.haveHeader = true, line.job.header = value; break;
            case kAddressLength:
                if (value == "2" || value == "3" || value == "4")
                    line.job.addressBytes = static_cast<unsigned>(value[0] - '0');
                else if (line.error.empty())
                    line.error = "'" + value + "' is not an --address-length (2, 3 or 4)";
                break;
            case kRecordBytes: recordBytes = value; break;
            case kNoImage: noImage = true; break;
            case kSync: line.job.sync = true; break;
            case kStart: request.start = value, window = true; break;
            case kOffset: request.offset = value, window = true; break;
            case kLength: request.length = value, window = true; break;
            case kEnd: request.end = value; break;
            case kFill: request.fill = value; break;
            case kBuffer: request.buffer = value; break;
            case kSize: request.size = value; break;
            case kOverlap:
                if (value == "error" || value == "later") {
                    line.job.overlapLater = value == "later";
                } else if (line.error.empty()) {
                    line.error = "'" + value + "' is not an --overlap mode (error or later)";
                }
                break;
            case kStrict: line.job.strict = true; break;
            case kMaxErrors: maxErrors = value; break;
            case kCheck: line.job.check = true; break;
            case kCrc: line.job.crc = value; break;
            case kCrcAt: line.job.crcAt = value; break;
            case kVerify: line.job.verify = value; break;
            case kDumpAt: line.job.dumpAt = value; break;
            case kCrcEndian:
                if (value == "little" || value == "big") {
                    line.job.crcBigEndian = value == "big";
                } else if (line.error.empty()) {
                    line.error = "'" + value + "' is not a --crc-endian order (little or big)";
                }
                break;
            case kLanguage: line.language = value; break;
            case kModule: line.modulePath = value, line.moduleGiven = true; break;
            case kQuiet: line.print.quiet = true; break;
            case kMap: line.print.map = true; break;
            case kMapSvg: line.mapSvg = value; break;
            case kInfo: line.print.info = true; break;
            case kJson: line.print.json = true; break;
            case kHelp: line.help = true; break;
            case kVersion: line.version = true; break;
            default:
                if (line.error.empty())
                    line.error = OptionError(optind > 0 ? argv[optind - 1] : nullptr, code, optopt,
                                             options, argc, argv);
                break;
        }
    }
    for (int i = optind; i < argc; ++i) line.job.inputs.push_back(argv[i]);
    if (!maxErrors.empty() && line.error.empty() &&
        !ParseOptionNumber(maxErrors, &line.job.maxErrors, &line.error))
        line.error = "--max-errors: " + line.error;
    uint64_t records = 0;
    if (!recordBytes.empty() && line.error.empty()) {
        if (!ParseOptionNumber(recordBytes, &records, &line.error))
            line.error = "--record-bytes: " + line.error;
        else if (records < 1 || records > 255)
            line.error = "--record-bytes takes 1 to 255 data bytes a record, not " + recordBytes;
        else
            line.job.recordBytes = static_cast<unsigned>(records);
    }

    line.job.info = line.print.info;
    line.job.makeImage = !noImage && !line.print.info;
    if (line.job.makeImage) line.print.image = line.job.output;
    // --fill alone keeps the data's extent, as objcopy --gap-fill does.
    request.window = window;
    if (!line.moduleGiven) {
        const char* named = std::getenv("TOLVANE_MODULE");
        if (named != nullptr && *named != '\0') line.modulePath = named, line.moduleGiven = true;
    }
    if (line.modulePath.empty()) line.modulePath = DefaultModulePath();
    return line;
}

int Run(int argc, char** argv) {
    CommandLine line;
    try {
        line = ReadCommandLine(argc, argv);
    } catch (const std::bad_alloc&) {
        PrintOutOfMemory("reading the options");
        return kOutOfMemory;
    }
    if (line.help) {
        PrintOut(HelpText());
        std::string error;
        if (FlushStandardOutput(&error)) return kLoaded;
        PrintError(error);  // --help to a full or closed stdout
        return kWriteFailed;
    }
    // Kept until the process ends, never taken apart: the module stays loaded and the
    // buffer's memory mapped, for the kernel to take back at exit (every file is closed, and
    // the image in place, when the job returns). Reachable, so no leak checker counts them.
    static ModuleFile* parsers = nullptr;
    static ConsoleSink* console = nullptr;
    static JobResult* result = nullptr;
    try {
        result = new JobResult();
    } catch (const std::bad_alloc&) {
        PrintOutOfMemory("reading the options");
        return kOutOfMemory;
    }
    if (!line.error.empty()) {
        result->status = kUsage;
        result->error = JobError::kUsage;
        result->errorText = line.error;
        return PrintJob(*result, line.print, nullptr);
    }
    // Where the default module was looked for and not found, the error says how to name one.
    const std::string hint =
        line.modulePath.empty() ? "; --module or TOLVANE_MODULE names another" : "";
    if (line.version) return ShowVersion(line.modulePath, hint);
    try {
        parsers = new ModuleFile(line.modulePath, line.language);
        console = new ConsoleSink(line.print);
    } catch (const std::bad_alloc&) {
        result->status = kOutOfMemory;
        result->error = JobError::kMemory;
        result->outOfMemory = "reading the options";
        return PrintJob(*result, line.print, nullptr);
    }
    *result = RunJob(line.job, parsers, console);
    if (result->error == JobError::kModule) result->errorText += hint;
    const ExitStatus status = PrintJob(*result, line.print, console);
    // The picture of what loaded, once the report is out; a job that loaded nothing has none.
    if (line.mapSvg.empty() || result->files.empty()) return status;
    std::string svgError;
    if (WriteMapSvg(*result, line.mapSvg, &svgError)) return status;
    PrintError("--map-svg: " + svgError);
    return status == kLoaded ? kWriteFailed : status;
}

}  // namespace

}  // namespace tolvane::host

int main(int argc, char** argv) {
    tolvane::host::ReserveStandardDescriptors();
    // The module delivers its texts in the codeset of the locale's character type, and the
    // system's error texts follow its language. Nothing here formats numbers, sorts or
    // shows dates by the locale: the other categories are not loaded (a file or two each).
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    // A file-size limit makes write() fail with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const int status = tolvane::host::Run(argc, argv);
    // Every file is closed and the image in place: the module, the buffer's memory and the
    // rest are the kernel's to take back, without library teardown first. Only the output
    // still buffered is written.
    std::fflush(nullptr);
    std::_Exit(status);
}
