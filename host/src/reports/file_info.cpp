// SPDX-License-Identifier: MIT
#include "reports/file_info.h"

#include <cstdio>

#include "base/printable_text.h"
#include "reports/summary.h"

namespace tolvane::host {

namespace {

// A report line: its label padded to the width of the longest one ("Line ends:").
std::string Line(const char* label, const std::string& text) { return LabelLine(label, 10, text); }

std::string AtLine(uint64_t line) { return "line " + std::to_string(line); }

std::string Records(uint64_t count) { return Plural(count, "data record", "data records"); }

}  // namespace

// Builds the lines in a fixed order: header, entry, records, count, line ends. A fact the file
// lacks still gets its line, with "none", so the layout stays the same from file to file.
std::string FactsText(const FileFacts& facts) {
    std::string text;
    text += Line("Header:", facts.hasHeader ? "\"" + PrintableText(facts.header) + "\" (" +
                                                  AtLine(facts.headerLine) + ")"
                                            : "none");
    if (facts.terminations == 0) {
        text += Line("Entry:", "none (no S7, S8 or S9 record)");
    } else {
        // Two digits for each address byte of the type: S7 has four bytes, S8 three, S9 two.
        const int digits = facts.entryType == '7' ? 8 : facts.entryType == '8' ? 6 : 4;
        std::string entry = facts.entryKnown ? Hex(facts.entryAddress, digits) : "unreadable";
        // The bracket opened here is closed only after the optional number of termination records.
        entry += std::string(" (S") + static_cast<char>(facts.entryType) + ", " +
                 AtLine(facts.entryLine);
        if (facts.terminations > 1)
            entry += "; " + std::to_string(facts.terminations) + " termination records";
        text += Line("Entry:", entry + ")");
    }
    std::string records = std::to_string(facts.records);
    // The first type follows a colon, later ones a comma: "12: S0 1, S1 10, S9 1".
    const char* separator = ": ";
    for (int type = 0; type < 10; ++type) {
        if (facts.byType[type] == 0) continue;
        records += separator + std::string("S") + static_cast<char>('0' + type) + " " +
                   std::to_string(facts.byType[type]);
        separator = ", ";
    }
    if (facts.otherTypes != 0) records += separator + std::string("other ") + std::to_string(facts.otherTypes);
    text += Line("Records:", records);
    if (facts.countType == 0) {
        text += Line("Count:", "none");
    } else {
        // countType holds the type's character, not its number: '5' prints as "S5", and 0 means no
        // count record.
        std::string count = std::string("S") + static_cast<char>(facts.countType) + " at " +
                            AtLine(facts.countLine) + ": ";
        // Tested first, so that a count that could not be read is neither compared nor printed.
        if (!facts.countKnown)
            count += "unreadable";
        else if (facts.CountMatches())
            count += Records(facts.count) + ", as read";
        else
            count += Records(facts.count) + ", but " + std::to_string(facts.DataRecords()) + " read";
        if (facts.countType == '6') count += " (the module refuses S6 records)";
        text += Line("Count:", count);
    }
    text += Line("Line ends:", DescribeLineEnds(facts));
    return text;
}

std::string InfoText(const FileLoad& file, const tolvane::LoadRequest& load) {
    char sum[48];
    // The text before the number takes 11 characters, which leaves 36 for the number and one for
    // the NUL.
    std::snprintf(sum, sizeof(sum), ", data sum %s", Hex(file.dataSum, 16).c_str());
    std::string text = Line("File:", PrintableText(file.path));
    text += Line("Result:", std::string(file.loaded ? "loaded" : "NOT loaded") + sum);
    // Without facts the memory map follows the result directly.
    if (file.facts) text += FactsText(*file.facts);
    return text + MapText(file.ranges, load);
}

}  // namespace tolvane::host
