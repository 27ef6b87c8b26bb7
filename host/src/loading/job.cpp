// SPDX-License-Identifier: MIT
#include "tolvane/host/job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/cancellation.h"
#include "base/input_check.h"
#include "base/option_values.h"
#include "base/paths.h"
#include "base/printable_text.h"
#include "buffers/host_buffer.h"
#include "buffers/load_request.h"
#include "buffers/ranges.h"
#include "image/empty_records.h"
#include "image/image_crc.h"
#include "image/image_file.h"
#include "image/image_verify.h"
#include "image/image_gaps.h"
#include "image/ihex_writer.h"
#include "image/srec_writer.h"
#include "image/standard_io.h"
#include "loading/merge.h"
#include "records/file_facts.h"
#include "records/file_text.h"
#include "records/record_marks.h"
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
    void Into(HostBuffer* buffer) { buffer_ = buffer; }

private:
    HostBuffer* buffer_;
    const bool* stop_;
};

// Between the watcher and the caller's listener: once an S6 count record is refused (it is
// then the only kind of record refused, and the watcher tells it at the end of the load),
// it and what follows are held until the job knows whether it accepts the count.
class CountRecordHold final : public LoadListener {
public:
    explicit CountRecordHold(LoadListener* inner) : inner_(inner) {}
    void OnProblem(const RecordProblem& problem) override {
        if (problem.countRecordOfS6) holding_ = true;
        if (!holding_) {
            if (inner_ != nullptr) inner_->OnProblem(problem);
            return;
        }
        Keep(&problem, nullptr);
    }
    void OnNote(const LoadNote& note) override {
        if (!holding_) {
            if (inner_ != nullptr) inner_->OnNote(note);
            return;
        }
        Keep(nullptr, &note);
    }
    // Passes on what was held; `accepted`: without the count records and the error notes
    // that came with their refusal.
    void Release(bool accepted) {
        for (const Held& held : held_) {
            if (inner_ == nullptr) break;
            if (held.isProblem && !(accepted && held.problem.countRecordOfS6)) inner_->OnProblem(held.problem);
            if (!held.isProblem && !(accepted && !held.note.warning)) inner_->OnNote(held.note);
        }
        held_.clear();
        holding_ = false;
    }
    void Tell(const LoadNote& note) {
        if (inner_ != nullptr) inner_->OnNote(note);
    }
    // Whether something could not be held for want of memory.
    bool OutOfMemory() const { return outOfMemory_; }

private:
    struct Held {
        bool isProblem = false;
        RecordProblem problem;
        LoadNote note;
    };
    // Holds a problem or a note. Nothing may throw out of a listener.
    void Keep(const RecordProblem* problem, const LoadNote* note) {
        const std::size_t before = held_.size();
        try {
            held_.emplace_back();
            Held& held = held_.back();
            held.isProblem = problem != nullptr;
            if (problem != nullptr) held.problem = *problem;
            if (note != nullptr) held.note = *note;
        } catch (const std::bad_alloc&) {
            if (held_.size() > before) held_.pop_back();
            outOfMemory_ = true;
        }
    }
    bool outOfMemory_ = false;
    LoadListener* inner_;
    bool holding_ = false;
    std::vector<Held> held_;
};

// The value of `digits` hexadecimal characters of `text` from `at`; false when one is none.
bool ReadHex(std::string_view text, std::size_t at, std::size_t digits, uint64_t* value) {
    if (text.size() < at + digits) return false;
    uint64_t result = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0) return false;
        result = result * 16 + static_cast<uint64_t>(digit);
    }
    *value = result;
    return true;
}

// Whether every refusal of a file that failed is an S6 count record whose count equals the
// data records (S1, S2, S3) before it, read again from `path`; the count of the last one in
// *count.
bool S6CountsMatch(const FileLoad& file, const std::string& path, uint64_t refusedWrites,
                   uint32_t* count) {
    const LoadLog& log = file.log;
    if (file.loaded || log.problems.empty() || log.badRecords != log.problems.size() ||
        refusedWrites != 0 || file.outOfMemory || !file.silentRefusal.empty())
        return false;
    std::vector<uint64_t> counts;  // offsets of the S6 records, in order
    for (const RecordProblem& problem : log.problems) {
        if (!problem.countRecordOfS6) return false;
        counts.push_back(problem.offset);
    }
    // The module's one word that the file failed, and nothing else that is an error.
    if (log.errorNotes > 1) return false;
    if (!file.marks) return false;
    FileText text;
    std::string error;
    if (!text.Open(path, &error)) return false;
    RecordMarks::Reader reader(*file.marks);
    uint64_t mark = 0, data = 0;
    std::size_t next = 0;
    while (reader.Next(&mark) && next < counts.size()) {
        const std::string_view record = text.Bytes(mark, 10);
        if (record.size() < 2) return false;
        if (record[1] == '1' || record[1] == '2' || record[1] == '3') ++data;
        if (mark != counts[next]) continue;
        uint64_t stated = 0;  // 24 bits, where an S2 holds its address
        if (!ReadHex(record, 4, 6, &stated) || stated != data) return false;
        *count = static_cast<uint32_t>(stated);
        ++next;
    }
    return next == counts.size();
}

