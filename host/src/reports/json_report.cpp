// SPDX-License-Identifier: MIT
#include "reports/json_report.h"

#include <nlohmann/json.hpp>

#include "base/printable_text.h"
#include "reports/summary.h"

namespace tolvane::host {

namespace {

using Json = nlohmann::ordered_json;

// The document written as text, member by member, laid out as nlohmann's dump(2) lays out a
// tree. No tree is built: destroying one allocates (nlohmann flattens it onto a heap stack),
// so memory that runs out in a large document would end the process; here it is an
// ordinary std::bad_alloc. nlohmann writes the strings: in ASCII, every other character as
// \uXXXX, so that no byte of the document can act on a terminal; bytes that are no UTF-8
// become U+FFFD.
class JsonText {
public:
    // The Begin and End calls must pair up exactly, since each Close pops the flag that its Open
    // pushed. The mark handed to Open and Close is not checked for a match.
    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }
    // The name of the member whose value comes next.
    void Key(const char* name) {
        // Item comes first so that the comma, the line break and the indent land before the name.
        // The flag set at the end then makes the value's own Item write nothing, which keeps the
        // value on the name's line.
        Item();
        out_ += '"';
        // The name goes out as it is, with no escaping, so it must hold no quote, backslash or
        // control character. The callers pass literals or short names such as S3.
        out_ += name;
        out_ += "\": ";
        afterKey_ = true;
    }
    void Value(const std::string& text) {
        Item();
        // Indent -1 keeps the string on one line. The replace handler matters because nlohmann's
        // default handler throws on bytes that are no UTF-8, and a file name may hold such bytes.
        out_ += Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
    }
    // Without this overload a string literal would pick Value(bool), because a pointer converts to
    // bool by a standard conversion, which ranks above building a std::string.
    void Value(const char* text) { Value(std::string(text)); }
    void Value(bool value) {
        Item();
        out_ += value ? "true" : "false";
    }
    // A uint32_t argument is ambiguous between the bool, uint64_t and int overloads, which is why
    // callers widen such values to uint64_t first.
    void Value(uint64_t number) {
        Item();
        out_ += std::to_string(number);
    }
    void Value(int number) {
        Item();
        out_ += std::to_string(number);
    }
    void Null() {
        Item();
        out_ += "null";
    }
    // A line number, or null for 0 (no line).
    void Line(uint64_t line) { line == 0 ? Null() : Value(line); }

    // This hands the text over and leaves the writer spent, so it comes last, after the outermost
    // container is closed.
    std::string Take() { return std::move(out_) + "\n"; }

private:
    // What comes before a value or a key: nothing after a key, else a break (and a comma
    // after an earlier item) and the container's indent.
    void Item() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        // With no container open this is the outermost value, which gets neither a break nor an
        // indent.
        if (empty_.empty()) return;
        out_ += empty_.back() ? "\n" : ",\n";
        empty_.back() = false;
        // Two spaces for each open container: an element of the root's "files" array has two
        // containers around it and gets 4 spaces, and that element's own members get 6.
        out_.append(2 * empty_.size(), ' ');
    }
    void Open(char mark) {
        // Item must run before the push: the bracket is an item of the outer container, so it
        // takes that container's comma and indent and clears that container's flag.
        Item();
        out_ += mark;
        empty_.push_back(true);
    }
    // Needs an open container, as back() and pop_back() on an empty vector are undefined. The pop
    // comes before the indent is computed, so the closing mark lines up with the outer level. A
    // container that got no item closes on the same line, as [] or {}.
    void Close(char mark) {
        const bool empty = empty_.back();
        empty_.pop_back();
        if (!empty) {
            out_ += '\n';
            out_.append(2 * empty_.size(), ' ');
        }
        out_ += mark;
    }

    std::string out_;
    std::vector<bool> empty_;  // for each open container: no item in it yet
    // Set by Key and cleared by the next Item, so exactly one value or container has to follow
    // each key.
    bool afterKey_ = false;
};

// Turns buffer offsets into record addresses by adding the shift to both ends: a start of 0x100
// with a shift of 0x8000 is written as the decimal number 33024. The end stays exclusive.
void WriteRanges(JsonText* json, const std::vector<Range>& ranges, uint64_t shift) {
    json->BeginArray();
    for (const Range& range : ranges) {
        json->BeginObject();
        json->Key("start");
        json->Value(range.start + shift);
        json->Key("end");
        json->Value(range.end + shift);
        json->EndObject();
    }
    json->EndArray();
}

