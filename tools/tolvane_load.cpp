// tolvane-load: loads a Motorola S-record file through the Tolvane module, exactly as a host
// application does, and writes the buffer out as a binary image. This file only reads the
// options; the host library does the work.
#include <CLI/CLI.hpp>
#include <clocale>
#include <csignal>

#include "load_job.h"
#include "module_loader.h"

namespace tolvane_load {

namespace {

int Run(int argc, char** argv) {
    LoadOptions options;
    RequestOptions& request = options.request;
    options.language = DefaultLanguage();
    options.module = DefaultModulePath();
    bool version = false;

    CLI::App app("Loads a Motorola S-record file through the Tolvane module and writes the "
                 "buffer as a binary image.",
                 "tolvane-load");
    app.add_option("FILE", options.input, "The S-record file to load")->type_name("");
    app.add_option("-o,--output", options.output, "The image (FILE, extension .bin)")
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
    CLI::Option* fill =
        app.add_option("--fill", request.fill, "Fill first with 1 to 4 bytes: FF, DEADBEEF")
            ->type_name("HEX")
            ->default_str("none");
    app.add_option("--buffer", request.buffer, "Number of the buffer loaded into")
        ->type_name("N")
        ->default_str(request.buffer);
    app.add_option("--size", request.size, "Host buffer size; writes past it are refused")
        ->type_name("N")
        ->default_str(request.size);
    app.add_option("--language", options.language, "Message language; default from the locale")
        ->type_name("NAME")
        ->default_str(options.language);
    app.add_option("--module", options.module, "The Tolvane module")
        ->type_name("PATH")
        ->default_str(options.module);
    app.add_flag("-q,--quiet", options.quiet, "Errors only: no progress, status or summary");
    app.add_flag("--map", options.map, "List the address ranges written");
    app.add_flag("-n,--no-image", options.noImage, "Load and report, but write no image");
    app.add_flag("--sync", options.sync,
                 "Make the image reach the disk (fsync) before it replaces the old one");
    app.add_flag("--version", version, "Show tolvane-load's and the module's versions");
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
        return app.exit(e) == 0 ? kLoaded : kUsage;
    }
    if (version) return ShowVersion(TOLVANE_VERSION, options.module);
    request.window = start->count() + offset->count() + length->count() + fill->count() > 0;
    return RunLoad(options);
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
