/*
 * Turns the results of a load into one indented JSON document. JsonReport calls File for each
 * file, which in turn calls Ranges and, when there are facts, Info; the overlaps, the image and
 * the exit status follow. The ordered JSON type keeps keys in the order they are added. Messages
 * are converted from the locale's codeset, while paths, records and headers go in as they are, and
 * dump replaces whatever is not UTF-8.
 */
#include "json_report.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "printable_text.h"
#include "summary.h"

namespace tolvane_load {

namespace {

using Json = nlohmann::ordered_json;

// A text in the locale's codeset as UTF-8; as it is when it cannot be converted (the
// document's writer then replaces what is no UTF-8).
std::string LocaleToUtf8(const std::string& text) {
    if (PlainAsciiCodeset()) return text;  // the module wrote UTF-8
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0) return text;
    iconv_t convert = iconv_open("UTF-8", codeset);
    if (convert == reinterpret_cast<iconv_t>(-1)) return text;
    // Four output bytes for each input byte, the longest a UTF-8 character gets. Should a text
    // still need more, iconv fails and the text is returned unconverted.
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* to = &out[0];
    std::size_t outLeft = out.size();
    const std::size_t done = iconv(convert, &in, &inLeft, &to, &outLeft);
    iconv_close(convert);
    if (done == static_cast<std::size_t>(-1)) return text;
    // outLeft is the unused tail: one accented ISO-8859-1 letter starts with 8 bytes of room,
    // leaves 6 and ends as 2.
    out.resize(out.size() - outLeft);
    return out;
}

Json Line(uint64_t line) { return line == 0 ? Json(nullptr) : Json(line); }

Json Ranges(const std::vector<Range>& ranges, uint64_t shift) {
    Json list = Json::array();
    for (const Range& range : ranges)
        list.push_back({{"start", range.start + shift}, {"end", range.end + shift}});
    return list;
}

Json Info(const FileFacts& facts) {
    Json records = Json::object();
    // Only types that occur get a key. The index is a number, so 3 becomes '3' and the key S3;
    // entryType and countType below are used as character codes already.
    for (int type = 0; type < 10; ++type)
        if (facts.byType[type] != 0)
            records[std::string("S") + static_cast<char>('0' + type)] = facts.byType[type];
    if (facts.otherTypes != 0) records["other"] = facts.otherTypes;
    // entry_address can be null while entry_record is not: a termination record may be there whose
    // address is not known.
    Json info = {
        {"header", facts.hasHeader ? Json(facts.header) : Json(nullptr)},
        {"header_line", Line(facts.headerLine)},
        {"entry_address", facts.terminations != 0 && facts.entryKnown ? Json(facts.entryAddress)
                                                                      : Json(nullptr)},
        {"entry_record", facts.terminations != 0
                             ? Json(std::string("S") + static_cast<char>(facts.entryType))
                             : Json(nullptr)},
        {"entry_line", Line(facts.entryLine)},
        {"termination_records", facts.terminations},
        {"ends_with_termination", facts.EndsWithTermination()},
        {"records", facts.records},
        {"records_by_type", records},
        {"data_records", facts.DataRecords()},
        {"line_ends", DescribeLineEnds(facts)},
    };
    // A countType of 0 gives null for the whole object; with a count record whose number is not
    // known, only its count is null.
    if (facts.countType == 0) {
        info["count_record"] = nullptr;
    } else {
        info["count_record"] = {
            {"type", std::string("S") + static_cast<char>(facts.countType)},
            {"count", facts.countKnown ? Json(facts.count) : Json(nullptr)},
            {"line", Line(facts.countLine)},
            {"matches", facts.CountMatches()},
        };
    }
    return info;
}

Json File(const FileLoad& file, uint64_t shift) {
    Json errors = Json::array(), warnings = Json::array();
    for (const RecordProblem& problem : file.log.problems) {
        std::string message = ProblemText(problem);
        // Starts at 1, after the text from ProblemText; a problem with one message or none gets
        // nothing added.
        for (std::size_t i = 1; i < problem.messages.size(); ++i) message += "; " + problem.messages[i];
        errors.push_back({{"line", Line(problem.line)},
                          {"message", LocaleToUtf8(message)},
                          {"record", problem.record}});
    }
    // Error notes join the list after all the record problems, so errors need not be in line
    // order.
    for (const LoadNote& note : file.log.notes) {
        Json entry = {{"line", Line(note.line)}, {"message", LocaleToUtf8(note.text)}};
        (note.warning ? warnings : errors).push_back(entry);
    }
    // The counts are unsigned: the first difference relies on problems not outnumbering
    // badRecords, the second is guarded by its test. With 25 bad records, 20 problems kept and 3
    // error notes over the limit, the result is 5 + 3 = 8.
    const uint64_t notShown = (file.log.badRecords - file.log.problems.size()) +
                              (file.log.errorNotes > LoadWatcher::kShownErrorNotes
                                   ? file.log.errorNotes - LoadWatcher::kShownErrorNotes
                                   : 0);
    Json entry = {
        {"path", file.path},
        {"loaded", file.loaded},
        {"data_sum", file.dataSum},
        {"bytes_written", ByteCount(file.ranges)},
        {"refused_writes", file.refusedWrites},
        {"ranges", Ranges(file.ranges, shift)},
        {"bad_records", file.log.badRecords},
        {"errors", errors},
        {"errors_not_shown", notShown},
        {"warnings", warnings},
    };
    if (file.facts) entry["info"] = Info(*file.facts);
    return entry;
}

}  // namespace

std::string JsonReport(const std::vector<FileLoad>& files, const std::vector<Overlap>& overlaps,
                       const ImageReport& image, const tolvane::LoadRequest& load, int exitStatus) {
    // Buffer offsets back to record addresses, as in the memory map.
    const uint64_t shift = AddressShift(load);
    Json document = Json::object();
    Json list = Json::array();
    for (const FileLoad& file : files) list.push_back(File(file, shift));
    document["files"] = list;
    // earlier and later are indexes into files, so the overlaps must have been found in this same
    // list. first is an address and gets the shift; bytes is a length and does not.
    Json shared = Json::array();
    for (const Overlap& overlap : overlaps)
        shared.push_back({{"earlier", files[overlap.earlier].path},
                          {"later", files[overlap.later].path},
                          {"first", overlap.first + shift},
                          {"bytes", overlap.bytes}});
    document["overlaps"] = shared;
    if (image.asked) {
        document["image"] = {{"path", image.path},
                             {"written", image.written},
                             {"size", image.size},
                             {"start", image.extent.start + shift},
                             {"end", image.extent.end + shift}};
    } else {
        document["image"] = nullptr;
    }
    document["exit_status"] = exitStatus;
    // All of it ASCII: every other character as \uXXXX, so that no byte of it can act on a
    // terminal.
    return document.dump(2, ' ', true, Json::error_handler_t::replace) + "\n";
}

}  // namespace tolvane_load
