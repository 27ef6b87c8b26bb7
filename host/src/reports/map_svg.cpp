// SPDX-License-Identifier: MIT
#include "reports/map_svg.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/printable_text.h"
#include "image/image_file.h"

namespace tolvane::host {

namespace {

// The same margin is kept on the right: the picture is 2 * 40 + 1120 = 1200 wide.
constexpr double kLeft = 40;       // the band's left edge
constexpr double kBandWidth = 1120;  // the band's width, breaks included
constexpr double kBreakWidth = 36;   // room a break in the axis takes
constexpr double kMinSegment = 160;  // the narrowest a stretch of the axis is drawn
constexpr double kLabelRow = 34;     // height of one row of range labels
// Shared out among the lanes when files overlap: with 4 files each lane is 14 high.
constexpr double kBandHeight = 56;
constexpr double kCharWidth = 6.6;   // of the 11 px monospace labels, for the layout
constexpr std::size_t kMaxRows = 6;  // rows of labels above the band; past them a range has
                                     // only its tooltip

// Colours far apart for a reader, none red (overlaps are red).
const char* const kPalette[] = {"#1f77b4", "#2ca02c", "#ff7f0e", "#9467bd", "#17becf",
                                "#8c564b", "#e377c2", "#bcbd22", "#7f7f7f", "#393b79"};

// Makes text fit for element content and double-quoted attributes. PrintableText runs first, then
// the markup characters are replaced in one pass, so the ampersand that begins an entity is not
// escaped again. Paths and messages must go through here before they enter the picture.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : PrintableText(text)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c; break;
        }
    }
    return out;
}

// One decimal is a tenth of a pixel, fine enough for the drawing, and it keeps the text short.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// "16 bytes", "4 KiB", "1.5 MiB": a size at a glance.
std::string ByteSizeText(uint64_t bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    // Plural picks the singular or plural word; from 1024 on the value has already been divided
    // once, which is why unit 0 is KiB.
    if (bytes < 1024) return Plural(bytes, "byte", "bytes");
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) value /= 1024, ++unit;
    char text[32];
    // A whole value is written without a decimal: 4096 gives "4 KiB" and 1572864 gives "1.5 MiB".
    // 1025 is not whole and gives "1.0 KiB". The cast cannot overflow, as 64 bits of bytes are
    // less than 2^24 TiB.
    if (value == static_cast<double>(static_cast<uint64_t>(value)))
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// A stretch of the axis drawn to scale: record addresses [start, end).
struct Segment {
    uint64_t start;
    uint64_t end;
    // x and width stay 0 until MakeLayout has found all the stretches and shares out the room.
    double x = 0;
    double width = 0;
};

// What is drawn of a file: one range, or ranges closer together than a pixel.
struct Piece {
    // An index into the result's files, which also picks the colour and, when files overlap, the
    // lane.
    std::size_t file;
    uint64_t start;  // record addresses, end exclusive
    uint64_t end;
    // Only what was written: once ranges are merged this is less than end - start by the gaps
    // between them.
    uint64_t bytes;
    std::size_t ranges;
};

struct Layout {
    std::vector<Segment> segments;
    // The x of a record address inside one of the segments.
    double X(uint64_t address) const {
        for (const Segment& s : segments) {
            // Both ends count as inside, so that the exclusive end of a range that closes a
            // stretch maps to its right edge and not to the next stretch.
            if (address >= s.start && address <= s.end) {
                const double span = static_cast<double>(s.end - s.start);
                return s.x + s.width * (static_cast<double>(address - s.start) / span);
            }
        }
        // With nothing written there are no segments, and the left edge stands in for a position.
        return segments.empty() ? kLeft : segments.back().x + segments.back().width;
    }
};

