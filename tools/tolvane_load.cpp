// tolvane-load: loads a Motorola S-record file through the Tolvane module, exactly as a host
// application does, and writes the buffer out as a binary image.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "host_buffer.h"
#include "image_file.h"
#include "module_loader.h"
#include "option_values.h"
#include "tolvane/tolvane.h"

namespace tolvane_load {

namespace {

enum ExitStatus {
    kLoaded = 0,
    kNotLoaded = 1,
    kUsage = 2,  // also an input that cannot be read, an output path that cannot be used
    kModuleMissing = 3,
    kWriteFailed = 4,
};

constexpr uint64_t kDefaultSize = uint64_t{8} << 30;

struct Settings {
    std::string input;
    std::string output;
    std::string start = "0";
    std::string offset = "0";
    std::string length = "0";
    std::string fill;
    std::string buffer = "0";
    std::string size = "8G";
    std::string language;
    std::string module;
    bool quiet = false;
    bool map = false;
    bool noImage = false;
    bool sync = false;
    bool version = false;
};

void Fail(const std::string& message) { std::fprintf(stderr, "tolvane-load: %s\n", message.c_str()); }

// "Chinese" when the locale the user asks for (LC_ALL, LC_MESSAGES, LANG, the first one
// set) is a zh locale, else "English"; also when that locale is not installed.
std::string DefaultLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return std::strncmp(value, "zh", 2) == 0 ? "Chinese" : "English";
    }
    return "English";
}

// The input name with its extension (if any) replaced by .bin, in the input's folder.
std::string DefaultOutput(const std::string& input) {
    const std::size_t slash = input.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = input.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart) return input + ".bin";
    return input.substr(0, dot) + ".bin";
}

// The module refuses an input it cannot open without a word; say why here, before it runs.
bool CheckInput(const std::string& path, struct stat* info, std::string* error) {
    if (stat(path.c_str(), info) != 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info->st_mode)) {
        *error = path + ": is " + FileKind(info->st_mode) + ", not a regular file";
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // The module opens the file for itself alone and gives up if another process holds a lock.
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    if (locked) {
        *error = path + ": is locked by another process";
        return false;
    }
    return true;
}

std::string Hex(uint64_t value, int digits = 8) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

int ShowVersion(const Settings& settings) {
    std::printf("tolvane-load %s\n", TOLVANE_VERSION);
    Module module;
    std::string error;
    if (!module.Open(settings.module, &error)) {
        Fail(error);
        return kModuleMissing;
    }
    tolvane::IFileParser* parser = module.createFileParser();
    if (parser == nullptr) {
        Fail(settings.module + ": CreateFileParser gave no parser object");
        return kModuleMissing;
    }
    char version[256] = {}, author[256] = {}, description[256] = {};
    char filter[256] = {}, format[256] = {};
    parser->GetVersion(version);
    parser->GetAuthor(author);
    parser->GetDescription(description);
    parser->GetFilter(filter, format);
    parser->Close();
    delete parser;
    std::printf("module %s\n  version %s, author %s, \"%s\"\n  format %s: %s\n",
                settings.module.c_str(), version, author, description, format, filter);
    return kLoaded;
}

struct Request {
    tolvane::LoadRequest load{};
    uint64_t size = kDefaultSize;
    bool window = false;  // a window or fill option was given: the image starts at the offset
    bool haveLength = false;
};

