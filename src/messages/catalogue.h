// SPDX-License-Identifier: MIT
// The message ids and the built-in catalogue of their texts (Simplified Chinese, three in
// English), held as UTF-8.
#ifndef TOLVANE_MESSAGES_CATALOGUE_H
#define TOLVANE_MESSAGES_CATALOGUE_H

#include <cstdint>

namespace tolvane {

enum MessageId : uint32_t {
    IDS_LARGE_SRECORD_UNSUPPORTED = 1,  // reported by no operation
    IDS_PARTIAL_LOAD_UNSUPPORTED = 2,
    IDS_OPEN_LARGE_FILE_FAILED = 3,
    IDS_ALLOC_FAILED = 4,
    IDS_INVALID_SRECORD = 5,
    IDS_FORMAT_ERROR = 6,
    IDS_CHECKSUM_ERROR = 7,  // reported by no operation: mismatches report IDS_INVALID_SRECORD
    IDS_INIT_BUFFER = 8,
    IDS_INIT_BUFFER_FAILED = 9,
    IDS_RECORD_COUNT_MISMATCH = 10,
    IDS_INIT_BUFFER_DONE = 11,
    IDS_PARSING_FILE = 12,
    IDS_PARSE_DONE = 13,
    IDS_PARSE_FAILED = 14,
    IDS_WRITE_BUFFER_FAILED = 15,
    IDS_NO_VALID_RECORD = 16,
};

// The catalogue text of `messageId` in UTF-8, or null when the catalogue has none.
const char* CatalogueText(uint32_t messageId);

}  // namespace tolvane

#endif