// The axis: the written addresses cut at each gap wider than both its own share of the
// picture would allow and 4 KiB, each stretch at least kMinSegment wide.
Layout MakeLayout(const std::vector<Range>& written, uint64_t shift) {
    Layout layout;
    // The code below relies on at least one range: it reads front() and computes count - 1 in
    // unsigned arithmetic.
    if (written.empty()) return layout;
    uint64_t total = 0;
    for (const Range& r : written) total += r.end - r.start;
    // A quarter of the bytes written, but at least 4 KiB. With 64 KiB written the limit is 16 KiB:
    // a gap of 20 KiB cuts the axis, while one of 10 KiB is drawn to scale.
    const uint64_t wide = std::max<uint64_t>(4096, total / 4);
    Segment current{written.front().start + shift, written.front().end + shift};
    for (std::size_t i = 1; i < written.size(); ++i) {
        const uint64_t start = written[i].start + shift;
        // The subtraction is unsigned, so the ranges must be sorted by address and must not
        // overlap; otherwise it would wrap to a huge gap.
        if (start - current.end > wide) {
            layout.segments.push_back(current);
            current = Segment{start, written[i].end + shift};
        } else {
            current.end = written[i].end + shift;
        }
    }
    // The loop stores a stretch only when it meets a cut, so the last one is still pending here.
    layout.segments.push_back(current);
    const std::size_t count = layout.segments.size();
    // What is left after the breaks, one fewer than the stretches: three stretches leave 1120 - 72
    // = 1048.
    const double room = kBandWidth - kBreakWidth * static_cast<double>(count - 1);
    // Widths by span, then the narrow ones raised to kMinSegment and the rest scaled down.
    std::vector<bool> fixed(count, false);
    // Raising one stretch takes room from the others and may push another below the minimum, hence
    // the rounds. Spans of 1 KiB and 99 KiB share 1084: the first round gives 10.84 and 1073.16
    // and fixes the first, the second gives 160 and 924 and changes nothing more.
    for (int round = 0; round < 8; ++round) {
        double free = room;
        double span = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (fixed[i]) free -= kMinSegment;
            else span += static_cast<double>(layout.segments[i].end - layout.segments[i].start);
        }
        bool changed = false;
        for (std::size_t i = 0; i < count; ++i) {
            Segment& s = layout.segments[i];
            if (fixed[i]) { s.width = kMinSegment; continue; }
            // Only a stretch that is not fixed gets here, and its own length is part of span, so
            // the divisor is not 0 for a stretch that holds bytes.
            s.width = free * static_cast<double>(s.end - s.start) / span;
            if (s.width < kMinSegment) fixed[i] = true, changed = true;
        }
        if (!changed) break;
    }
    double x = kLeft;
    for (Segment& s : layout.segments) {
        // Positions can be set only now, as each depends on the final widths of all the stretches
        // before it.
        s.x = x;
        x += s.width + kBreakWidth;
    }
    return layout;
}

}  // namespace

std::string MapSvgColour(std::size_t index) {
    // The colours repeat after the tenth file: index 10 gets the colour of index 0. Ranges, labels
    // and legend all take their colour from here, which keeps them matched.
    return kPalette[index % (sizeof kPalette / sizeof kPalette[0])];
}