// An address that a file's own data records write twice: the lowest, and the lines of the
// two records that write it, read again from the file.
struct Rewrite {
    uint64_t address = 0;
    uint64_t firstLine = 0;
    uint64_t secondLine = 0;
};

// Looks for the lowest address that two data records of the file write, of the addresses
// the load takes (from `from`, below `to`).
bool FindRewrite(const std::string& path, const RecordMarks& marks, uint64_t from, uint64_t to,
                 Rewrite* found) {
    FileText text;
    std::string error;
    if (!text.Open(path, &error)) return false;
    struct Written {
        uint64_t start, end, mark;
    };
    std::vector<Written> records;
    RecordMarks::Reader reader(marks);
    uint64_t mark = 0;
    while (reader.Next(&mark)) {
        const std::string_view record = text.Bytes(mark, 12);
        if (record.size() < 2 || record[1] < '1' || record[1] > '3') continue;
        const std::size_t addressBytes = static_cast<std::size_t>(record[1] - '1') + 2;
        uint64_t count = 0, address = 0;
        if (!ReadHex(record, 2, 2, &count) || !ReadHex(record, 4, 2 * addressBytes, &address) ||
            count < addressBytes + 1)
            continue;
        const uint64_t start = std::max(address, from);
        const uint64_t end = std::min(address + (count - addressBytes - 1), to);
        if (start < end) records.push_back({start, end, mark});
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const Written& a, const Written& b) { return a.start < b.start; });
    // Swept by start: the first record that begins below the reach of those before it.
    std::size_t reach = SIZE_MAX;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (reach != SIZE_MAX && records[i].start < records[reach].end) {
            const uint64_t a = text.Line(records[reach].mark), b = text.Line(records[i].mark);
            *found = {records[i].start, std::min(a, b), std::max(a, b)};
            return true;
        }
        if (reach == SIZE_MAX || records[i].end > records[reach].end) reach = i;
    }
    return false;
}

bool HasWarning(const FileLoad& file) {
    for (const LoadNote& note : file.log.notes)
        if (note.warning) return true;
    return false;
}

// The strict rule: a file's warnings fail its load.
void FailOnWarnings(FileLoad* file, CountRecordHold* listener) {
    if (!file->loaded || !HasWarning(*file)) return;
    file->loaded = false;
    const LoadNote note{0, "not loaded: its warnings fail it under the strict rule", false};
    ++file->log.errorNotes;
    ++file->log.errorNotesShown;  // always shown, whatever the cap
    file->log.notes.push_back(note);
    if (listener != nullptr) listener->Tell(note);
}

// Whether `path` names the null device: an image sent there is not made at all. By that
// name alone: /dev/stdout and its kin stay standard output, whatever that is.
bool IsNullDevice(const std::string& path) { return path == "/dev/null"; }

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

// What the image holds, and a read-back is compared over: the bytes written (with a fill,
// the whole image) and a stored checksum, in buffer offsets.
std::vector<Range> ImageRanges(const JobResult& result) {
    std::vector<Range> ranges;
    if (result.load.fillBeforeLoad != 0)
        ranges.push_back(result.extent);
    else
        ranges = result.written;
    if (result.crcStored) {
        const uint64_t at = result.crcAddress - result.AddressShift();
        ranges.push_back(Range{at, at + result.crcWidth});
        SortAndMergeRanges(&ranges);
    }
    return ranges;
}

// The image as text: the bytes the files wrote inside the extent (with a fill, the whole
// extent) at their record addresses, with the entry address of the first file that has one;
// and, for S-record, its header and address bytes. False with the reason when the format
// cannot hold it.
struct TextLayout {
    TextImage text;
    SrecLayout srec;
};

bool LayOutText(const JobResult& result, ImageFormat format, const TextOptions& options,
                TextLayout* layout, std::string* error) {
    TextImage& text = layout->text;
    text.addressShift = result.AddressShift();
    text.recordBytes = options.recordBytes;
    for (const Range& range : ImageRanges(result)) {
        const uint64_t start = std::max(range.start, result.extent.start);
        const uint64_t end = std::min(range.end, result.extent.end);
        if (start < end) text.ranges.push_back(Range{start, end});
    }
    if (result.load.fillBeforeLoad == 0) {
        // Records start where the files' runs of records start, as objcopy's do.
        const HostBuffer& host = result.buffer->host;
        if (!host.RunStartsLost()) {
            text.splits = host.RunStarts();
            std::sort(text.splits.begin(), text.splits.end());
            text.splits.erase(std::unique(text.splits.begin(), text.splits.end()), text.splits.end());
        }
    }
    // The facts of a file are read again from its text: the first file's once, for its entry
    // and its header.
    FileFacts first;
    if (!result.files.empty()) first = ReadFacts(result, 0);
    for (std::size_t index = 0; index < result.files.size(); ++index) {
        const FileFacts facts = index == 0 ? first : ReadFacts(result, index);
        if (facts.terminations != 0 && facts.entryKnown) {
            text.haveEntry = true;
            text.entry = facts.entryAddress;
            break;
        }
    }
    if (format == ImageFormat::kIntelHex) return FitsIntelHex(text, error);
    SrecLayout& srec = layout->srec;
    srec.addressBytes = options.addressBytes;
    if (options.haveHeader) {
        srec.haveHeader = true;
        srec.header = options.header;
    } else {
        srec.haveHeader = first.hasHeader;
        srec.header = std::move(first.header);
    }
    return SrecAddressBytes(text, srec, error) != 0;
}

