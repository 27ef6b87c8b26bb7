// SPDX-License-Identifier: MIT
#include "tolvane/host/job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/input_check.h"
#include "base/paths.h"
#include "buffers/host_buffer.h"
#include "buffers/load_request.h"
#include "image/empty_records.h"
#include "image/image_file.h"
#include "image/image_gaps.h"
#include "image/standard_io.h"
#include "loading/merge.h"
#include "records/file_facts.h"
#include "records/file_text.h"
#include "tolvane/host/language.h"

namespace tolvane::host {

// The buffer a job loaded into, and the copies its files were read from.
class LoadedBuffer {
public:
    LoadedBuffer(int32_t number, uint64_t size, uint64_t windowBase)
        : host(number, size, windowBase) {}
    HostBuffer host;
    SpooledInput standardInput;
    std::vector<std::unique_ptr<SpooledInput>> pseudoFiles;
};

uint64_t JobResult::DataSum() const {
    uint64_t sum = 0;
    for (const FileLoad& file : files) sum += file.dataSum;  // modulo 2^64
    return sum;
}

namespace {

// The job whose file is loading on this thread, for the module's message boxes; a job run
// from inside a load (a host's progress callback) gives the outer one back when it ends.
struct RunningFile {
    JobSink* sink = nullptr;
    std::vector<std::string> boxes;
    bool outOfMemory = false;
};
thread_local RunningFile* t_running = nullptr;

class CurrentFile {
public:
    explicit CurrentFile(RunningFile* file) : outer_(t_running) { t_running = file; }
    ~CurrentFile() { t_running = outer_; }
    CurrentFile(const CurrentFile&) = delete;
    CurrentFile& operator=(const CurrentFile&) = delete;

private:
    RunningFile* outer_;
};

void JobMessageBox(void*, const char* text) {
    RunningFile* file = t_running;
    if (file == nullptr) return;  // no load of a job on this thread: the language check's
    try {
        file->boxes.emplace_back(text != nullptr ? text : "");
    } catch (const std::bad_alloc&) {
        file->outOfMemory = true;
    }
    if (file->sink != nullptr) file->sink->MessageBox(text);
}

// The buffer behind a gate that the caller's stop flag closes.
class GatedTarget final : public tolvane::IBufferTarget {
public:
    GatedTarget(HostBuffer* buffer, const bool* stop) : buffer_(buffer), stop_(stop) {}
    int32_t Unused0() override { return 0; }
    int32_t WriteData(const uint8_t* data, const int32_t* bufferNumber, const uint64_t* offset,
                      const uint64_t* byteCount) override {
        if (*stop_) return 0;
        return buffer_->HostBuffer::WriteData(data, bufferNumber, offset, byteCount);
    }
    int32_t ListBuffers(tolvane::BufferList* list) override {
        return *stop_ ? 0 : buffer_->ListBuffers(list);
    }

private:
    HostBuffer* buffer_;
    const bool* stop_;
};

// Takes every byte and keeps none: facts need the record marks a load meets, not its data.
class DiscardTarget final : public tolvane::IBufferTarget {
public:
    explicit DiscardTarget(const bool* stop) : stop_(stop) {}
    int32_t Unused0() override { return 0; }
    int32_t WriteData(const uint8_t*, const int32_t*, const uint64_t*, const uint64_t*) override {
        return stop_ != nullptr && *stop_ ? 0 : 1;
    }
    int32_t ListBuffers(tolvane::BufferList*) override { return 0; }

private:
    const bool* stop_;
};

class NullSink final : public JobSink {};

JobResult Fail(JobResult result, ExitStatus status, JobError error, std::string text,
               std::string path = {}) {
    result.status = status;
    result.error = error;
    result.errorText = std::move(text);
    result.errorPath = std::move(path);
    return result;
}

JobResult OutOfMemory(JobResult result, const char* doing) {
    result.status = kOutOfMemory;
    result.error = JobError::kMemory;
    result.outOfMemory = doing;
    return result;
}

// The job; `doing` tells, at each step, what an allocation failure interrupts.
JobResult JobSteps(const JobOptions& options, ParserSource* parsers, JobSink* sink,
                   const char** doing) {
    JobResult result;
    if (options.inputs.empty())
        return Fail(std::move(result), kUsage, JobError::kUsage,
                    "no input file given (run tolvane-load --help)");
    const bool makeImage = options.makeImage && !options.info;
    if (makeImage && options.inputs.size() > 1 && options.output.empty())
        return Fail(std::move(result), kUsage, JobError::kUsage,
                    "several inputs make one image: name it with -o");
    Request request;
    std::string error;
    if (!BuildRequest(options.request, &request, &error))
        return Fail(std::move(result), kUsage, JobError::kRequest, error);
    // "-": standard input, kept in a memory file that the module opens by its path.
    const auto stdinCount =
        options.readStandardInput ? std::count(options.inputs.begin(), options.inputs.end(), "-")
                                  : 0;
    if (stdinCount > 1)
        return Fail(std::move(result), kUsage, JobError::kUsage,
                    "standard input (-) can be read only once");
    auto loaded = std::make_shared<LoadedBuffer>(request.load.bufferNumber, request.size,
                                                 WindowBase(request.load));
    if (stdinCount == 1) {
        if (makeImage && options.output.empty())
            return Fail(std::move(result), kUsage, JobError::kUsage,
                        "standard input (-) has no name to make the image's from; give -o "
                        "IMAGE, -o - or -n");
        *doing = "reading standard input";
        bool outOfMemory = false;
        if (!loaded->standardInput.Spool(&error, &outOfMemory))
            return outOfMemory ? Fail(std::move(result), kOutOfMemory, JobError::kMemory, error)
                               : Fail(std::move(result), kUsage, JobError::kInput, error, "-");
    }
    // The path the module opens, and the name each input is shown by.
    const std::size_t count = options.inputs.size();
    std::vector<std::string> paths = options.inputs, shown = options.inputs;
    for (std::size_t i = 0; i < count; ++i)
        if (stdinCount == 1 && paths[i] == "-")
            paths[i] = loaded->standardInput.Path(), shown[i] = "standard input";

    *doing = "checking the input and the output";
    std::vector<FileIdentity> inputs(count);
    // Pseudo-files (/proc/cpuinfo has size 0), read whole first as standard input is: the
    // module reads a file by its size, which says nothing of what they hold.
    for (std::size_t i = 0; i < count; ++i) {
        if (!CheckInput(paths[i], &inputs[i], &error)) {
            // The module reads a file whole by its size; a pipe has none until it is read.
            struct stat info {};
            if (options.readStandardInput && stat(paths[i].c_str(), &info) == 0 &&
                S_ISFIFO(info.st_mode))
                error += "; to read a pipe, give - as the file and feed the pipe to standard input";
            return Fail(std::move(result), kUsage, JobError::kInput, error, options.inputs[i]);
        }
        if (paths[i] != options.inputs[i] || !IsPseudoFile(paths[i])) continue;
        *doing = "reading the input";
        loaded->pseudoFiles.push_back(std::make_unique<SpooledInput>());
        SpooledInput& copy = *loaded->pseudoFiles.back();
        bool outOfMemory = false;
        if (!copy.SpoolFile(paths[i], &error, &outOfMemory) ||
            !CheckInput(copy.Path(), &inputs[i], &error))
            return outOfMemory ? Fail(std::move(result), kOutOfMemory, JobError::kMemory, error)
                               : Fail(std::move(result), kUsage, JobError::kInput, error,
                                      options.inputs[i]);
        paths[i] = copy.Path();
        *doing = "checking the input and the output";
    }
    const std::string output = options.output.empty() ? DefaultOutput(options.inputs[0]) : options.output;
    const ImageDestination destination =
        makeImage ? DestinationOf(output, &error) : ImageDestination::kFile;
    if (destination == ImageDestination::kRefused)
        return Fail(std::move(result), kUsage, JobError::kOutput, error, output);
    // With the image on stdout, the report goes to stderr.
    result.reportOnStderr = destination == ImageDestination::kStdout;
    // The image never goes over an input: a file named as one, or the file behind standard
    // input (-), whether the image is named or goes to standard output.
    std::vector<FileIdentity> sources = inputs;
    FileIdentity standardInput;
    if (stdinCount == 1 && DescriptorIdentity(STDIN_FILENO, &standardInput))
        sources.push_back(standardInput);
    for (const FileIdentity& source : sources) {
        if (makeImage && (result.reportOnStderr ? IsSameFile(STDOUT_FILENO, source)
                                                : IsSameFile(output, source)))
            return Fail(std::move(result), kUsage, JobError::kOutput,
                        (output == "-" ? "standard output" : output) +
                            (count == 1 ? ": is the input file" : ": is an input file") +
                            "; name another image with -o",
                        output);
    }
    // The image's folder is checked, and its temporary file made, before the module runs.
    ImageFile image;
    if (result.reportOnStderr) {
        image.OpenStream(STDOUT_FILENO, "standard output");
    } else if (makeImage && !image.Create(output, &error)) {
        return Fail(std::move(result), kUsage, JobError::kOutput, error, output);
    }

    if (sink == nullptr) {
        static NullSink nothing;
        sink = &nothing;
    }
    sink->Starting(result.reportOnStderr);
    *doing = "loading the module";
    Parser parser = parsers->NewParser(&result.languageWarnings, &error);
    if (!parser)
        return Fail(std::move(result), kModuleMissing, JobError::kModule, error,
                    parsers->ModulePath());
    for (const std::string& text : result.languageWarnings) sink->LanguageWarning(text);

    *doing = "loading the file";
    HostBuffer& buffer = loaded->host;
    buffer.PrepareFill(request.load);
    const bool* stop = sink->StopFlag();
    GatedTarget gated(&buffer, stop);
    DiscardTarget discard(stop);
    tolvane::IBufferTarget* target =
        !options.keepData ? static_cast<tolvane::IBufferTarget*>(&discard)
        : stop != nullptr ? static_cast<tolvane::IBufferTarget*>(&gated)
                          : nullptr;
    // Each input in turn into the one buffer.
    MergeLoad merge(parser.get(), &buffer, request.load, options.maxErrors);
    for (std::size_t i = 0; i < count; ++i) {
        RunningFile running;
        running.sink = sink;
        tolvane::IProgressSink* display = sink->FileDisplay(i, shown[i]);
        LoadListener* listener = sink->FileListener(i);
        {
            CurrentFile current(&running);
            merge.Load(paths[i], display, listener, options.info, target);
        }
        const FileLoad& file = merge.ShowAs(shown[i]);
        const char* sinkOutOfMemory = sink->OutOfMemory();
        if (buffer.OutOfMemory() || file.outOfMemory || running.outOfMemory ||
            sinkOutOfMemory != nullptr)
            return OutOfMemory(std::move(result),
                               buffer.OutOfMemory() ? "storing the file's data in the host buffer"
                               : file.outOfMemory   ? file.outOfMemoryCause
                               : running.outOfMemory ? "keeping the module's messages"
                                                     : sinkOutOfMemory);
        for (const std::string& box : running.boxes) merge.AddNote(i, {0, "[message box] " + box, false});
        // A refusal without a word (the file vanished or changed under the read, say): why.
        if (!file.loaded && file.log.badRecords == 0 && file.log.errorNotes == 0 &&
            running.boxes.empty()) {
            // "PATH: reason": the reason alone in the note, beside the file's path.
            const std::string why = DiagnoseSilentRefusal(paths[i], inputs[i]).substr(paths[i].size() + 2);
            merge.SetSilentRefusal(i, why);
        }
        sink->FileEnded(i, merge.Files()[i]);
        if (stop != nullptr && *stop) {
            result.stopped = true;
            break;
        }
    }
    parser.reset();
    buffer.Buffer().Settle();
    result.files = merge.TakeFiles();
    result.readFrom.assign(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(result.files.size()));
    const std::vector<FileLoad>& files = result.files;
    bool allLoaded = true;
    for (const FileLoad& file : files) allLoaded = allLoaded && file.loaded;

    // Bytes that two inputs both write: an error, unless the later one is to win.
    if (!options.info) result.overlaps = FindOverlaps(files);
    result.overlapFails = !result.overlaps.empty() && !options.overlapLater;

    *doing = "listing the ranges written";
    // One file's ranges are the buffer's, listed by the merge already.
    result.written = files.size() == 1 ? files.front().ranges : buffer.Buffer().WrittenRanges();
    result.load = request.load;
    result.bufferSize = request.size;
    result.haveLength = request.haveLength;
    result.writtenBytes = ByteCount(result.written);
    result.refusedWrites = buffer.RefusedWrites();
    result.extent = LoadedImageExtent(request, result.written, files, result.readFrom);

    // A window that takes no data byte would replace a good image with nothing.
    result.emptyWindow = allLoaded && !files.empty() && request.window && result.writtenBytes == 0;
    if (!result.emptyWindow && request.window) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!files[i].loaded || !files[i].ranges.empty()) continue;
            result.filesOutsideWindow.push_back(i);
            result.files[i].log.notes.push_back(
                {0, "no data byte of " + files[i].path + " lies inside the window", true});
        }
    }
    // An image whose size the user did not fix, made mostly of one gap.
    if (allLoaded && !result.emptyWindow && !request.haveLength && !options.info)
        result.gapWarning = GapWarning(result.written, result.extent, request.load);

    result.buffer = std::move(loaded);
    if (!allLoaded || result.emptyWindow || result.overlapFails || result.stopped) {
        image.Discard();
        result.status = kNotLoaded;
    }
    *doing = "writing the image";
    result.image.asked = makeImage;
    if (!makeImage) {
        result.image.outcome = ImageOutcome::kSkipped;
    } else if (result.status == kNotLoaded) {
        result.image.outcome = image.Replaces() ? ImageOutcome::kKept : ImageOutcome::kNotWritten;
    } else if (!WriteImage(result.buffer->host.Buffer(), result.extent, options.sync, &image, &error)) {
        result.image.outcome = ImageOutcome::kNotWritten;
        result.image.error = error;
        result.status = kWriteFailed;
    } else {
        result.image.outcome = ImageOutcome::kWritten;
    }
    result.image.path = image.Target();
    return result;
}

}  // namespace

