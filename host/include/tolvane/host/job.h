// SPDX-License-Identifier: MIT
// A job of the host library: S-record files loaded in turn through the module into one
// sparse buffer, checked, and written as one image. RunJob decides everything (verdicts,
// overlaps, windows, the image rule, the diagnosis of a silent refusal, out of memory) and
// returns it as a JobResult; it prints nothing and exits nowhere. What happens while it runs
// (progress, the module's status messages, each error as it is found) reaches the caller
// through a JobSink.
#ifndef TOLVANE_HOST_JOB_H
#define TOLVANE_HOST_JOB_H

#include <cstddef>  // file indexes
#include <cstdint>  // sizes, offsets
#include <memory>   // the buffer, kept with the result
#include <string>   // paths, texts
#include <vector>   // inputs, warnings

#include "tolvane/host/module.h"
#include "tolvane/host/progress.h"
#include "tolvane/host/request.h"
#include "tolvane/host/results.h"
#include "tolvane/tolvane.h"

namespace tolvane::host {

// What the image is written as.
enum class ImageFormat {
    kAuto,    // by the output's name (ResolveImageFormat)
    kBinary,  // the bytes of the image's extent
    kIntelHex,  // Intel HEX text, as objcopy -O ihex writes it; addresses are record addresses
    kSrec,      // S-record text; addresses are record addresses
};

// The format `format` stands for when the image is named `output` (kAuto resolved): .hex,
// .ihex, .ihx Intel HEX; .srec, .s19, .s28, .s37, .mot, .mhx S-record; else binary.
ImageFormat ResolveImageFormat(ImageFormat format, const std::string& output);
// The format named `name` ("binary", "ihex", "srec"); false when none is.
bool ParseImageFormat(const std::string& name, ImageFormat* format);
// The name of a resolved format, as ParseImageFormat takes it.
const char* ImageFormatName(ImageFormat format);
// The S-record address bytes that an image named `output` implies: .s19 2, .s28 3, .s37 4;
// else 0 (the smallest that holds every address).
unsigned ImpliedAddressBytes(const std::string& output);

struct JobOptions {
    std::vector<std::string> inputs;  // loaded in turn into one buffer; "-" standard input
    // The name each input is shown by (FileLoad::path, the sink's FileDisplay), where one is
    // given and not empty: a file a host made of data in memory; else its path.
    std::vector<std::string> shownNames;
    std::string output;  // the image; empty: the (one) input's name with .bin; "-" stdout
    RequestOptions request;
    bool makeImage = true;  // false: load and report only (the result keeps the buffer)
    bool info = false;      // read each file's facts; no overlaps, no gap warning, no image
    bool keepData = true;   // false: the data bytes are taken and dropped (facts alone)
    // "-" names standard input, not a file of that name; and inputs that are readable
    // streams (a FIFO, <(...), a device) are read whole first, as standard input is.
    bool readStandardInput = true;
    bool sync = false;      // the image reaches the disk before it replaces the old one
    bool overlapLater = false;  // bytes two files write: the later wins, a warning
    bool strict = false;       // --strict
    uint64_t maxErrors = 20;   // --max-errors N, 0: all (bad records shown a file)
    bool check = false;        // --check: each file on its own, no image
    ImageFormat format = ImageFormat::kAuto;  // --output-format
    unsigned recordBytes = 16;  // --record-bytes: data bytes a text record, 1 to 255
    // S-record: the header (--header; else the first input's S0, if any) and the address
    // bytes (--address-length 2, 3, 4; 0: the output's extension, else the smallest).
    bool haveHeader = false;
    std::string header;
    unsigned addressBytes = 0;
    // --crc: the checksum over the image's bytes: "crc32" (zlib's), "crc32-mpeg2",
    // "crc16-ccitt" (CRC-16/CCITT-FALSE); empty: none.
    std::string crc;
    // --crc-at ADDR: the checksum is stored at this record address, computed over the image
    // from its first address up to ADDR (the image grows to hold it); empty: not stored.
    std::string crcAt;
    bool crcBigEndian = false;  // --crc-endian big; little by default
    // --verify DUMP: a binary read-back compared with what the inputs define (every byte the
    // records write; with a fill, every byte of the image); no image unless output is named.
    std::string verify;
    std::string dumpAt;  // --dump-at ADDR: the record address of the dump's first byte;
                         // empty: the image's first address
};

// A run of bytes where a read-back differs from the inputs, in record addresses.
struct VerifyDifference {
    uint64_t start = 0;
    uint64_t end = 0;  // past the last
    uint8_t file = 0;     // the first differing byte as the inputs define it
    uint8_t device = 0;   // and as the dump holds it
    bool missing = false;  // the dump does not cover these bytes (too short, or starts later)
};

// What a comparison with a read-back found: the first runs that differ, and the counts.
struct VerifyReport {
    std::vector<VerifyDifference> shown;  // at most the number asked for, ascending
    uint64_t ranges = 0;    // differing runs in all
    uint64_t bytes = 0;     // differing bytes in all
    uint64_t compared = 0;  // bytes compared
};

// Why a job ended before it loaded anything (status kUsage, kModuleMissing, kOutOfMemory).
enum class JobError {
    kNone,
    kUsage,    // the options: no input, several inputs without an image name, ...
    kRequest,  // the window, offset, length, fill or buffer cannot be
    kInput,    // an input cannot be read (errorPath names it)
    kOutput,   // the image cannot be made there
    kModule,   // the module cannot be loaded or gives no parser object
    kMemory,   // memory ran out (outOfMemory says while doing what)
};

// The parser objects of a job and the language their messages come in.
class ParserSource {
public:
    // A parser object, its messages in the language asked for; warnings about that
    // language (an unknown name, a refused translation) go to *warnings. Null, with the
    // reason in *error, when the module cannot be loaded or gives no object.
    virtual Parser NewParser(std::vector<std::string>* warnings, std::string* error) = 0;
    // The module's path, for the translations beside it and for error texts.
    virtual const std::string& ModulePath() const = 0;

protected:
    ~ParserSource() = default;
};

// The module file at `path`, opened when the job asks for a parser, with messages in
// `language` (ChooseLanguage's rules; InitializeLanguage's checks). Its message boxes go to
// the job running on the same thread. The module stays loaded as long as this lives.
class ModuleFile final : public ParserSource {
public:
    ModuleFile(std::string path, std::string language)
        : path_(std::move(path)), language_(std::move(language)) {}
    Parser NewParser(std::vector<std::string>* warnings, std::string* error) override;
    const std::string& ModulePath() const override { return path_; }
    // Keeps the module loaded for the rest of the process (see Module::LeaveLoaded).
    void LeaveLoaded() { module_.LeaveLoaded(); }

private:
    std::string path_;
    std::string language_;
    Module module_;
};

// Routes the message boxes of `module` to the job running on the calling thread (dropped
// when none runs): to its sink's MessageBox.
void RouteMessageBoxesToJobs(Module* module);

// What the caller hears while the job runs. Called on the job's thread, from inside the
// module's calls: nothing here may throw. Every member has a default that does nothing.
class JobSink {
public:
    // The inputs and the output are checked and the module is about to be asked for a
    // parser: `reportOnStderr` when the image goes to standard output.
    virtual void Starting(bool reportOnStderr) { (void)reportOnStderr; }
    // A warning about the language, before any file loads (also in the result).
    virtual void LanguageWarning(const std::string& text) { (void)text; }
    // File `index` is about to load, shown as `name`: where its progress and status
    // messages go, and its errors as the load finds them (each may be null).
    virtual tolvane::IProgressSink* FileDisplay(std::size_t index, const std::string& name) {
        (void)index, (void)name;
        return nullptr;
    }
    virtual LoadListener* FileListener(std::size_t index) {
        (void)index;
        return nullptr;
    }
    // A message box of the module during the current file's load (also in the result).
    virtual void MessageBox(const char* text) { (void)text; }
    // File `index` has loaded: its verdict, the lines not shown, why a silent refusal was one.
    virtual void FileEnded(std::size_t index, const FileLoad& file) { (void)index, (void)file; }
    // Set by the caller to stop the job: the module's writes are refused from then on, which
    // ends the file's load, and no further file loads. Null: the job is never stopped.
    virtual const bool* StopFlag() { return nullptr; }
    // What the sink could not keep for want of memory ("showing the module's messages");
    // null when nothing: the job then ends with kOutOfMemory.
    virtual const char* OutOfMemory() const { return nullptr; }

protected:
    ~JobSink() = default;
};

class LoadedBuffer;

struct ImageResult {
    bool asked = false;  // makeImage, and the job came that far
    std::string path;    // as shown: "standard output" for the stream
    ImageFormat format = ImageFormat::kBinary;  // what it is (or would be) written as
    ImageOutcome outcome = ImageOutcome::kSkipped;
    std::string error;   // why it could not be written; empty when nothing went wrong
};

struct JobResult {
    ExitStatus status = kLoaded;
    JobError error = JobError::kNone;
    std::string errorText;  // the line tolvane-load prints for `error`; kMemory: may be empty
    std::string errorPath;  // kInput, kModule: the path concerned
    // kMemory without errorText: what memory ran out while doing ("loading the file", ...).
    const char* outOfMemory = nullptr;