// Writes a text laid out by LayOutText into `image` and commits it.
bool WriteLaidOut(const JobResult& result, ImageFormat format, const TextLayout& layout, bool sync,
                  ImageFile* image, std::string* error) {
    if (format == ImageFormat::kIntelHex)
        return WriteIntelHex(result.buffer->host.Buffer(), layout.text, sync, image, error);
    return WriteSrec(result.buffer->host.Buffer(), layout.text, layout.srec, sync, image, error);
}

bool WriteText(const JobResult& result, ImageFormat format, const TextOptions& options,
               bool sync, ImageFile* image, std::string* error) {
    TextLayout layout;
    if (!LayOutText(result, format, options, &layout, error)) {
        image->Discard();
        return false;
    }
    return WriteLaidOut(result, format, layout, sync, image, error);
}

// Whether the text options can be; false with the reason.
bool CheckTextOptions(const TextOptions& options, std::string* error) {
    if (options.recordBytes < 1 || options.recordBytes > 255) {
        *error = "a text record takes 1 to 255 data bytes, not " + std::to_string(options.recordBytes);
        return false;
    }
    if (options.addressBytes != 0 && (options.addressBytes < 2 || options.addressBytes > 4)) {
        *error = "an S-record address takes 2, 3 or 4 bytes, not " + std::to_string(options.addressBytes);
        return false;
    }
    return true;
}

// Stores the checksum of `kind` at record address `address` in `bytes` (the result's buffer).
ChecksumStore StoreCrc(SparseBuffer& bytes, JobResult* result, CrcKind kind, uint64_t address,
                       bool bigEndian, std::string* error) {
    const uint64_t width = CrcWidth(kind);
    const uint64_t shift = result->AddressShift();
    const uint64_t at = address - shift;  // the buffer offset
    if (address < shift || at < result->extent.start) {
        *error = Hex(address) + " lies below the image's first address " + Hex(result->extent.start + shift);
        return ChecksumStore::kRefused;
    }
    if (at > result->bufferSize || result->bufferSize - at < width) {
        *error = Hex(address) + ": the checksum's " + std::to_string(width) +
                 " bytes do not fit in the buffer";
        return ChecksumStore::kRefused;
    }
    for (const Range& range : result->written) {
        if (range.end <= at || range.start >= at + width) continue;
        *error = Hex(address) + ": data records write the checksum's bytes (" +
                 Hex(std::max(range.start, at) + shift) + ")";
        return ChecksumStore::kRefused;
    }
    // One checksum an image: the text and the read-back cover the bytes of that one.
    if (result->crcStored && (result->crcAddress != address || result->crcName != CrcName(kind))) {
        *error = Hex(address) + ": a checksum is stored already (" + result->crcName + ", at " +
                 Hex(result->crcAddress) + ")";
        return ChecksumStore::kRefused;
    }
    const uint32_t value = ImageCrc(bytes, {result->extent.start, at}, kind);
    for (uint64_t i = 0; i < width; ++i) {
        const unsigned byte = bigEndian ? static_cast<unsigned>(width - 1 - i) : static_cast<unsigned>(i);
        if (!bytes.StoreByte(at + i, static_cast<uint8_t>(value >> (8 * byte))))
            return ChecksumStore::kOutOfMemory;
    }
    bytes.Settle();
    result->crcName = CrcName(kind);
    result->crcWidth = static_cast<unsigned>(width);
    result->crcValue = value;
    result->crcAddress = address;
    result->extent.end = std::max(result->extent.end, at + width);
    result->crcStored = true;
    return ChecksumStore::kStored;
}

// The buffer offset of a dump's first byte at record address *dumpAt (null: the image's
// first byte).
uint64_t DumpBase(const JobResult& result, const uint64_t* dumpAt) {
    return dumpAt == nullptr ? result.extent.start : *dumpAt - result.AddressShift();
}

void ToRecordAddresses(const JobResult& result, VerifyReport* report) {
    const uint64_t shift = result.AddressShift();
    for (VerifyDifference& difference : report->shown) {
        difference.start += shift;
        difference.end += shift;
    }
}

// The text options of the job's image named `output`.
TextOptions JobText(const JobOptions& options, const std::string& output) {
    TextOptions text;
    text.recordBytes = options.recordBytes;
    text.haveHeader = options.haveHeader;
    text.header = options.header;
    text.addressBytes = options.addressBytes != 0 ? options.addressBytes : ImpliedAddressBytes(output);
    return text;
}

