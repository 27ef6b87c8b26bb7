// SPDX-License-Identifier: MIT
// What --info shows of a file: the facts that srec_info users look for (header text, entry
// address, records of each type, the count record, line ends) and the memory map.
#ifndef TOLVANE_HOST_FILE_INFO_H
#define TOLVANE_HOST_FILE_INFO_H

#include <string>  // the text

#include "loading/merge.h"
#include "records/file_facts.h"
#include "tolvane/tolvane.h"

namespace tolvane::host {

// The facts of a file as lines of text, each ending in a line break; the header's bytes made
// printable.
std::string FactsText(const FileFacts& facts);

// The whole entry for one loaded file: its name and verdict, its facts (when read) and its
// memory map in record addresses of `load`.
std::string InfoText(const FileLoad& file, const tolvane::LoadRequest& load);

}  // namespace tolvane::host

#endif
