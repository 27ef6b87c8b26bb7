// SPDX-License-Identifier: MIT
// The value of one hexadecimal digit, as S-record text and the options that take hex write it.
#ifndef TOLVANE_HOST_HEX_DIGIT_H
#define TOLVANE_HOST_HEX_DIGIT_H

namespace tolvane::host {

// 0 to 15 for '0'-'9', 'A'-'F' and 'a'-'f'; -1 for any other character.
inline int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace tolvane::host

#endif