// The job; `doing` tells, at each step, what an allocation failure interrupts.
JobResult JobSteps(const JobOptions& options, ParserSource* parsers, JobSink* sink,
                   const char** doing) {
    JobResult result;
    if (options.inputs.empty())
        return Fail(std::move(result), kUsage, JobError::kUsage,
                    "no input file given (run tolvane-load --help)");
    // An image sent to the null device is not made: the files load, nothing is written.
    // A verify makes no image unless one is named.
    const bool makeImage = options.makeImage && !options.info && !options.check &&
                           !(!options.output.empty() && IsNullDevice(options.output)) &&
                           !(!options.verify.empty() && options.output.empty());
    if (makeImage && options.inputs.size() > 1 && options.output.empty())
        return Fail(std::move(result), kUsage, JobError::kUsage,
                    "several inputs make one image: name it with -o");
    if (options.recordBytes < 1 || options.recordBytes > 255)
        return Fail(std::move(result), kUsage, JobError::kUsage,
                    "--record-bytes takes 1 to 255 data bytes a record");
    if (options.addressBytes != 0 && (options.addressBytes < 2 || options.addressBytes > 4))
        return Fail(std::move(result), kUsage, JobError::kUsage, "--address-length takes 2, 3 or 4");
    Request request;
    std::string error;
    if (!BuildRequest(options.request, &request, &error))
        return Fail(std::move(result), kUsage, JobError::kRequest, error);
    CrcKind crcKind = CrcKind::kNone;
    if (!options.crc.empty() && !CrcKindFromName(options.crc, &crcKind))
        return Fail(std::move(result), kUsage, JobError::kUsage,
                    "--crc: unknown checksum '" + options.crc +
                        "' (crc32, crc32-mpeg2 or crc16-ccitt)");
    // Both work on the one image that the files make: a job that makes none would drop
    // them without a word.
    if ((options.info || options.check) && (!options.crc.empty() || !options.verify.empty()))
        return Fail(std::move(result), kUsage, JobError::kUsage,
                    std::string(options.crc.empty() ? "--verify" : "--crc") +
                        " works on the image the files make: not with " +
                        (options.info ? "--info" : "--check"));
    uint64_t dumpAt = 0;
    if (!options.dumpAt.empty() && options.verify.empty())
        return Fail(std::move(result), kUsage, JobError::kUsage, "--dump-at needs --verify DUMP");
    if (!options.dumpAt.empty() && !ParseNumber(options.dumpAt, UINT64_MAX, &dumpAt, &error))
        return Fail(std::move(result), kUsage, JobError::kUsage, "--dump-at: " + error);
    if (!options.verify.empty() && !CanReadDump(options.verify, &error))
        return Fail(std::move(result), kUsage, JobError::kInput, "--verify: " + error, options.verify);
    uint64_t crcAt = 0;
    if (!options.crcAt.empty()) {
        if (crcKind == CrcKind::kNone)
            return Fail(std::move(result), kUsage, JobError::kUsage,
                        "--crc-at needs --crc to say which checksum to store");
        if (!ParseNumber(options.crcAt, UINT64_MAX, &crcAt, &error))
            return Fail(std::move(result), kUsage, JobError::kUsage, "--crc-at: " + error);
    }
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
    for (std::size_t i = 0; i < count && i < options.shownNames.size(); ++i)
        if (!options.shownNames[i].empty()) shown[i] = options.shownNames[i];

    *doing = "checking the input and the output";
    std::vector<FileIdentity> inputs(count);
    std::vector<FileTail> tails(count);  // each file's last bytes, for the report of its load
    CheckedAhead ahead(count);  // regular files that passed, for a large merge
    CheckFilesAhead(paths, &inputs, &tails, &ahead);
    // Pseudo-files (/proc/cpuinfo has size 0), read whole first as standard input is: the
    // module reads a file by its size, which says nothing of what they hold.
    for (std::size_t i = 0; i < count; ++i) {
        // A stream that can be read but is no regular file (a FIFO, <(...), /dev/stdin on a
        // pipe, a device) is read whole first, as standard input is, up to the same bound. It
        // is told from a file by the check's own open: one lookup of the path an input.
        int stream = -1;
        const bool readsStreams = options.readStandardInput && paths[i] == options.inputs[i];
        const int opened = std::exchange(ahead.opened[i], -1);  // the check takes it over
        const bool checked =
            ahead.passed[i] != 0 ||
            (readsStreams
                 ? CheckInputOrStream(paths[i], &inputs[i], &error, &tails[i], &stream, opened)
                 : CheckInput(paths[i], &inputs[i], &error, &tails[i], opened));
        if (checked && stream >= 0) {
            *doing = "reading the input";
            loaded->pseudoFiles.push_back(std::make_unique<SpooledInput>());
            SpooledInput& copy = *loaded->pseudoFiles.back();
            bool outOfMemory = false;
            bool spooled;
            {
                HeldDescriptor held(stream);  // closed also when the thread is cancelled
                spooled = copy.SpoolFrom(stream, paths[i], kLargestInput, &error, &outOfMemory);
            }
            if (!spooled || !CheckInput(copy.Path(), &inputs[i], &error, &tails[i]))
                return outOfMemory ? Fail(std::move(result), kOutOfMemory, JobError::kMemory, error)
                                   : Fail(std::move(result), kUsage, JobError::kInput, error,
                                          options.inputs[i]);
            paths[i] = copy.Path();
            *doing = "checking the input and the output";
            continue;
        }
        if (!checked) {
            // The module reads a file whole by its size; a pipe has none until it is read.
            struct stat info {};
            if (options.readStandardInput && stat(paths[i].c_str(), &info) == 0 &&
                S_ISFIFO(info.st_mode))
                error += "; to read a pipe, give - as the file and feed the pipe to standard input";
            return Fail(std::move(result), kUsage, JobError::kInput, error, options.inputs[i]);
        }
        if (paths[i] != options.inputs[i] || !IsPseudoFile(inputs[i])) continue;
        *doing = "reading the input";
        loaded->pseudoFiles.push_back(std::make_unique<SpooledInput>());
        SpooledInput& copy = *loaded->pseudoFiles.back();
        bool outOfMemory = false;
        if (!copy.SpoolFile(paths[i], &error, &outOfMemory) ||
            !CheckInput(copy.Path(), &inputs[i], &error, &tails[i]))
            return outOfMemory ? Fail(std::move(result), kOutOfMemory, JobError::kMemory, error)
                               : Fail(std::move(result), kUsage, JobError::kInput, error,
                                      options.inputs[i]);
        paths[i] = copy.Path();
        *doing = "checking the input and the output";
    }
    const std::string output = options.output.empty() ? DefaultOutput(options.inputs[0]) : options.output;
    NameLook look;  // what DestinationOf found of the image's name, which Create goes on from
    const ImageDestination destination =
        makeImage ? DestinationOf(output, &error, &look) : ImageDestination::kFile;
    if (destination == ImageDestination::kRefused)
        return Fail(std::move(result), kUsage, JobError::kOutput, error, output);
    // With the image on stdout, the report goes to stderr.
    result.reportOnStderr = destination == ImageDestination::kStdout;
    // The image never goes over an input: a file named as one, or the file behind standard
    // input (-), whether the image is named or goes to standard output.
    // The image's file is looked up once, not once an input.
    FileIdentity imageNow;
    const bool imageExists =
        makeImage && (result.reportOnStderr ? IdentityNow(STDOUT_FILENO, &imageNow)
                                            : IdentityNow(output, &imageNow));
    const auto isImage = [&imageNow, imageExists](const FileIdentity& source) {
        return imageExists && IsSameFile(imageNow, source);
    };
    FileIdentity standardInput;
    if (std::any_of(inputs.begin(), inputs.end(), isImage) ||
        (stdinCount == 1 && DescriptorIdentity(STDIN_FILENO, &standardInput) &&
         isImage(standardInput)))
        return Fail(std::move(result), kUsage, JobError::kOutput,
                    (output == "-" ? "standard output" : output) +
                        (count == 1 ? ": is the input file" : ": is an input file") +
                        "; name another image with -o",
                    output);
    // The image's folder is checked, and its temporary file made, before the module runs.
    ImageFile image;
    if (result.reportOnStderr) {
        image.OpenStream(STDOUT_FILENO, "standard output");
    } else if (makeImage && !image.Create(output, look, &error)) {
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
    // Each input in turn into the one buffer; with check, each into a buffer of its own.
    std::vector<std::unique_ptr<HostBuffer>> ownBuffers;
    std::vector<std::unique_ptr<MergeLoad>> merges;
    merges.push_back(std::make_unique<MergeLoad>(parser.get(), &buffer, request.load, options.maxErrors));
    if (!options.check) merges.back()->ExpectFiles(count);
    std::vector<FileLoad> checked;  // with check: the files loaded before the current one
    for (std::size_t i = 0; i < count; ++i) {
        if (options.check && i > 0) {
            checked.push_back(std::move(merges.back()->File(0)));
            ownBuffers.push_back(std::make_unique<HostBuffer>(request.load.bufferNumber, request.size,
                                                              WindowBase(request.load)));
            ownBuffers.back()->PrepareFill(request.load);
            gated.Into(ownBuffers.back().get());
            merges.push_back(std::make_unique<MergeLoad>(parser.get(), ownBuffers.back().get(),
                                                         request.load, options.maxErrors));
        }
        MergeLoad& merge = *merges.back();
        HostBuffer& into = ownBuffers.empty() ? buffer : *ownBuffers.back();
        const std::size_t at = options.check ? 0 : i;  // the file's index in `merge`
        RunningFile running;
        running.sink = sink;
        tolvane::IProgressSink* display = sink->FileDisplay(i, shown[i]);
        CountRecordHold listener(sink->FileListener(i));
        const uint64_t refusedBefore = into.RefusedWrites();
        const uint64_t storedBefore = into.Buffer().StoredBytes();
        {
            CurrentFile current(&running);
            merge.Load(paths[i], display, &listener, options.info, target, &inputs[i], &tails[i]);
        }
        const FileLoad& file = merge.ShowAs(shown[i]);
        const char* sinkOutOfMemory = sink->OutOfMemory();
        if (into.OutOfMemory() || file.outOfMemory || running.outOfMemory ||
            listener.OutOfMemory() || sinkOutOfMemory != nullptr)
            return OutOfMemory(std::move(result),
                               into.OutOfMemory() ? "storing the file's data in the host buffer"
                               : file.outOfMemory ? file.outOfMemoryCause
                               : running.outOfMemory || listener.OutOfMemory()
                                   ? "keeping the module's messages"
                                   : sinkOutOfMemory);
        for (const std::string& box : running.boxes) merge.AddNote(at, {0, "[message box] " + box, false});
        // A refusal without a word (the file vanished or changed under the read, say): why.
        if (!file.loaded && file.log.badRecords == 0 && file.log.errorNotes == 0 &&
            running.boxes.empty()) {
            // "PATH: reason": the reason alone in the note, beside the file's path.
            const std::string why = DiagnoseSilentRefusal(paths[i], inputs[i]).substr(paths[i].size() + 2);
            merge.SetSilentRefusal(at, why);
        }
        // S6 count records are the module's only refusal, and their counts are right: every
        // data record was loaded, and the file is, with a warning (a failure when strict).
        uint32_t stated = 0;
        const bool countsMatch =
            running.boxes.empty() &&
            S6CountsMatch(file, paths[i], into.RefusedWrites() - refusedBefore, &stated);
        const bool acceptS6 = countsMatch && !options.strict;
        listener.Release(acceptS6);
        if (acceptS6) {
            FileLoad& accepted = merge.File(at);
            const uint64_t line = accepted.log.problems.back().line;
            accepted.loaded = true;
            accepted.log.problems.clear();
            accepted.log.badRecords = 0;
            accepted.log.firstBadLine = 0;
            std::vector<LoadNote> notes;
            for (LoadNote& note : accepted.log.notes)
                if (note.warning) notes.push_back(std::move(note));
            accepted.log.notes = std::move(notes);
            accepted.log.errorNotes = 0;
            const LoadNote note{line,
                                "S6 record count " + std::to_string(stated) +
                                    " matches the data records; loaded, though the module "
                                    "refuses S6 records",
                                true};
            accepted.log.notes.push_back(note);
            listener.Tell(note);
        }
        // Bytes the file wrote more than once itself: a warning with the lines of the first
        // two records that write one address.
        const uint64_t stored = into.Buffer().StoredBytes() - storedBefore;
        const uint64_t distinct = ByteCount(file.ranges);
        if (file.loaded && stored > distinct && file.marks) {
            const uint64_t from = request.load.sourceStart < 0 ? 0 : static_cast<uint64_t>(request.load.sourceStart);
            const uint64_t to = request.haveLength ? from + static_cast<uint64_t>(request.load.length) : UINT64_MAX;
            Rewrite rewrite;
            if (FindRewrite(paths[i], *file.marks, from, to, &rewrite)) {
                const LoadNote note{rewrite.secondLine,
                                    "address " + Hex(rewrite.address) + " is written again (line " +
                                        std::to_string(rewrite.firstLine) + " wrote it first; " +
                                        Plural(stored - distinct, "byte", "bytes") +
                                        " written more than once)",
                                    true};
                merge.AddNote(at, note);
                listener.Tell(note);
            }
        }
        if (options.strict) FailOnWarnings(&merge.File(at), &listener);
        sink->FileEnded(i, merge.Files()[at]);
        if (stop != nullptr && *stop) {
            result.stopped = true;
            break;
        }
    }
    parser.reset();
    buffer.Buffer().Settle();
    if (options.check) {
        checked.push_back(std::move(merges.back()->File(0)));
        result.files = std::move(checked);
    } else {
        result.files = merges.front()->TakeFiles();
    }
    result.readFrom.assign(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(result.files.size()));
    const std::vector<FileLoad>& files = result.files;
    bool allLoaded = true;
    for (const FileLoad& file : files) allLoaded = allLoaded && file.loaded;

    // Bytes that two inputs both write: equal bytes are a note; others an error, unless the
    // later one is to win. Files checked on their own share no bytes.
    if (!options.info && !options.check) result.overlaps = FindOverlaps(files, &merges.front()->Differences());
    for (const Overlap& overlap : result.overlaps)
        if (!overlap.Equal() && !options.overlapLater) result.overlapFails = true;

    *doing = "listing the ranges written";
    // One file's ranges are the buffer's, listed by the merge already.
    if (options.check) {
        for (const FileLoad& file : files)
            result.written.insert(result.written.end(), file.ranges.begin(), file.ranges.end());
        SortAndMergeRanges(&result.written);
    } else {
        result.written = files.size() == 1 ? files.front().ranges : buffer.Buffer().WrittenRanges();
    }
    result.load = request.load;
    result.bufferSize = request.size;
    result.haveLength = request.haveLength;
    result.writtenBytes = ByteCount(result.written);
    result.refusedWrites = buffer.RefusedWrites();
    result.extent = LoadedImageExtent(request, result.written, files, result.readFrom);

    // A window that takes no data byte would replace a good image with nothing; with a fill
    // and a length, the image is the fill pattern, and a warning says so.
    result.emptyWindow = allLoaded && !files.empty() && request.window && result.writtenBytes == 0;
    if (result.emptyWindow && request.haveLength && request.load.fillBeforeLoad != 0) {
        result.emptyWindow = false;
        result.filledWindow = true;
    }
    if (!result.emptyWindow && !result.filledWindow && request.window) {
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

    // Strict: the job's own warnings fail it too.
    if (options.strict && allLoaded &&
        (result.filledWindow || !result.gapWarning.empty() || !result.filesOutsideWindow.empty()))
        result.strictFails = true;

    // The checksum of the bytes the image holds, whether or not it is written.
    if (crcKind != CrcKind::kNone && allLoaded && !options.info && !options.check &&
        !result.emptyWindow && options.keepData) {
        *doing = "computing the checksum";
        result.crcName = CrcName(crcKind);
        result.crcWidth = static_cast<unsigned>(CrcWidth(crcKind));
        if (options.crcAt.empty()) {
            result.crcValue = ImageCrc(loaded->host.Buffer(), result.extent, crcKind);
        } else {
            // Stored at its address: over the image from its first address up to there.
            result.crcAddress = crcAt;
            std::string why;
            switch (StoreCrc(loaded->host.Buffer(), &result, crcKind, crcAt, options.crcBigEndian, &why)) {
                case ChecksumStore::kStored: break;
                case ChecksumStore::kRefused: result.crcError = "--crc-at " + why; break;
                case ChecksumStore::kOutOfMemory: return OutOfMemory(std::move(result), "storing the checksum");
            }
        }
    }

    // The read-back against what the inputs define: the bytes written, with a fill the
    // whole image.
    if (!options.verify.empty() && allLoaded && !options.info && !options.check &&
        !result.emptyWindow && options.keepData) {
        *doing = "comparing the dump";
        VerifyOutcome outcome;
        constexpr std::size_t kShown = 20;
        if (!VerifyDump(loaded->host.Buffer(), ImageRanges(result), options.verify,
                        DumpBase(result, options.dumpAt.empty() ? nullptr : &dumpAt), kShown, &outcome,
                        &error)) {
            image.Discard();
            return Fail(std::move(result), kUsage, JobError::kInput, "--verify: " + error, options.verify);
        }
        ToRecordAddresses(result, &outcome);
        result.verifyAsked = true;
        result.verifyPath = options.verify;
        result.verifyShown = std::move(outcome.shown);
        result.verifyRanges = outcome.ranges;
        result.verifyBytes = outcome.bytes;
        result.verifyCompared = outcome.compared;
    }

    result.buffer = std::move(loaded);
    if (!allLoaded || result.emptyWindow || result.overlapFails || result.stopped || result.strictFails ||
        !result.crcError.empty()) {
        image.Discard();
        result.status = kNotLoaded;
    }
    *doing = "writing the image";
    result.image.asked = makeImage;
    const std::string outputName =
        options.output.empty() ? DefaultOutput(options.inputs[0]) : options.output;
    result.image.format = ResolveImageFormat(options.format, outputName);
    if (!makeImage) {
        result.image.outcome = ImageOutcome::kSkipped;
    } else if (result.status == kNotLoaded) {
        result.image.outcome = image.Replaces() ? ImageOutcome::kKept : ImageOutcome::kNotWritten;
    } else if (result.image.format != ImageFormat::kBinary
                   ? !WriteText(result, result.image.format, JobText(options, outputName), options.sync,
                                &image, &error)
                   : !WriteImage(result.buffer->host.Buffer(), result.extent, options.sync, &image, &error)) {
        result.image.outcome = ImageOutcome::kNotWritten;
        result.image.error = error;
        result.status = kWriteFailed;
    } else {
        result.image.outcome = ImageOutcome::kWritten;
    }
    result.image.path = image.Target();
    // A read-back that differs fails the job; the image, asked for, is written all the same.
    if (result.verifyBytes != 0 && result.status == kLoaded) result.status = kNotLoaded;
    return result;
}

}  // namespace

namespace {

// The extension of the file that `path` names, in lower case; empty when it has none.
std::string LowerExtension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension;
}

}  // namespace