    // From here on, set only when the job came as far as loading.
    bool reportOnStderr = false;  // the image goes to standard output
    std::vector<FileLoad> files;  // path: the name it is shown by ("standard input")
    std::vector<std::string> readFrom;  // the path each file was read from (a copy's)
    std::vector<std::string> languageWarnings;
    bool stopped = false;  // the sink's stop flag ended the job early

    std::vector<Overlap> overlaps;  // none with info
    bool overlapFails = false;      // overlaps without overlapLater: the job fails
    // Loaded, a window given, and not one byte inside it: the job fails, no image.
    bool emptyWindow = false;
    // Of several files, the ones that loaded and wrote nothing inside the window.
    std::vector<std::size_t> filesOutsideWindow;
    std::string gapWarning;  // an image made mostly of one gap; empty: none
    // A window given, no byte inside it, and the fill and length make the whole image: it
    // is written, with a warning (emptyWindow stays false).
    bool filledWindow = false;
    // With strict: the job's own warnings (a filled window, a gap, a file outside the
    // window) fail it.
    bool strictFails = false;

    tolvane::LoadRequest load{};  // what each file was loaded with
    uint64_t bufferSize = 0;
    bool haveLength = false;
    std::vector<Range> written;  // every offset written, merged, ascending
    uint64_t writtenBytes = 0;
    uint64_t refusedWrites = 0;
    Range extent{0, 0};  // the image's, in buffer offsets
    ImageResult image;

