// SPDX-License-Identifier: MIT
#include "reports/summary.h"

#include <cstdio>

#include "base/printable_text.h"

namespace tolvane::host {

namespace {

// Turns the figures of a load into report text and returns it as strings, printing nothing.
// SummaryText builds its labelled lines through Line, which fixes the label column for LabelLine;
// MapText lists the written ranges and closes with their total from ByteCount. No state is kept
// between calls. Ranges are half-open, so a last address is shown as end - 1.
std::string Bytes(uint64_t count) { return Plural(count, "byte", "bytes"); }

// A summary line: its label padded to the width of the longest one.
std::string Line(const char* label, const std::string& text) { return LabelLine(label, 9, text); }

}  // namespace

// Adds up the lengths without merging, so bytes shared by overlapping ranges count twice: [0, 16)
// and [8, 24) give 32.
uint64_t ByteCount(const std::vector<Range>& ranges) {
    uint64_t total = 0;
    for (const Range& range : ranges) total += range.end - range.start;
    return total;
}

// A label longer than `width` is neither cut nor padded; its text just starts further right.
std::string LabelLine(const char* label, std::size_t width, const std::string& text) {
    std::string line = label;
    if (line.size() < width) line.append(width - line.size(), ' ');
    return line + " " + text + "\n";
}

std::string SummaryText(const Summary& s) {
    std::string text;
    // A list holding a single file takes the else branch, which reads s.input, s.loaded and
    // s.dataSum, not the entry in s.files.
    if (s.files.size() > 1) {
        for (const FileVerdict& file : s.files)
            text += Line("Result:", PrintableText(file.input) + ": " +
                                        (file.loaded ? "loaded" : "NOT loaded") + ", data sum " +
                                        Hex(file.dataSum, 16) + ", " + Bytes(file.writtenBytes));
    } else {
        text += Line("Result:", PrintableText(s.input) + ": " + (s.loaded ? "loaded" : "NOT loaded"));
        text += Line("Data sum:", Hex(s.dataSum, 16));
    }
    std::string written = Bytes(s.writtenBytes) + " in buffer " + std::to_string(s.bufferNumber);
    if (s.refusedWrites > 0) written += ", " + Plural(s.refusedWrites, "write", "writes") + " refused";
    text += Line("Written:", written);
    const uint64_t imageBytes = s.extent.end - s.extent.start;
    std::string image;
    switch (s.image) {
        case ImageOutcome::kWritten:
            image = PrintableText(s.imagePath) + ", " +
                    (s.imageFormat.empty() ? "" : s.imageFormat + " of ") + Bytes(imageBytes);
            // With an empty extent, end - 1 would name a byte before start, or wrap when end is 0.
            if (imageBytes > 0)
                image += " (buffer " + Hex(s.extent.start) + "-" + Hex(s.extent.end - 1) + ")";
            break;
        case ImageOutcome::kSkipped:
            image = "not written (" + s.skippedBecause + ")";
            if (s.loaded) image += "; it would be " + Bytes(imageBytes);
            break;
        case ImageOutcome::kKept:
            image = "not written; " + PrintableText(s.imagePath) + " left as it was";
            break;
        case ImageOutcome::kNotWritten:
            image = "not written";
            break;
    }
    return text + Line("Image:", image);
}

std::string MapText(const std::vector<Range>& written, const tolvane::LoadRequest& load) {
    // The additions below are unsigned and wrap modulo 2^64, so a shift that stands for a negative
    // difference still gives the right address.
    const uint64_t shift = AddressShift(load);
    const bool translated = shift != 0;
    std::string text = "Memory map:";
    if (translated) text += "  (address range, buffer offsets, length)";
    text += "\n";
    // The width is settled over all ranges before a row is written, so that the columns line up; a
    // last address of 0x100000000 makes it 9.
    int digits = 8;
    for (const Range& range : written)
        if (range.end + shift - 1 > 0xFFFFFFFFu) digits = 9;
    for (const Range& range : written) {
        text += "  " + Hex(range.start + shift, digits) + "-" + Hex(range.end + shift - 1, digits);
        if (translated)
            text += "  [" + Hex(range.start, digits) + "-" + Hex(range.end - 1, digits) + "]";
        // The longest row tail, with a 20-digit count, takes 30 bytes including the terminator.
        char length[32];
        std::snprintf(length, sizeof(length), "  %12llu bytes\n",
                      static_cast<unsigned long long>(range.end - range.start));
        text += length;
    }
    return text + "  " + Plural(written.size(), "range", "ranges") + ", " +
           Bytes(ByteCount(written)) + "\n";
}

}  // namespace tolvane::host