ImageFormat ResolveImageFormat(ImageFormat format, const std::string& output) {
    if (format != ImageFormat::kAuto) return format;
    const std::string extension = LowerExtension(output);
    if (extension == "hex" || extension == "ihex" || extension == "ihx") return ImageFormat::kIntelHex;
    if (extension == "srec" || extension == "s19" || extension == "s28" || extension == "s37" ||
        extension == "mot" || extension == "mhx")
        return ImageFormat::kSrec;
    return ImageFormat::kBinary;
}

unsigned ImpliedAddressBytes(const std::string& output) {
    const std::string extension = LowerExtension(output);
    return extension == "s19" ? 2 : extension == "s28" ? 3 : extension == "s37" ? 4 : 0;
}

bool ParseImageFormat(const std::string& name, ImageFormat* format) {
    if (name == "binary") *format = ImageFormat::kBinary;
    else if (name == "ihex") *format = ImageFormat::kIntelHex;
    else if (name == "srec") *format = ImageFormat::kSrec;
    else return false;
    return true;
}

const char* ImageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::kIntelHex: return "ihex";
        case ImageFormat::kSrec: return "srec";
        case ImageFormat::kAuto:
        case ImageFormat::kBinary: break;
    }
    return "binary";
}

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
        return OutOfMemory(JobResult{}, doing);
    }
}

