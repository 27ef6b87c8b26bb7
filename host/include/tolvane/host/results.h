// SPDX-License-Identifier: MIT
// What a job of the host library found, as data: the verdict, data sum, ranges, errors and
// facts of each file, the bytes two files both wrote, and the exit status. The job's
// printers (console, JSON, info) and hosts (Python) read these; nothing here prints.
#ifndef TOLVANE_HOST_RESULTS_H
#define TOLVANE_HOST_RESULTS_H

#include <array>    // record counts by type
#include <cstddef>  // file indexes, character positions
#include <cstdint>  // offsets, sums, counts
#include <memory>   // facts and record marks, shared with the job's result
#include <string>   // paths, texts
#include <vector>   // ranges, problems, notes

namespace tolvane::host {

// Buffer offsets [start, end).
struct Range {
    uint64_t start;
    uint64_t end;
};

// The bytes that `ranges` cover.
uint64_t ByteCount(const std::vector<Range>& ranges);

// How a job ends, as tolvane-load's exit status.
enum ExitStatus {
    kLoaded = 0,
    kNotLoaded = 1,
    kUsage = 2,  // also an input that cannot be read, an output path that cannot be used
    kModuleMissing = 3,
    kWriteFailed = 4,  // the image, or the report on standard output
    kOutOfMemory = 5,
};

// What became of the image.
enum class ImageOutcome {
    kWritten,
    kSkipped,     // --no-image: nothing was to be written
    kKept,        // not written; the image that was there stays as it was
    kNotWritten,  // not written, and there was none before
};

// What is wrong with a record the module refused, found again from the record's text: the
// checksum it holds and the one it should hold, the character that is no hexadecimal digit,
// a byte count that runs past the end of its line or of the file, text before the records.
struct RecordDiagnosis {
    enum class Kind {
        kNone,             // the text reads as a valid record, or too little of it was given
        kCutOff,           // the file ends within the record's first four characters
        kBadDigit,         // a field holds a character that is no hexadecimal digit
        kPastEnd,          // the byte count runs past the end of the file
        kNoRoom,           // the byte count leaves no room for the address and the checksum
        kTypeNotAccepted,  // a record type the module does not take (S4, S6, ...)
        kChecksum,         // the checksum does not match
        kPastLine,         // the byte count runs past the end of the record's line
        kText,             // a line of text before the records, not a record
    };
    Kind kind = Kind::kNone;
    // kPastLine, kText: what the module met, reading the record's fields on from its mark
    // (kBadDigit, kChecksum, kPastEnd, ...).
    Kind asRead = Kind::kNone;
    bool complete = true;       // false: kNone because the text ended before the record did
    unsigned char type = 0;     // the character after the record mark
    uint32_t byteCount = 0;     // kPastEnd, kNoRoom, kPastLine
    uint64_t lineBytes = 0;     // kPastLine: the bytes its line holds after the byte count
    uint64_t needed = 0;        // kPastEnd: characters the byte count asks for
    uint64_t available = 0;     // kPastEnd, kCutOff: characters left in the file
    std::size_t column = 0;     // kBadDigit: the character's position in the record, from 1
    unsigned char found = 0;    // kBadDigit: the character
    const char* field = "";     // kBadDigit: "byte count", "address", "data" or "checksum"
    int addressBytes = 0;       // kNoRoom
    uint8_t held = 0;           // kChecksum: the record's checksum field
    uint8_t expected = 0;       // kChecksum: the checksum its bytes call for
};

// One phrase for the user, "checksum B5, should be B4"; empty for kNone.
std::string DescribeDiagnosis(const RecordDiagnosis& diagnosis);

// A record the module refused or stopped at.
struct RecordProblem {
    uint64_t offset = 0;                // of its record mark
    uint64_t line = 0;                  // 0 when the file could not be read again
    std::vector<std::string> messages;  // the module's messages for it, without the echo;
                                        // none when the module stopped here without a word
    std::string record;                 // its text as the module echoed it, or as read again
    RecordDiagnosis diagnosis;          // what is wrong with it
    bool countRecordOfS6 = false;       // an S6 record, and the only kind of record refused
};

// A message about the whole file, or about a line that is no bad record (the count record,
// the last record).
struct LoadNote {
    uint64_t line = 0;  // 0: about the whole file
    std::string text;
    bool warning = false;
};

// Told of each problem and note as soon as it is final, in order; only those within the
// caps below.
class LoadListener {
public:
    virtual void OnProblem(const RecordProblem& problem) = 0;
    virtual void OnNote(const LoadNote& note) = 0;

protected:
    ~LoadListener() = default;
};

// The line a problem is shown with: "Invalid S-record: checksum B5, should be B4".
std::string ProblemText(const RecordProblem& problem);

// What the watcher found, for summaries and machine-readable reports.
struct LoadLog {
    std::vector<RecordProblem> problems;  // the first bad records, as many as the job shows
    uint64_t badRecords = 0;              // every bad record
    uint64_t firstBadLine = 0;
    std::vector<LoadNote> notes;          // warnings, and the first errors, as many again
    uint64_t errorNotes = 0;              // every error message that concerns no record
    uint64_t errorNotesShown = 0;         // of those, the ones in notes
    uint64_t records = 0;                 // record marks the module met
};

// What was not shown: "3 bad records not shown (23 in all; first at line 4)" and "30 more
// error messages not shown (50 in all)"; none when everything was shown.
std::vector<std::string> NotShownLines(const LoadLog& log);

// Whether a record type ends a file (S7, S8, S9).
inline bool IsTerminationType(unsigned char type) { return type == '7' || type == '8' || type == '9'; }

struct FileFacts {
    uint64_t records = 0;              // record marks the module met
    std::array<uint64_t, 10> byType{};  // records of types S0 to S9
    uint64_t otherTypes = 0;           // marks followed by any other character

