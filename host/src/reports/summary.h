// SPDX-License-Identifier: MIT
// The figures of a load and the texts that show them: the summary and the memory map.
#ifndef TOLVANE_HOST_SUMMARY_H
#define TOLVANE_HOST_SUMMARY_H

#include <cstddef>  // widths
#include <cstdint>  // sums, counts, offsets
#include <string>   // the texts
#include <vector>   // written ranges

#include "buffers/load_request.h"
#include "buffers/sparse_buffer.h"
#include "tolvane/host/results.h"
#include "tolvane/tolvane.h"

namespace tolvane::host {

// One input's verdict in a load of several.
struct FileVerdict {
    std::string input;
    bool loaded = false;
    uint64_t dataSum = 0;
    uint64_t writtenBytes = 0;
};

struct Summary {
    std::string input;
    bool loaded = false;
    uint64_t dataSum = 0;
    // Several inputs: one line each, in place of input, loaded and dataSum.
    std::vector<FileVerdict> files;
    int32_t bufferNumber = 0;
    uint64_t writtenBytes = 0;
    uint64_t refusedWrites = 0;
    Range extent{0, 0};  // the image's, in buffer offsets
    ImageOutcome image = ImageOutcome::kNotWritten;
    std::string imagePath;
    std::string imageFormat;  // the text format written ("Intel HEX"); empty: binary
    std::string skippedBecause = "--no-image";  // why no image was asked for
};

// "Result:", "Data sum:", "Written:" and "Image:" lines, each ending in a line break; for
// several inputs, a "Result:" line for each with its data sum and bytes.
std::string SummaryText(const Summary& summary);

// The ranges written, as record addresses (offset - bufferOffset + sourceStart) and, when
// those differ, buffer offsets, with the count of ranges and bytes.
std::string MapText(const std::vector<Range>& written, const tolvane::LoadRequest& load);

// A report line: `label` padded with spaces to `width` characters, a space, `text`, a line
// break.
std::string LabelLine(const char* label, std::size_t width, const std::string& text);

}  // namespace tolvane::host

#endif