void WriteInfo(JsonText* json, const FileFacts& facts) {
    json->BeginObject();
    json->Key("header");
    // Null tells a file without a header record from one whose header is empty, which gives "".
    facts.hasHeader ? json->Value(facts.header) : json->Null();
    json->Key("header_line");
    json->Line(facts.headerLine);
    json->Key("entry_address");
    // The address needs both a termination record and a known address; a record whose address is
    // not known still gets its type and line below.
    facts.terminations != 0 && facts.entryKnown ? json->Value(uint64_t{facts.entryAddress})
                                                : json->Null();
    json->Key("entry_record");
    // entryType is appended as a character code, so '7' gives "S7"; no '0' is added as in the loop
    // below. The std::string on the left makes the plus a concatenation.
    facts.terminations != 0 ? json->Value(std::string("S") + static_cast<char>(facts.entryType))
                            : json->Null();
    json->Key("entry_line");
    json->Line(facts.entryLine);
    json->Key("termination_records");
    json->Value(facts.terminations);
    json->Key("ends_with_termination");
    json->Value(facts.EndsWithTermination());
    json->Key("records");
    json->Value(facts.records);
    json->Key("records_by_type");
    json->BeginObject();
    for (int type = 0; type < 10; ++type) {
        // Types that do not occur are left out, so a reader has to take a missing member as a
        // count of 0.
        if (facts.byType[type] == 0) continue;
        // The array ends in a NUL because Key reads a C string. It lives for one pass only, which
        // is enough as Key copies the name into the text at once.
        const char name[] = {'S', static_cast<char>('0' + type), '\0'};
        json->Key(name);
        json->Value(facts.byType[type]);
    }
    if (facts.otherTypes != 0) {
        json->Key("other");
        json->Value(facts.otherTypes);
    }
    json->EndObject();
    json->Key("data_records");
    json->Value(facts.DataRecords());
    json->Key("line_ends");
    json->Value(DescribeLineEnds(facts));
    json->Key("count_record");
    if (facts.countType == 0) {
        json->Null();
    } else {
        json->BeginObject();
        json->Key("type");
        json->Value(std::string("S") + static_cast<char>(facts.countType));
        json->Key("count");
        // A count record can be present with a count that is not known: the object is still
        // written, with null here.
        facts.countKnown ? json->Value(uint64_t{facts.count}) : json->Null();
        json->Key("line");
        json->Line(facts.countLine);
        json->Key("matches");
        json->Value(facts.CountMatches());
        json->EndObject();
    }
    json->EndObject();
}

// Writes only the elements; the caller opens and closes the array. That lets WriteFile put the
// error notes behind the record problems in one array, and pick the warnings out of the same list
// with a second call.
void WriteNotes(JsonText* json, const std::vector<LoadNote>& notes, bool warnings) {
    for (const LoadNote& note : notes) {
        if (note.warning != warnings) continue;
        json->BeginObject();
        json->Key("line");
        json->Line(note.line);
        json->Key("message");
        json->Value(LocaleToUtf8(note.text));
        json->EndObject();
    }
}

void WriteFile(JsonText* json, const FileLoad& file, uint64_t shift) {
    // Totals less what is listed, for records and for notes: 120 bad records with 100 kept, plus 5
    // error notes with 3 shown, give 22. The arithmetic is unsigned, so neither total may be
    // smaller than its listed part.
    const uint64_t notShown = (file.log.badRecords - file.log.problems.size()) +
                              (file.log.errorNotes - file.log.errorNotesShown);
    json->BeginObject();
    json->Key("path");
    json->Value(file.path);
    json->Key("loaded");
    json->Value(file.loaded);
    json->Key("data_sum");
    json->Value(file.dataSum);
    json->Key("bytes_written");
    json->Value(ByteCount(file.ranges));
    json->Key("refused_writes");
    json->Value(file.refusedWrites);
    json->Key("ranges");
    WriteRanges(json, file.ranges, shift);
    json->Key("bad_records");
    json->Value(file.log.badRecords);
    // The records' problems, then the errors about the file.
    json->Key("errors");
    json->BeginArray();
    for (const RecordProblem& problem : file.log.problems) {
        std::string message = ProblemText(problem);
        // Further messages about the same record are joined with "; " so that a record stays one
        // entry however many messages it has.
        for (std::size_t i = 1; i < problem.messages.size(); ++i) message += "; " + problem.messages[i];
        json->BeginObject();
        json->Key("line");
        json->Line(problem.line);
        json->Key("message");
        // The conversion has to come before Value, which would turn text in another codeset into
        // U+FFFD.
        json->Value(LocaleToUtf8(message));
        json->Key("record");
        json->Value(problem.record);
        json->EndObject();
    }
    WriteNotes(json, file.log.notes, false);
    json->EndArray();
    json->Key("errors_not_shown");
    json->Value(notShown);
    json->Key("warnings");
    json->BeginArray();
    WriteNotes(json, file.log.notes, true);
    json->EndArray();
    // Without facts the "info" member is missing altogether, not null.
    if (file.facts) {
        json->Key("info");
        WriteInfo(json, *file.facts);
    }
    json->EndObject();
}

}  // namespace