void ReadImage(const JobResult& result, uint64_t offset, uint8_t* out, uint64_t count) {
    result.buffer->host.Buffer().ReadRange(offset, out, count);
}

uint8_t ReadByte(const JobResult& result, uint64_t offset) {
    uint8_t value = 0;
    result.buffer->host.Buffer().Read(offset, &value, 1);
    return value;
}

void JoinImage(const JobResult& result) {
    if (result.buffer == nullptr || result.extent.end <= result.extent.start) return;
    result.buffer->host.Buffer().JoinSegments(result.extent.start,
                                              result.extent.end - result.extent.start);
}

const uint8_t* DirectImage(const JobResult& result, Range extent) {
    const SparseBuffer& buffer = result.buffer->host.Buffer();
    const uint8_t* first = nullptr;
    const uint8_t* next = nullptr;
    for (uint64_t at = extent.start; at < extent.end;) {
        const Span span = buffer.View(at, extent.end - at, nullptr);
        if (span.count == 0 || (next != nullptr && span.bytes != next)) return nullptr;
        if (first == nullptr) first = span.bytes;
        next = span.bytes + span.count;
        at += span.count;
    }
    return first;
}

bool SaveImage(const JobResult& result, Range extent, const std::string& path, bool sync,
               std::string* error) {
    ImageFile image;
    return image.Create(path, error) &&
           WriteImage(result.buffer->host.Buffer(), extent, sync, &image, error);
}