    // With a crc asked: its name and value over the image's bytes (extent).
    std::string crcName;
    uint32_t crcValue = 0;
    unsigned crcWidth = 0;  // bytes: 4, or 2 for crc16-ccitt
    bool crcStored = false;  // written into the image at crcAddress
    uint64_t crcAddress = 0;  // record address
    // Why the checksum could not be stored (data records write its bytes): the job fails.
    std::string crcError;

    // With verify: the dump's path, the first differing runs (at most 20), and the counts.
    bool verifyAsked = false;
    std::string verifyPath;
    std::vector<VerifyDifference> verifyShown;
    uint64_t verifyRanges = 0;  // differing runs in all
    uint64_t verifyBytes = 0;   // differing bytes in all
    uint64_t verifyCompared = 0;  // bytes compared

    // The buffer and what the files were read from (copies of standard input and
    // pseudo-files), for ReadImage, SaveImage and ReadFacts; kept while any copy of the
    // result lives.
    std::shared_ptr<LoadedBuffer> buffer;

    // The sum of every file's data sum, modulo 2^64.
    uint64_t DataSum() const;
    // The offset of a buffer byte as a record address: offset - bufferOffset + sourceStart.
    uint64_t AddressShift() const { return static_cast<uint64_t>(load.sourceStart) - load.bufferOffset; }
};

// Runs the job: checks the inputs and the output, reads standard input and pseudo-files
// whole first, loads each input in turn through a parser of `parsers` into one sparse host
// buffer (the pre-fill only before the first), finds the overlaps and the image's extent,
// and writes the image atomically (no partial image, an old one kept, on any failure).
// Memory that runs out anywhere outside the module ends it with kOutOfMemory and no
// temporary file.
JobResult RunJob(const JobOptions& options, ParserSource* parsers, JobSink* sink);

// `count` bytes of the job's buffer from `offset` on (each inside the buffer's size).
void ReadImage(const JobResult& result, uint64_t offset, uint8_t* out, uint64_t count);
// The byte of the buffer at `offset`.
uint8_t ReadByte(const JobResult& result, uint64_t offset);
// Moves the memory that holds the image's data (the extent) into one stretch where the
// buffer can, for DirectImage: pages change place, not their bytes. Before any read of the
// result, and never while one runs on another thread.
void JoinImage(const JobResult& result);
// Where the bytes of `extent` (not empty) lie in memory in one stretch, as ReadImage would
// copy them: every byte written data in the buffer's window; null otherwise. Valid as long
// as the result's buffer lives.
const uint8_t* DirectImage(const JobResult& result, Range extent);

// Writes the bytes of `extent` atomically to `path`, as the job writes its image. False with
// the reason.
bool SaveImage(const JobResult& result, Range extent, const std::string& path, bool sync,
               std::string* error);

// How an image is written as text, as JobOptions says it for the job's own image.
struct TextOptions {
    unsigned recordBytes = 16;  // data bytes a record, 1 to 255
    // S-record: the header (else the first input's S0, if any) and the address bytes (2, 3,
    // 4; 0: the smallest that holds every address).
    bool haveHeader = false;
    std::string header;
    unsigned addressBytes = 0;
};

// What follows works on the result of a job that loaded (its buffer kept), as the job does
// with its own image, checksum and read-back; the job itself runs the same code.

// The image as text in `format` (kIntelHex or kSrec): the bytes the files wrote inside the
// extent (with a fill, the whole extent) and a stored checksum, at their record addresses,
// with the entry address of the first file that has one. False with the reason.
bool ImageText(const JobResult& result, ImageFormat format, const TextOptions& options,
               std::string* text, std::string* error);
// Writes the image atomically to `path` in `format`; kAuto: by the path's extension, as the
// job names its formats (ResolveImageFormat), and so are an S-record's address bytes when
// `options` gives none (ImpliedAddressBytes). False with the reason; *unfit (when given)
// then tells the options or the format refused the image before any file was made.
bool SaveImageAs(const JobResult& result, ImageFormat format, const TextOptions& options,
                 const std::string& path, bool sync, std::string* error, bool* unfit = nullptr);

// The checksum `name` ("crc32": zlib's, "crc32-mpeg2", "crc16-ccitt": CRC-16/CCITT-FALSE)
// over the image's bytes (its extent, gaps and fill included) in *value, and its width in
// bytes (4 or 2) in *width. False for any other name.
bool ImageChecksum(const JobResult& result, const std::string& name, uint32_t* value,
                   unsigned* width);

enum class ChecksumStore {
    kStored,
    kRefused,      // *error says why; the result is as it was
    kOutOfMemory,  // a page of the buffer could not be had
};
// Stores the checksum `name` at record address `address` (`bigEndian`: its most significant
// byte first), computed over the image from its first address up to there; the image grows
// to hold it, and the result's crc members say what was stored. Refused: an unknown name, an
// address below the image, bytes that data records write, bytes past the buffer, and another
// address or checksum than one stored already.
ChecksumStore StoreChecksum(JobResult* result, const std::string& name, uint64_t address,
                            bool bigEndian, std::string* error);

// Compares a binary read-back (a dump) with what the inputs define: every byte the records
// write, with a fill every byte of the image, and a stored checksum. The dump's first byte
// lies at record address *dumpAt (null: the image's first address); bytes it does not cover
// differ. At most `keep` runs are kept in *report (record addresses); all are counted.
// False, with the reason, when the dump at `path` cannot be read.
bool VerifyImage(const JobResult& result, const std::string& path, const uint64_t* dumpAt,
                 std::size_t keep, VerifyReport* report, std::string* error);
// The same with the dump's `size` bytes in memory.
void VerifyImageBytes(const JobResult& result, const uint8_t* dump, uint64_t size,
                      const uint64_t* dumpAt, std::size_t keep, VerifyReport* report);

// The facts of file `index`: read during the load with `info`, otherwise read now from the
// file again over the record marks its load met (empty facts when it cannot be read).
FileFacts ReadFacts(const JobResult& result, std::size_t index);

}  // namespace tolvane::host

#endif
