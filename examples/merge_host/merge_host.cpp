// SPDX-License-Identifier: MIT
// A host of the host library: merges two S-record files into one binary image through the
// module and shows each file's verdict, the lines of its bad records and the overlaps, from
// the job's result, as a host with its own output would.
//   tolvane-merge-host IMAGE FIRST SECOND
#include <cinttypes>
#include <cstdio>

#include <tolvane/host_library.h>

namespace host = tolvane::host;

namespace {

// The job's progress and messages are not shown; the result says what happened.
class QuietSink final : public host::JobSink {};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IMAGE FIRST SECOND\n", argv[0]);
        return host::kUsage;
    }
    host::JobOptions options;
    options.output = argv[1];
    options.inputs = {argv[2], argv[3]};
    host::ModuleFile module(TOLVANE_MODULE_FILE, "English");
    QuietSink sink;
    const host::JobResult result = host::RunJob(options, &module, &sink);
    if (result.error != host::JobError::kNone) {
        std::fprintf(stderr, "%s\n", result.errorText.c_str());
        return result.status;
    }

    for (const host::FileLoad& file : result.files) {
        std::printf("%s: %s, data sum %" PRIu64 "\n", file.path.c_str(),
                    file.loaded ? "loaded" : "not loaded", file.dataSum);
        for (const host::RecordProblem& problem : file.log.problems)
            std::printf("%s:%" PRIu64 ": %s\n", file.path.c_str(), problem.line,
                        host::ProblemText(problem).c_str());
        for (const host::LoadNote& note : file.log.notes) {
            if (note.line == 0)
                std::printf("%s: %s\n", file.path.c_str(), note.text.c_str());
            else
                std::printf("%s:%" PRIu64 ": %s\n", file.path.c_str(), note.line, note.text.c_str());
        }
    }
    for (const host::Overlap& overlap : result.overlaps)
        std::printf("%s\n", host::OverlapText(overlap, result.files, result.AddressShift()).c_str());
    if (result.image.outcome == host::ImageOutcome::kWritten)
        std::printf("image %s: %" PRIu64 " bytes\n", result.image.path.c_str(),
                    result.extent.end - result.extent.start);
    else
        std::printf("no image%s%s\n", result.image.error.empty() ? "" : ": ",
                    result.image.error.c_str());
    return result.status;
}