bool ImageText(const JobResult& result, ImageFormat format, const TextOptions& options,
               std::string* text, std::string* error) {
    if (format != ImageFormat::kIntelHex && format != ImageFormat::kSrec) {
        *error = "a text image is Intel HEX or S-record";
        return false;
    }
    if (!CheckTextOptions(options, error)) return false;
    std::string made;
    ImageFile image;
    image.OpenMemory(&made, "the text");
    if (!WriteText(result, format, options, false, &image, error)) return false;
    *text = std::move(made);
    return true;
}

bool SaveImageAs(const JobResult& result, ImageFormat format, const TextOptions& options,
                 const std::string& path, bool sync, std::string* error, bool* unfit) {
    if (unfit != nullptr) *unfit = false;
    format = ResolveImageFormat(format, path);
    if (format == ImageFormat::kBinary) return SaveImage(result, result.extent, path, sync, error);
    TextOptions text = options;
    if (text.addressBytes == 0) text.addressBytes = ImpliedAddressBytes(path);
    // The options and the layout are checked before any file is made.
    TextLayout layout;
    if (!CheckTextOptions(text, error) || !LayOutText(result, format, text, &layout, error)) {
        if (unfit != nullptr) *unfit = true;
        return false;
    }
    ImageFile image;
    return image.Create(path, error) && WriteLaidOut(result, format, layout, sync, &image, error);
}

