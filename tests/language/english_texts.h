// SPDX-License-Identifier: MIT
// The English texts that the shipped translation must give, written out for the tests.
#ifndef TOLVANE_TESTS_LANGUAGE_ENGLISH_TEXTS_H
#define TOLVANE_TESTS_LANGUAGE_ENGLISH_TEXTS_H

#include <cstdint>
#include <map>
#include <string>

namespace tolvane {
namespace testing {

// Holds the expected wording for message ids 1 to 16, keyed by id, so tests compare against texts
// kept apart from the translation file. The shipped-file test loops over these rows, so an id
// without a row here goes unchecked, and at() throws for it.
inline const std::map<uint32_t, std::string>& EnglishTexts() {
    // Built on the first call and shared by every file that includes this header, so references to
    // its strings stay valid between tests.
    static const std::map<uint32_t, std::string> texts = {
        {1, "Large S-record files are not supported"},
        {2, "Only a whole file can be loaded. To import part of the data, convert the file to BIN "
            "and then choose the partial import option."},
        {3, "Failed to open the file: it is too large"},
        {4, "Failed to allocate memory"},
        {5, "Invalid S-record"},
        {6, "S-record file format error"},
        {7, "Checksum error"},
        {8, "Initializing buffer..."},
        {9, "Buffer initialization failed"},
        {10, "The number of data records read does not match the count stated in the file"},
        {11, "Buffer initialized successfully"},
        {12, "Parsing file..."},
        {13, "File parsed successfully"},
        {14, "File parsing failed"},
        {15, "Failed to write data to the buffer"},
        {16, "No valid record found"},
    };
    return texts;
}

}  // namespace testing
}  // namespace tolvane

#endif