    bool hasHeader = false;  // the first S0 record:
    std::string header;      //   its data bytes, as they are (not made printable)
    uint64_t headerLine = 0;

    uint64_t terminations = 0;  // S7, S8 and S9 records; the first one:
    unsigned char entryType = 0;
    bool entryKnown = false;    //   false when its address is not readable
    uint32_t entryAddress = 0;
    uint64_t entryLine = 0;

    unsigned char lastType = 0;  // the last record's type character, and its line
    uint64_t lastLine = 0;

    // The count record the module checks (the last S5), or else the last S6, which the
    // module refuses; countType 0 when the file has neither.
    unsigned char countType = 0;
    bool countKnown = false;
    uint32_t count = 0;
    uint64_t countLine = 0;

    // What comes just before each record mark but the first: LF, CR LF, CR CR LF (two CRs
    // or more before the LF: one line end all the same, as grep counts lines), a CR alone,
    // or anything else (records on one line, text between them).
    uint64_t lf = 0, crlf = 0, crcrlf = 0, cr = 0, otherBreaks = 0;

    uint64_t DataRecords() const { return byType[1] + byType[2] + byType[3]; }
    bool CountMatches() const { return countKnown && count == DataRecords(); }
    bool EndsWithTermination() const { return IsTerminationType(lastType); }
};

// The line ends in a few words: "CR LF", "LF", "CR", "CR CR LF", "none" or "mixed (3 LF,
// 2 CR LF)".
std::string DescribeLineEnds(const FileFacts& facts);

// Where a file's records start, kept for reading its facts later.
class RecordMarks;

// One file's part of the load.
struct FileLoad {
    std::string path;
    bool loaded = false;
    uint64_t dataSum = 0;
    std::vector<Range> ranges;  // the buffer offsets it wrote data to, merged, ascending
    uint64_t refusedWrites = 0;
    LoadLog log;
    // Why the module refused the file without a word (it vanished or changed under the
    // read, say); empty otherwise. Also the last error note of the log.
    std::string silentRefusal;
    std::shared_ptr<const FileFacts> facts;  // when asked for
    std::shared_ptr<const RecordMarks> marks;  // where its records start: facts read later from
    bool outOfMemory = false;  // a message, record mark or written range could not be kept
    bool rangesOutOfMemory = false;  // of those, a written range
    // What could not be kept first, for "out of memory while ...": "noting the ranges the
    // file writes", or one of LoadWatcher::OutOfMemoryCause(); null when nothing.
    const char* outOfMemoryCause = nullptr;
};

// Offsets that two files both wrote; the later file's bytes are the ones in the buffer.
struct Overlap {
    std::size_t earlier = 0;  // indexes of the files, earlier < later
    std::size_t later = 0;
    uint64_t first = 0;       // the lowest offset both wrote
    uint64_t bytes = 0;       // how many offsets both wrote
    // Of those, the offsets where the later file wrote another byte than the one there:
    // none, and the overlap is only a note.
    uint64_t differentBytes = 0;
    bool Equal() const { return differentBytes == 0; }
};

// For the user, with record addresses (offset + `shift`): "boot.s19 and app.s19 both write
// address 0x00008000 (16 bytes in all)"; for an overlap of equal bytes "boot.s19 and app.s19
// both write the same 16 bytes from address 0x00008000".
std::string OverlapText(const Overlap& overlap, const std::vector<FileLoad>& files, uint64_t shift);

}  // namespace tolvane::host

#endif