bool ImageChecksum(const JobResult& result, const std::string& name, uint32_t* value,
                   unsigned* width) {
    CrcKind kind = CrcKind::kNone;
    if (!CrcKindFromName(name, &kind)) return false;
    *value = ImageCrc(result.buffer->host.Buffer(), result.extent, kind);
    *width = static_cast<unsigned>(CrcWidth(kind));
    return true;
}

ChecksumStore StoreChecksum(JobResult* result, const std::string& name, uint64_t address,
                            bool bigEndian, std::string* error) {
    CrcKind kind = CrcKind::kNone;
    if (!CrcKindFromName(name, &kind)) {
        *error = "unknown checksum '" + name + "' (crc32, crc32-mpeg2 or crc16-ccitt)";
        return ChecksumStore::kRefused;
    }
    return StoreCrc(result->buffer->host.Buffer(), result, kind, address, bigEndian, error);
}

bool VerifyImage(const JobResult& result, const std::string& path, const uint64_t* dumpAt,
                 std::size_t keep, VerifyReport* report, std::string* error) {
    VerifyReport found;
    if (!VerifyDump(result.buffer->host.Buffer(), ImageRanges(result), path,
                    DumpBase(result, dumpAt), keep, &found, error))
        return false;
    ToRecordAddresses(result, &found);
    *report = std::move(found);
    return true;
}

void VerifyImageBytes(const JobResult& result, const uint8_t* dump, uint64_t size,
                      const uint64_t* dumpAt, std::size_t keep, VerifyReport* report) {
    VerifyReport found;
    VerifyDumpBytes(result.buffer->host.Buffer(), ImageRanges(result), dump, size,
                    DumpBase(result, dumpAt), keep, &found);
    ToRecordAddresses(result, &found);
    *report = std::move(found);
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