void RouteMessageBoxesToJobs(Module* module) { module->RouteMessageBoxes(&JobMessageBox, nullptr); }

Parser ModuleFile::NewParser(std::vector<std::string>* warnings, std::string* error) {
    Parser parser = OpenParser(path_, &module_, error);
    if (!parser) return parser;
    // The language is checked by asking the module for a text: a message box meanwhile
    // belongs to no load, and no job's file is loading on this thread yet.
    RouteMessageBoxesToJobs(&module_);
    InitializeLanguage(parser.get(), language_, path_, warnings);
    return parser;
}

JobResult RunJob(const JobOptions& options, ParserSource* parsers, JobSink* sink) {
    const char* doing = "reading the options";
    try {
        return JobSteps(options, parsers, sink, &doing);
    } catch (const std::bad_alloc&) {
        // What the job held is released by now; the temporary image is gone with it.
        JobResult result;
        result.status = kOutOfMemory;
        result.error = JobError::kMemory;
        result.outOfMemory = doing;
        return result;
    }
}

void ReadImage(const JobResult& result, uint64_t offset, uint8_t* out, uint64_t count) {
    constexpr uint64_t kPage = SparseBuffer::kPageSize;
    const SparseBuffer& buffer = result.buffer->host.Buffer();
    for (uint64_t at = offset, end = offset + count; at < end;) {
        const uint64_t part = std::min(end, (at | (kPage - 1)) + 1) - at;
        buffer.Read(at, out, part);
        out += part;
        at += part;
    }
}

uint8_t ReadByte(const JobResult& result, uint64_t offset) {
    uint8_t value = 0;
    result.buffer->host.Buffer().Read(offset, &value, 1);
    return value;
}

bool SaveImage(const JobResult& result, Range extent, const std::string& path, bool sync,
               std::string* error) {
    ImageFile image;
    return image.Create(path, error) &&
           WriteImage(result.buffer->host.Buffer(), extent, sync, &image, error);
}

FileFacts ReadFacts(const JobResult& result, std::size_t index) {
    const FileLoad& load = result.files[index];
    if (load.facts) return *load.facts;
    FileFacts facts;
    if (load.marks) {
        FileText text;
        std::string error;
        if (text.Open(result.readFrom[index], &error)) facts = ReadFileFacts(text, *load.marks);
    }
    return facts;
}

}  // namespace tolvane::host