std::string JsonReport(const std::vector<FileLoad>& files, const std::vector<Overlap>& overlaps,
                       const ImageReport& image, const tolvane::LoadRequest& load, int exitStatus,
                       const std::vector<std::string>& warnings, const std::string& error) {
    // Buffer offsets back to record addresses, as in the memory map.
    const uint64_t shift = AddressShift(load);
    JsonText json;
    json.BeginObject();
    json.Key("files");
    json.BeginArray();
    for (const FileLoad& file : files) WriteFile(&json, file, shift);
    json.EndArray();
    json.Key("overlaps");
    json.BeginArray();
    for (const Overlap& overlap : overlaps) {
        json.BeginObject();
        json.Key("earlier");
        // earlier and later are indexes into files and are not checked here, so the overlaps must
        // come from this same list in the same order.
        json.Value(files[overlap.earlier].path);
        json.Key("later");
        json.Value(files[overlap.later].path);
        json.Key("first");
        // Only the position takes the shift; the byte counts below are lengths.
        json.Value(overlap.first + shift);
        json.Key("bytes");
        json.Value(overlap.bytes);
        // Of those, the bytes the later file changed: 0 makes the overlap a note.
        json.Key("different_bytes");
        json.Value(overlap.differentBytes);
        json.EndObject();
    }
    json.EndArray();
    json.Key("warnings");
    json.BeginArray();
    for (const std::string& warning : warnings) json.Value(warning);
    json.EndArray();
    json.Key("image");
    // "image" is present either way, as null when none was asked for, while "crc", "verify" and
    // "error" appear only when they apply.
    if (image.asked) {
        json.BeginObject();
        json.Key("path");
        json.Value(image.path);
        json.Key("format");
        json.Value(image.format);
        json.Key("written");
        json.Value(image.written);
        json.Key("size");
        json.Value(image.size);
        json.Key("start");
        json.Value(image.extent.start + shift);
        json.Key("end");
        json.Value(image.extent.end + shift);
        if (!image.error.empty()) {
            json.Key("error");
            json.Value(image.error);
        }
        json.EndObject();
    } else {
        json.Null();
    }
    if (!image.crcName.empty()) {
        json.Key("crc");
        json.BeginObject();
        json.Key("algorithm");
        json.Value(image.crcName);
        json.Key("value");
        json.Value(static_cast<uint64_t>(image.crcValue));
        json.Key("hex");
        // Two hex digits for each byte of the checksum: a width of 4 asks for 8 digits. "value"
        // above is the same number in decimal.
        json.Value(Hex(image.crcValue, static_cast<int>(2 * image.crcWidth)));
        if (image.crcStored) {
            json.Key("address");
            // Already a record address, so no shift is added, unlike the image's start and end.
            json.Value(image.crcAddress);
        }
        if (!image.crcError.empty()) {
            json.Key("error");
            json.Value(image.crcError);
        }
        json.EndObject();
    }
    if (image.verifyAsked) {
        json.Key("verify");
        json.BeginObject();
        json.Key("dump");
        json.Value(image.verifyPath);
        json.Key("equal");
        // Equality is derived from the full count of differing bytes, not from the list below,
        // which may be cut short.
        json.Value(image.verifyBytes == 0);
        json.Key("compared_bytes");
        json.Value(image.verifyCompared);
        json.Key("differing_bytes");
        json.Value(image.verifyBytes);
        json.Key("differing_ranges");
        json.Value(image.verifyRanges);
        json.Key("differences");  // the first 20
        json.BeginArray();
        for (const VerifyDifference& d : image.verifyShown) {
            json.BeginObject();
            json.Key("start");
            json.Value(d.start);
            json.Key("end");
            json.Value(d.end);
            json.Key("bytes");
            json.Value(d.end - d.start);
            json.Key("in_dump");
            json.Value(!d.missing);
            // Where the dump has no data there is no pair of values to compare, so both members
            // are left out.
            if (!d.missing) {
                json.Key("file");
                json.Value(static_cast<uint64_t>(d.file));
                json.Key("device");
                json.Value(static_cast<uint64_t>(d.device));
            }
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
    }
    if (!error.empty()) {
        json.Key("error");
        json.Value(error);
    }
    json.Key("exit_status");
    json.Value(exitStatus);
    json.EndObject();
    return json.Take();
}

}  // namespace tolvane::host
