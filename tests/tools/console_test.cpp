// The filter that makes a module text safe to print on one line (C locale, as tests run).
#include "console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane_load {
namespace {

TEST(PrintableLine, ControlCharactersAreShownInHexAndALineBreakEndsTheText) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", ""},
        {"plain text", "plain text"},
        {" !~", " !~"},
        {"S1130000\x1b[2Jcleared", "S1130000\\x1B[2Jcleared"},
        {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
        {"tab\there", "tab\\x09here"},
        {"bell\x07", "bell\\x07"},
        {"back\x08space", "back\\x08space"},
        {"\x01\x1f", "\\x01\\x1F"},
        {"del\x7f", "del\\x7F"},
        {"first\nsecond", "first"},
        {"cr\rrest", "cr"},
        {"\r\n", ""},
        {"form\x0c" "feed", "form\\x0C" "feed"},
    };
    for (const auto& row : rows) EXPECT_EQ(PrintableLine(row.first.c_str()), row.second) << row.first;
}

}  // namespace
}  // namespace tolvane_load
