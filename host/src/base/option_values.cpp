// SPDX-License-Identifier: MIT
#include "base/option_values.h"

#include <utility>

#include "base/hex_digit.h"

namespace tolvane::host {

namespace {

// Turns option texts into numbers and fill bytes, and sizes back into short texts. ParseNumber
// does the unsigned arithmetic; ParseOptionNumber opens its limit to the full 64 bits, and
// ParseInt32 puts a sign and a 32-bit limit around it. The parsers keep no state between calls,
// and they write their results only after all checks have passed, so a caller's value is untouched
// on failure.
bool HasHexPrefix(const std::string& text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value, std::string* error) {
    std::string digits = text;
    unsigned shift = 0;
    // back() on an empty string is undefined, so an empty text goes straight on to the check for
    // missing digits.
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'k': case 'K': shift = 10; break;
            case 'm': case 'M': shift = 20; break;
            case 'g': case 'G': shift = 30; break;
            default: break;
        }
        if (shift != 0) digits.pop_back();
    }
    const bool hex = HasHexPrefix(digits);
    if (hex) digits.erase(0, 2);
    const unsigned base = hex ? 16 : 10;
    // Reached by an empty text, but also by "K", "0x" and "0xK", whose characters are all suffix
    // or prefix.
    if (digits.empty()) {
        *error = "'" + text + "' is not a number (decimal, or hex with 0x; K, M, G allowed)";
        return false;
    }
    uint64_t result = 0;
    for (char c : digits) {
        const int digit = HexDigitValue(c);
        // The base check refuses a hex letter in a decimal text: "12A" fails, "0x12A" passes.
        if (digit < 0 || static_cast<unsigned>(digit) >= base) {
            *error = "'" + text + "' is not a number (decimal, or hex with 0x; K, M, G allowed)";
            return false;
        }
        // Tested before the multiplication, because unsigned overflow would wrap unnoticed. In
        // decimal, 1844674407370955161 may still take a final 5, which gives UINT64_MAX, but not a
        // 6.
        if (result > (UINT64_MAX - static_cast<unsigned>(digit)) / base) {
            *error = "'" + text + "' is too large";
            return false;
        }
        result = result * base + static_cast<unsigned>(digit);
    }
    // The shift would drop high bits silently. With G the digits may give at most 2^34 - 1.
    if (shift != 0 && result > (UINT64_MAX >> shift)) {
        *error = "'" + text + "' is too large";
        return false;
    }
    result <<= shift;
    if (result > max) {
        *error = "'" + text + "' is too large (at most " + std::to_string(max) + ")";
        return false;
    }
    *value = result;
    return true;
}

bool ParseOptionNumber(const std::string& text, uint64_t* value, std::string* error) {
    return ParseNumber(text, UINT64_MAX, value, error);
}

std::string SizeText(uint64_t value) {
    // Largest unit first, so 2^30 gives "1G" and not "1024M"; 1610612736 is no whole number of G
    // and gives "1536M".
    for (const auto& unit : {std::make_pair(30u, 'G'), std::make_pair(20u, 'M'), std::make_pair(10u, 'K')}) {
        const uint64_t mask = (uint64_t{1} << unit.first) - 1;
        // Zero has no low bits set and would otherwise come out as "0G".
        if (value != 0 && (value & mask) == 0)
            return std::to_string(value >> unit.first) + unit.second;
    }
    return std::to_string(value);
}

bool ParseInt32(const std::string& text, int32_t* value, std::string* error) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string magnitude = negative ? text.substr(1) : text;
    // The negative side reaches one further: -2147483648 is taken, 2147483648 is not.
    const uint64_t limit = negative ? uint64_t{INT32_MAX} + 1 : uint64_t{INT32_MAX};
    uint64_t parsed = 0;
    std::string ignored;
    // ParseNumber would take a multiplier, so it is ruled out first. Its own error text is
    // dropped, since it would quote the number without its sign.
    if (magnitude.find_first_of("kKmMgG") != std::string::npos ||
        !ParseNumber(magnitude, limit, &parsed, &ignored)) {
        *error = "'" + text + "' is not a 32-bit number";
        return false;
    }
    *value = negative ? static_cast<int32_t>(-static_cast<int64_t>(parsed))
                      : static_cast<int32_t>(parsed);
    return true;
}

bool ParseFillPattern(const std::string& text, uint8_t pattern[4], uint32_t* length,
                      std::string* error) {
    const std::string digits = HasHexPrefix(text) ? text.substr(2) : text;
    const std::size_t count = digits.size();
    bool valid = count >= 2 && count <= 8 && count % 2 == 0;
    for (std::size_t i = 0; valid && i < count; ++i) valid = HexDigitValue(digits[i]) >= 0;
    if (!valid) {
        *error = "'" + text + "' is not a fill pattern: give 1 to 4 bytes in hex, like FF or DEADBEEF";
        return false;
    }
    // Two digits make one byte, high half first: "DE" gives 13 * 16 + 14 = 222. Elements of
    // `pattern` past `length` are left as they were.
    for (std::size_t i = 0; i < count / 2; ++i)
        pattern[i] = static_cast<uint8_t>(HexDigitValue(digits[2 * i]) * 16 + HexDigitValue(digits[2 * i + 1]));
    *length = static_cast<uint32_t>(count / 2);
    return true;
}

}  // namespace tolvane::host