bool BuildRequest(const Settings& settings, const CLI::App& app, Request* request,
                  std::string* error) {
    uint64_t start = 0, offset = 0, length = 0;
    if (!ParseNumber(settings.size, INT64_MAX, &request->size, error) ||
        !ParseNumber(settings.start, INT64_MAX, &start, error) ||
        !ParseNumber(settings.offset, INT64_MAX, &offset, error) ||
        !ParseNumber(settings.length, INT64_MAX, &length, error) ||
        !ParseInt32(settings.buffer, &request->load.bufferNumber, error))
        return false;
    if (request->size == 0) {
        *error = "--size must be at least 1";
        return false;
    }
    if (offset >= request->size) {
        *error = "--offset " + settings.offset + " lies at or past the end of the buffer (--size " +
                 settings.size + ")";
        return false;
    }
    if (length > request->size - offset) {
        *error = "--offset + --length runs past the end of the buffer (--size " + settings.size + ")";
        return false;
    }
    request->load.sourceStart = static_cast<int64_t>(start);
    request->load.bufferOffset = offset;
    request->load.length = static_cast<int64_t>(length);
    request->haveLength = length != 0;
    if (!settings.fill.empty()) {
        if (!ParseFillPattern(settings.fill, request->load.fillPattern,
                              &request->load.fillPatternLength, error))
            return false;
        if (offset != 0 && length == 0) {
            *error = "--fill with a non-zero --offset needs --length: without it the fill would "
                     "run --size bytes from the offset, past the end of the buffer";
            return false;
        }
        request->load.fillBeforeLoad = 1;
    } else {
        request->load.fillPatternLength = 1;  // a pattern of 00; no fill is asked for
    }
    request->window = app.count("--start") + app.count("--offset") + app.count("--length") +
                          app.count("--fill") > 0;
    return true;
}

// The image's extent in the buffer. Without a window or fill option: the lowest to the highest
// byte written, as objcopy -O binary writes it. With one: from the offset, --length bytes, or
// up to the highest byte written when no length was given.
Range ImageExtent(const Request& request, const std::vector<Range>& written) {
    if (!request.window) {
        if (written.empty()) return {0, 0};
        return {written.front().start, written.back().end};
    }
    const uint64_t start = request.load.bufferOffset;
    if (request.haveLength) return {start, start + static_cast<uint64_t>(request.load.length)};
    const uint64_t end = written.empty() ? start : std::max(start, written.back().end);
    return {start, end};
}

bool WriteImage(const SparseBuffer& buffer, Range extent, bool durable, ImageFile* image,
                std::string* error) {
    std::vector<uint8_t> block(SparseBuffer::kPageSize);
    for (uint64_t at = extent.start; at < extent.end;) {
        const uint64_t pageEnd = (at | (SparseBuffer::kPageSize - 1)) + 1;
        const uint64_t count = std::min(extent.end, pageEnd) - at;
        buffer.Read(at, block.data(), count);
        if (!image->Write(block.data(), static_cast<std::size_t>(count), error)) return false;
        at += count;
    }
    return image->Commit(durable, error);
}

