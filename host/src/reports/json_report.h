// SPDX-License-Identifier: MIT
// The --json document: one JSON object on standard output in place of the summary, for
// scripts and CI. Addresses are record addresses; a range's end is the address after it.
#ifndef TOLVANE_HOST_JSON_REPORT_H
#define TOLVANE_HOST_JSON_REPORT_H

#include <string>  // paths, the document
#include <vector>  // files, overlaps

#include "buffers/sparse_buffer.h"
#include "loading/merge.h"
#include "tolvane/host/job.h"
#include "tolvane/tolvane.h"

namespace tolvane::host {

// What the document says of the image.
struct ImageReport {
    bool asked = true;     // false: --no-image or --info
    std::string path;
    std::string format = "binary";  // binary, ihex
    bool written = false;
    uint64_t size = 0;     // its bytes; what it would have been when not written
    Range extent{0, 0};    // buffer offsets
    std::string error;     // why it could not be written; empty when nothing went wrong
    // The checksum over the image's bytes (its own "crc" member); empty name: none asked.
    std::string crcName;
    uint32_t crcValue = 0;
    unsigned crcWidth = 0;
    bool crcStored = false;   // stored at crcAddress (a record address)
    uint64_t crcAddress = 0;
    std::string crcError;     // why it could not be stored
    // A read-back compared (its own "verify" member), in record addresses.
    bool verifyAsked = false;
    std::string verifyPath;
    std::vector<VerifyDifference> verifyShown;
    uint64_t verifyRanges = 0;
    uint64_t verifyBytes = 0;
    uint64_t verifyCompared = 0;
};

// The document, in ASCII (other characters as \uXXXX), ending in a line break. Texts of the
// module come in the codeset of the process's locale and are turned into UTF-8; bytes that
// are no UTF-8 (in file names, header records) become U+FFFD. `warnings` are the job's own,
// about no one file (the language, a window without data, a gap in the image): the document
// holds them in its `warnings` member, as the lines the tool would print after "warning: ".
// A job that ended before it loaded anything has no files and an `error` member: the line
// the tool prints, without "tolvane-load: ".
std::string JsonReport(const std::vector<FileLoad>& files, const std::vector<Overlap>& overlaps,
                       const ImageReport& image, const tolvane::LoadRequest& load, int exitStatus,
                       const std::vector<std::string>& warnings = {},
                       const std::string& error = {});

}  // namespace tolvane::host

#endif