// Works in two passes. The first lays out the axis, the pieces and the labels, because the number
// of label rows decides where the band and everything below it go. The second appends the
// elements; later ones paint over earlier ones, so the band's background comes before the ranges.
std::string MapSvg(const JobResult& result) {
    const uint64_t shift = result.AddressShift();
    const Layout layout = MakeLayout(result.written, shift);
    std::vector<Piece> pieces;
    for (std::size_t f = 0; f < result.files.size(); ++f)
        for (std::size_t i = 0; i < result.files[f].ranges.size(); ++i) {
            const Range& r = result.files[f].ranges[i];
            const uint64_t start = r.start + shift, end = r.end + shift;
            // i > 0 ensures that the last piece belongs to this same file, so ranges of different
            // files are not merged. With 100 KiB over 1120 px a pixel is about 91 bytes, so a gap
            // of 16 bytes disappears into one piece. This counts on each file's ranges being in
            // address order.
            if (i > 0 && layout.X(start) - layout.X(pieces.back().end) < 1.0) {
                pieces.back().end = end;
                // The gap itself is not counted, so the label states the bytes written and not the
                // span.
                pieces.back().bytes += end - start;
                ++pieces.back().ranges;
            } else {
                pieces.push_back({f, start, end, end - start, 1});
            }
        }
    // The pieces were gathered file by file. The row search below remembers only where the last
    // label of each row ends, so it needs them from left to right.
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.start < b.start; });

    // Labels in rows above the band: each the first row where it fits beside the last one.
    struct Label {
        double x;       // the middle of its range
        double left;    // where its text starts
        double width;
        // -1 when the text sits inside the range or when no row had room.
        int row;
        bool inside;    // wide enough to sit inside the range
        std::string line1, line2;
    };
    // Files that overlap get a lane of the band each, so that no range hides another.
    const std::size_t lanes = result.overlaps.empty() ? 1 : std::max<std::size_t>(result.files.size(), 1);
    const double laneHeight = kBandHeight / static_cast<double>(lanes);
    std::vector<Label> labels;
    // For each row, the x where its last label ends.
    std::vector<double> rowEnd;
    for (const Piece& p : pieces) {
        Label label;
        const double x0 = layout.X(p.start), x1 = layout.X(p.end);
        label.x = (x0 + x1) / 2;
        // Labels show the last address, not the exclusive end: [0x1000, 0x2000) ends in 0x1FFF.
        label.line1 = Hex(p.start) + "-" + Hex(p.end - 1);
        label.line2 = ByteSizeText(p.bytes);
        if (p.ranges > 1) label.line2 += " in " + Plural(p.ranges, "range", "ranges");
        // An estimate from the first line alone, plus 8 px of padding: 21 characters need 6.6 * 21
        // + 8 = 146.6.
        label.width = kCharWidth * static_cast<double>(label.line1.size()) + 8;
        // Text goes inside only with a single lane, since its two lines are placed for the full
        // height of the band.
        label.inside = lanes == 1 && x1 - x0 >= label.width;
        label.left = label.x - label.width / 2;
        label.row = -1;
        if (!label.inside) {
            // Keeps the text 4 px inside the picture: a label 146.6 wide starts at 1049.4 at most.
            // The left limit is applied last and wins if both cannot hold.
            label.left = std::max(std::min(label.left, kLeft * 2 + kBandWidth - 4 - label.width), 4.0);
            std::size_t row = 0;
            while (row < rowEnd.size() && rowEnd[row] > label.left) ++row;
            // A new row starts as ended at 0, so the label always fits in it. Once kMaxRows are in
            // use row stays equal to rowEnd.size(), the next test fails and the label keeps row
            // -1.
            if (row == rowEnd.size() && row < kMaxRows) rowEnd.push_back(0);
            if (row < rowEnd.size()) {
                rowEnd[row] = label.left + label.width;
                label.row = static_cast<int>(row);
            }
        }
        // Stored even without a row, because the drawing loop pairs labels[i] with pieces[i].
        // Neither list may be reordered or filtered after this.
        labels.push_back(label);
    }
    const double titleHeight = 56;
    // Two rows of labels put the band at 56 + 68 + 12 = 136; with none it starts at 68.
    const double bandTop = titleHeight + kLabelRow * static_cast<double>(rowEnd.size()) + 12;
    const double axisY = bandTop + kBandHeight;
    const double marksY = axisY + 44;  // overlaps and the image's extent
    const double legendY = marksY + 40;
    // The 22 px per file must match the step of the legend loop at the end, or its last lines fall
    // outside the picture.
    const double height = legendY + 22 * static_cast<double>(result.files.size()) + 16;
    const double width = kLeft * 2 + kBandWidth;

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(width) + "\" height=\"" +
           Number(height) + "\" viewBox=\"0 0 " + Number(width) + " " + Number(height) +
           "\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"11\">\n";
    // An SVG has no background of its own; without this rectangle the page behind it would show
    // through.
    svg += "<rect x=\"0\" y=\"0\" width=\"" + Number(width) + "\" height=\"" + Number(height) +
           "\" fill=\"#ffffff\"/>\n";
    // The title: the totals.
    std::string title = Plural(result.files.size(), "file", "files") + ", " +
                        ByteSizeText(result.writtenBytes) + " written in " +
                        Plural(result.written.size(), "range", "ranges");
    // front() and back() need at least one range. Adding the shift before taking 1 off gives the
    // last address written.
    if (!result.written.empty())
        title += ", " + Hex(result.written.front().start + shift) + "-" +
                 Hex(result.written.back().end + shift - 1);
    svg += "<title>" + Escape(title) + "</title>\n";
    svg += "<text x=\"" + Number(kLeft) + "\" y=\"28\" font-size=\"16\" font-weight=\"bold\">" +
           Escape(title) + "</text>\n";
    if (!result.overlaps.empty()) {
        svg += "<text x=\"" + Number(kLeft) + "\" y=\"46\" fill=\"#d62728\">" +
               Plural(result.overlaps.size(), "overlap", "overlaps") + " (red below the band)</text>\n";
    }

    // The axis stretches and the breaks between them, each break labelled with its gap.
    for (std::size_t i = 0; i < layout.segments.size(); ++i) {
        const Segment& s = layout.segments[i];
        svg += "<rect x=\"" + Number(s.x) + "\" y=\"" + Number(bandTop) + "\" width=\"" +
               Number(s.width) + "\" height=\"" + Number(kBandHeight) +
               "\" fill=\"#f0f0f0\" stroke=\"#b0b0b0\"/>\n";
        svg += "<line x1=\"" + Number(s.x) + "\" y1=\"" + Number(axisY) + "\" x2=\"" +
               Number(s.x + s.width) + "\" y2=\"" + Number(axisY) + "\" stroke=\"#000000\"/>\n";
        svg += "<text x=\"" + Number(s.x) + "\" y=\"" + Number(axisY + 14) + "\">" +
               Hex(s.start) + "</text>\n";
        // The end address sits 12 px lower than the start address, so that the two do not run into
        // each other in a narrow stretch.
        svg += "<text x=\"" + Number(s.x + s.width) + "\" y=\"" + Number(axisY + 26) +
               "\" text-anchor=\"end\">" + Hex(s.end - 1) + "</text>\n";
        if (i + 1 < layout.segments.size()) {
            // The middle of the break, around which both slanted strokes and the gap's size are
            // centred.
            const double bx = s.x + s.width + kBreakWidth / 2;
            for (double dx : {-4.0, 4.0})
                svg += "<line x1=\"" + Number(bx + dx - 4) + "\" y1=\"" + Number(axisY + 6) +
                       "\" x2=\"" + Number(bx + dx + 4) + "\" y2=\"" + Number(axisY - 6) +
                       "\" stroke=\"#000000\" stroke-width=\"1.5\"/>\n";
            svg += "<text x=\"" + Number(bx) + "\" y=\"" + Number(bandTop + kBandHeight / 2) +
                   "\" text-anchor=\"middle\" font-size=\"10\" fill=\"#555555\">gap</text>\n";
            // The true size of the gap in bytes, as the break has the same width whatever it
            // leaves out.
            svg += "<text x=\"" + Number(bx) + "\" y=\"" + Number(axisY + 38) +
                   "\" text-anchor=\"middle\" font-size=\"10\" fill=\"#555555\">" +
                   ByteSizeText(layout.segments[i + 1].start - s.end) + "</text>\n";
        }
    }

    // The gaps inside a stretch of the axis, labelled with their size where there is room.
    for (std::size_t i = 1; i < result.written.size(); ++i) {
        const uint64_t start = result.written[i - 1].end + shift, end = result.written[i].start + shift;
        const double x0 = layout.X(start), x1 = layout.X(end);
        const std::string text = "gap " + ByteSizeText(end - start);
        // The text needs its estimated width plus 8 px: "gap 4 KiB" has 9 characters and needs
        // 67.4.
        if (x1 - x0 < kCharWidth * static_cast<double>(text.size()) + 8 || x1 - x0 > kBandWidth) continue;
        bool inStretch = false;
        for (const Segment& s : layout.segments) inStretch = inStretch || (start >= s.start && end <= s.end);
        // A gap that cuts the axis lies in no single stretch; it already got its size at the
        // break.
        if (!inStretch) continue;
        svg += "<text x=\"" + Number((x0 + x1) / 2) + "\" y=\"" + Number(bandTop + kBandHeight / 2 + 4) +
               "\" text-anchor=\"middle\" font-size=\"10\" fill=\"#555555\">" + text + "</text>\n";
    }

    // The ranges in their files' colours, each labelled (above with a leader line when thin).
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        const Label& label = labels[i];
        const double x0 = layout.X(p.start);
        // A range far smaller than a pixel is still drawn 3 px wide, so that it can be seen and
        // its tooltip reached. The label's centre was computed from the true width.
        const double w = std::max(layout.X(p.end) - x0, 3.0);
        const std::string colour = MapSvgColour(p.file);
        // The tooltip carries the full label text, so a piece without a label row can still be
        // read. Only the path is escaped: the label consists of numbers and fixed words.
        svg += "<rect class=\"range\" data-file=\"" + std::to_string(p.file) + "\" data-start=\"" +
               Hex(p.start) + "\" x=\"" + Number(x0) + "\" y=\"" +
               Number(bandTop + laneHeight * static_cast<double>(lanes == 1 ? 0 : p.file)) +
               "\" width=\"" + Number(w) + "\" height=\"" + Number(laneHeight) + "\" fill=\"" +
               colour + "\"><title>" + Escape(result.files[p.file].path) + ": " + label.line1 +
               " (" + label.line2 + ")</title></rect>\n";
        if (label.inside) {
            svg += "<text x=\"" + Number(label.x) + "\" y=\"" + Number(bandTop + 32) +
                   "\" text-anchor=\"middle\" fill=\"#ffffff\">" + label.line1 + "</text>\n";
            svg += "<text x=\"" + Number(label.x) + "\" y=\"" + Number(bandTop + 47) +
                   "\" text-anchor=\"middle\" fill=\"#ffffff\">" + label.line2 + "</text>\n";
        } else if (label.row >= 0) {
            const double top = titleHeight + kLabelRow * static_cast<double>(label.row);
            // The middle of the text, which differs from the middle of the range when the label
            // was pushed in from an edge.
            const double middle = label.left + label.width / 2;
            // The leader rises 6 px straight from the range, then slants to a point just below the
            // label's second line.
            svg += "<polyline points=\"" + Number(label.x) + "," + Number(bandTop) + " " +
                   Number(label.x) + "," + Number(bandTop - 6) + " " + Number(middle) + "," +
                   Number(top + 28) + "\" fill=\"none\" stroke=\"" + colour + "\"/>\n";
            svg += "<text x=\"" + Number(middle) + "\" y=\"" + Number(top + 12) +
                   "\" text-anchor=\"middle\" fill=\"" + colour + "\">" + label.line1 + "</text>\n";
            svg += "<text x=\"" + Number(middle) + "\" y=\"" + Number(top + 24) +
                   "\" text-anchor=\"middle\" fill=\"" + colour + "\">" + label.line2 + "</text>\n";
        }
    }

    // The overlaps, red under the band; the image's extent as a bracket under them.
    for (const Overlap& o : result.overlaps) {
        // An overlap starts at a buffer offset, like the ranges, so it takes the same shift before
        // it is placed.
        const double x0 = layout.X(o.first + shift);
        const double w = std::max(layout.X(o.first + shift + o.bytes) - x0, 3.0);
        svg += "<rect class=\"overlap\" x=\"" + Number(x0) + "\" y=\"" + Number(axisY + 2) +
               "\" width=\"" + Number(w) + "\" height=\"8\" fill=\"#d62728\"><title>" +
               Escape(OverlapText(o, result.files, shift)) + "</title></rect>\n";
    }
    // An empty extent has no last address to show, and without segments there is no scale to place
    // it on.
    if (result.extent.end > result.extent.start && !layout.segments.empty()) {
        const uint64_t first = result.extent.start + shift, last = result.extent.end + shift;
        const double x0 = layout.X(first), x1 = layout.X(last);
        // The path goes 8 px down, across to the end of the extent and 8 px up again, which makes
        // a bracket open towards the band.
        svg += "<path class=\"image\" d=\"M" + Number(x0) + "," + Number(marksY - 8) + " v8 H" +
               Number(x1) + " v-8\" fill=\"none\" stroke=\"#444444\" stroke-dasharray=\"4 2\"/>\n";
        // The word is "window" when the load request has a start offset or a length was given,
        // else "image".
        svg += "<text x=\"" + Number((x0 + x1) / 2) + "\" y=\"" + Number(marksY + 14) +
               "\" text-anchor=\"middle\" fill=\"#444444\">" +
               std::string(result.load.sourceStart != 0 || result.haveLength ? "window" : "image") +
               " " + Hex(first) + "-" + Hex(last - 1) + " (" +
               ByteSizeText(result.extent.end - result.extent.start) + ")</text>\n";
    }

    // The legend: each file, its colour and how much it wrote.
    for (std::size_t f = 0; f < result.files.size(); ++f) {
        const double y = legendY + 22 * static_cast<double>(f);
        svg += "<rect x=\"" + Number(kLeft) + "\" y=\"" + Number(y) +
               "\" width=\"14\" height=\"14\" fill=\"" + MapSvgColour(f) + "\"/>\n";
        svg += "<text x=\"" + Number(kLeft + 22) + "\" y=\"" + Number(y + 11) + "\">" +
               Escape(result.files[f].path) + ": " + ByteSizeText(ByteCount(result.files[f].ranges)) +
               " in " + Plural(result.files[f].ranges.size(), "range", "ranges") + "</text>\n";
    }
    svg += "</svg>\n";
    return svg;
}

bool WriteMapSvg(const JobResult& result, const std::string& path, std::string* error) {
    // The whole text is built before the file is created, so running out of memory here happens
    // before path is touched.
    const std::string svg = MapSvg(result);
    ImageFile file;
    // Each step runs only if the one before it succeeded, so a failed write is not committed. The
    // result is false if any step fails, and all three get the caller's error string.
    return file.Create(path, error) &&
           file.Write(reinterpret_cast<const uint8_t*>(svg.data()), svg.size(), error) &&
           file.Commit(false, error);
}

}  // namespace tolvane::host
