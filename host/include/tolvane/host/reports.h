// SPDX-License-Identifier: MIT
// The printers of a job's result, as tolvane-load shows it: the console (progress bar,
// status messages, errors with their lines as they are found, then the summary and map),
// the facts of each file (--info) and the JSON document (--json).
#ifndef TOLVANE_HOST_REPORTS_H
#define TOLVANE_HOST_REPORTS_H

#include <cstddef>  // file indexes
#include <memory>   // the console, behind the sink
#include <string>   // texts
#include <vector>   // warnings

#include "tolvane/host/job.h"
#include "tolvane/host/output.h"
#include "tolvane/host/results.h"
#include "tolvane/tolvane.h"

namespace tolvane::host {

// How tolvane-load prints a job.
struct PrintOptions {
    bool quiet = false;  // errors only: no progress, status or summary
    bool map = false;    // the ranges written, after the summary
    bool info = false;   // the facts of each file in place of the summary
    bool json = false;   // one JSON document in place of summary and map
    // The image's name as given (-o), when one is to be made: a job that ends before it
    // finds where its image goes sends its document to stderr when this names stdout.
    std::string image;
};

class Console;
class ErrorLines;

// The console side of a running job, on stderr: a progress bar on a terminal, the module's
// status messages and message boxes, each error with its line as it is found, the lines not
// shown and the reason of a silent refusal after each file. Nothing when the JSON document
// goes to stderr (the image to stdout): the document holds it all.
class ConsoleSink final : public JobSink {
public:
    explicit ConsoleSink(const PrintOptions& options);
    ~ConsoleSink();
    ConsoleSink(const ConsoleSink&) = delete;
    ConsoleSink& operator=(const ConsoleSink&) = delete;

    void Starting(bool reportOnStderr) override;
    void LanguageWarning(const std::string& text) override;
    tolvane::IProgressSink* FileDisplay(std::size_t index, const std::string& name) override;
    LoadListener* FileListener(std::size_t index) override;
    void MessageBox(const char* text) override;
    void FileEnded(std::size_t index, const FileLoad& file) override;
    const char* OutOfMemory() const override;

    // Removes the progress bar, if one is shown.
    void EndBar();

private:
    PrintOptions options_;
    bool silent_ = false;
    std::unique_ptr<Console> console_;
    std::unique_ptr<ErrorLines> lines_;
};

// Prints what the job decided after its files loaded (overlaps, windows, gaps, the image's
// fate) and its report: summary and map, facts, or the JSON document; or why it ended early.
// Returns the exit status: the job's, or kWriteFailed when standard output lost the report.
ExitStatus PrintJob(const JobResult& result, const PrintOptions& options, ConsoleSink* console);

// The job's own warnings after its files loaded (a window without data, a gap in the image),
// as the lines tolvane-load prints after "warning: ".
std::vector<std::string> JobWarnings(const JobResult& result);

// The "Result:", "Data sum:", "Written:" and "Image:" lines of the job.
std::string SummaryText(const JobResult& result);
// The ranges written, as record addresses and, when those differ, buffer offsets.
std::string MapText(const JobResult& result);
// The facts of file `index` and its map (--info).
std::string InfoText(const JobResult& result, std::size_t index);
// The --json document: ASCII, one object, ending in a line break. For a job that ended
// before it loaded anything, its `error` member holds the line tolvane-load prints.
std::string JsonReport(const JobResult& result);

// The colour that file `index` is drawn in on the memory-map picture, as "#rrggbb".
std::string MapSvgColour(std::size_t index);
// The --map-svg picture, an SVG document of the ranges each file wrote, by record address:
// one band along an address axis broken at wide gaps (each break labelled with its size),
// each file in its colour with a legend, each range labelled with start, end and size (above
// the band with a leader line when it is too thin), the overlaps and the image's extent
// (the window) marked below the band, and the totals in the title.
std::string MapSvg(const JobResult& result);
// Writes MapSvg(result) to `path` atomically, as the job writes its image: an old picture
// stays until the new one is whole. False with the reason.
bool WriteMapSvg(const JobResult& result, const std::string& path, std::string* error);

// Opens /dev/null in place of each of descriptors 0, 1 and 2 that is closed: read-only for
// stdout and stderr and write-only for stdin, so that using the closed stream still fails
// (EBADF) while a file the tool opens (the image, say) can never become one of them.
void ReserveStandardDescriptors();

// Flushes stdout. False, with the reason, when anything written to it was lost.
bool FlushStandardOutput(std::string* error);


}  // namespace tolvane::host

#endif