std::string Plural(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void PrintMap(const std::vector<Range>& written, const tolvane::LoadRequest& load) {
    // Buffer offsets back to record addresses: offset - bufferOffset + sourceStart.
    const uint64_t shift = static_cast<uint64_t>(load.sourceStart) - load.bufferOffset;
    const bool translated = shift != 0;
    std::printf("Memory map:%s\n", translated ? "  (address range, buffer offsets, length)" : "");
    uint64_t total = 0;
    int digits = 8;
    for (const Range& range : written)
        if (range.end + shift - 1 > 0xFFFFFFFFu) digits = 9;
    for (const Range& range : written) {
        const uint64_t length = range.end - range.start;
        total += length;
        std::printf("  %s-%s", Hex(range.start + shift, digits).c_str(),
                    Hex(range.end + shift - 1, digits).c_str());
        if (translated)
            std::printf("  [%s-%s]", Hex(range.start, digits).c_str(),
                        Hex(range.end - 1, digits).c_str());
        std::printf("  %12llu bytes\n", static_cast<unsigned long long>(length));
    }
    std::printf("  %s, %s\n", Plural(written.size(), "range", "ranges").c_str(),
                Plural(total, "byte", "bytes").c_str());
}

int Run(int argc, char** argv) {
    Settings settings;
    settings.language = DefaultLanguage();
    settings.module = DefaultModulePath();

    CLI::App app("Loads a Motorola S-record file through the Tolvane module and writes the "
                 "buffer as a binary image.",
                 "tolvane-load");
    app.add_option("FILE", settings.input, "The S-record file to load")->type_name("");
    app.add_option("-o,--output", settings.output, "The image (FILE, extension .bin)")
        ->type_name("IMAGE")
        ->default_str("FILE.bin");
    app.add_option("--start", settings.start, "Lowest record address loaded")
        ->type_name("ADDR")
        ->default_str("0");
    app.add_option("--offset", settings.offset, "Buffer offset of the byte at --start")
        ->type_name("N")
        ->default_str("0");
    app.add_option("--length", settings.length, "Bytes in the window, fill and image; 0: all")
        ->type_name("N")
        ->default_str("0");
    app.add_option("--fill", settings.fill, "Fill first with 1 to 4 bytes: FF, DEADBEEF")
        ->type_name("HEX")
        ->default_str("none");
    app.add_option("--buffer", settings.buffer, "Number of the buffer loaded into")
        ->type_name("N")
        ->default_str("0");
    app.add_option("--size", settings.size, "Host buffer size; writes past it are refused")
        ->type_name("N")
        ->default_str("8G");
    app.add_option("--language", settings.language, "Message language; default from the locale")
        ->type_name("NAME")
        ->default_str(settings.language);
    app.add_option("--module", settings.module, "The Tolvane module")
        ->type_name("PATH")
        ->default_str(settings.module);
    app.add_flag("-q,--quiet", settings.quiet, "Errors only: no progress, status or summary");
    app.add_flag("--map", settings.map, "List the address ranges written");
    app.add_flag("-n,--no-image", settings.noImage, "Load and report, but write no image");
    app.add_flag("--sync", settings.sync,
                 "Make the image reach the disk (fsync) before it replaces the old one");
    app.add_flag("--version", settings.version, "Show tolvane-load's and the module's versions");
    app.footer(
        "Numbers are decimal or 0x hex; K, M and G multiply by 2^10, 2^20, 2^30.\n"
        "The byte of address A lands at buffer offset A - --start + --offset; only addresses\n"
        "from --start on, and below --start + --length when a length is given, are loaded.\n"
        "\n"
        "The image:\n"
        "  without --start, --offset, --length or --fill: the bytes from the lowest to the\n"
        "    highest offset written, gaps 00, as objcopy -I srec -O binary writes them; a file\n"
        "    without data gives an empty image;\n"
        "  with one of them: from --offset, --length bytes, or up to the highest byte written\n"
        "    when no --length is given; gaps hold the fill pattern, or 00.\n"
        "  --fill without --length fills the whole buffer (--size bytes) from --offset 0; this\n"
        "    costs no memory, and the image still ends at the highest byte written. For an\n"
        "    image of a fixed size, padded with the pattern, give --length.\n"
        "  It is written to a temporary file beside FILE.bin and renamed into place: a failed\n"
        "  load or write leaves no partial image and an existing image unchanged.\n"
        "\n"
        "The module is looked for beside the executable: Plugins/Tolvane.so, then\n"
        "../Plugins/Tolvane.so, then " TOLVANE_INSTALLED_MODULE ".\n"
        "\n"
        "Exit status: 0 loaded and written; 1 the module did not load the file; 2 usage error,\n"
        "an input that cannot be read or an output path that cannot be used; 3 the module\n"
        "cannot be loaded; 4 the image could not be written.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? kLoaded : kUsage;
    }
    if (settings.version) return ShowVersion(settings);
    if (settings.input.empty()) {
        Fail("no input file given (run tolvane-load --help)");
        return kUsage;
    }

    Request request;
    std::string error;
    if (!BuildRequest(settings, app, &request, &error)) {
        Fail(error);
        return kUsage;
    }
    struct stat input {};
    if (!CheckInput(settings.input, &input, &error)) {
        Fail(error);
        return kUsage;
    }
    if (settings.output.empty()) settings.output = DefaultOutput(settings.input);
    struct stat output {};
    if (!settings.noImage && stat(settings.output.c_str(), &output) == 0 &&
        output.st_dev == input.st_dev && output.st_ino == input.st_ino) {
        Fail(settings.output + ": is the input file; name another image with -o");
        return kUsage;
    }
    // The image's folder is checked, and its temporary file made, before the module runs.
    ImageFile image;
    if (!settings.noImage && !image.Create(settings.output, &error)) {
        Fail(error);
        return kUsage;
    }

    Module module;
    if (!module.Open(settings.module, &error)) {
        Fail(error);
        return kModuleMissing;
    }
    Console console(settings.quiet);
    if (module.setMessageBoxHandler != nullptr)
        module.setMessageBoxHandler(&Console::MessageBoxHandler, &console);
    std::unique_ptr<tolvane::IFileParser> parser(module.createFileParser());
    if (!parser) {
        Fail(settings.module + ": CreateFileParser gave no parser object");
        return kModuleMissing;
    }
    parser->Initialize(settings.language.c_str());

    HostBuffer buffer(request.load.bufferNumber, request.size);
    if (request.load.fillBeforeLoad != 0)
        buffer.Buffer().ExpectFill(request.load.fillPattern, request.load.fillPatternLength,
                                   request.load.bufferOffset);
    console.BeginLoad();
    const bool loaded = parser->LoadFile(settings.input.c_str(), &buffer, &request.load, &console) != 0;
    console.EndLoad();
    uint64_t sum = 0;
    parser->GetDataSum(&sum, 0);
    parser->Close();
    parser.reset();
    if (module.setMessageBoxHandler != nullptr) module.setMessageBoxHandler(nullptr, nullptr);

    const std::vector<Range> written = buffer.Buffer().WrittenRanges();
    uint64_t writtenBytes = 0;
    for (const Range& range : written) writtenBytes += range.end - range.start;
    const Range extent = ImageExtent(request, written);
    if (loaded && writtenBytes == 0 && request.window)
        Fail("warning: no data byte of " + settings.input + " lies inside the window");

    int status = kLoaded;
    if (!loaded) {
        image.Discard();
        status = kNotLoaded;
    } else if (settings.noImage) {
        status = kLoaded;
    } else if (!WriteImage(buffer.Buffer(), extent, settings.sync, &image, &error)) {
        Fail(error);
        status = kWriteFailed;
    }

    if (settings.quiet) {
        if (status == kNotLoaded) Fail(settings.input + ": not loaded");
        if (settings.map) PrintMap(written, request.load);
        return status;
    }
    std::printf("%-9s %s: %s\n", "Result:", settings.input.c_str(),
                loaded ? "loaded" : "NOT loaded");
    std::printf("%-9s %s\n", "Data sum:", Hex(sum, 16).c_str());
    std::printf("%-9s %s in buffer %d",
                "Written:", Plural(writtenBytes, "byte", "bytes").c_str(),
                request.load.bufferNumber);
    if (buffer.RefusedWrites() > 0)
        std::printf(", %s refused", Plural(buffer.RefusedWrites(), "write", "writes").c_str());
    std::printf("\n");
    if (settings.noImage) {
        std::printf("%-9s not written (--no-image)", "Image:");
        if (loaded) std::printf("; it would be %s", Plural(extent.end - extent.start, "byte", "bytes").c_str());
        std::printf("\n");
    } else if (status == kLoaded) {
        std::printf("%-9s %s, %s", "Image:", image.Target().c_str(),
                    Plural(extent.end - extent.start, "byte", "bytes").c_str());
        if (extent.end > extent.start)
            std::printf(" (buffer %s-%s)", Hex(extent.start).c_str(), Hex(extent.end - 1).c_str());
        std::printf("\n");
    } else if (status == kNotLoaded) {
        if (image.Replaces())
            std::printf("%-9s not written; %s left as it was\n", "Image:", image.Target().c_str());
        else
            std::printf("%-9s not written\n", "Image:");
    } else {
        std::printf("%-9s not written\n", "Image:");
    }
    if (settings.map) PrintMap(written, request.load);
    return status;
}

}  // namespace

}  // namespace tolvane_load

int main(int argc, char** argv) {
    // The module delivers its texts in the codeset of this locale.
    std::setlocale(LC_ALL, "");
    // A file-size limit makes write() fail with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    return tolvane_load::Run(argc, argv);
}
