// The filter that makes a module text safe to print on one line.
#include "console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane_load {
namespace {

TEST(PrintableLine, ControlCharactersBecomeMarksAndALineBreakEndsTheText) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", ""},
        {"plain text", "plain text"},
        {" !~", " !~"},
        {"S1130000\x1b[2Jcleared", "S1130000?[2Jcleared"},
        {"\x1b]0;title\x07", "?]0;title?"},
        {"tab\there", "tab?here"},
        {"bell\x07", "bell?"},
        {"back\x08space", "back?space"},
        {"\x01\x1f", "??"},
        {"del\x7f", "del?"},
        {"first\nsecond", "first"},
        {"cr\rrest", "cr"},
        {"\r\n", ""},
        {"form\x0c" "feed", "form?feed"},
    };
    for (const auto& row : rows) EXPECT_EQ(PrintableLine(row.first.c_str()), row.second) << row.first;
}

}  // namespace
}  // namespace tolvane_load
