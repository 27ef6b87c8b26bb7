// SPDX-License-Identifier: MIT
// Writes a pseudo-random Motorola S-record file from a seed, for the end-to-end tests and for
// timing whole loads. Arguments are key=value pairs:
//   out=PATH        the file to write (required)
//   seed=N          generator seed (1)
//   type=1|2|3      data record type (1)
//   records=N       data records (100)
//   min=N max=N     data bytes per record, each record drawn in [min, max] (16, 16)
//   base=ADDR       address of the first data byte (0)
//   gap=P           percent of records followed by a gap (0); maxgap=N its largest size (64)
//   shuffle=0|1     write the data records in a random order (0)
//   lower=0|1       write the whole file in lower case (0)
//   eol=lf|crlf     line ends (lf)
//   count=0|1       write an S5 record count (1)
// Records that would run past the type's address space are left out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/srec_writer.h"

using tolvane::testing::Letters;
using tolvane::testing::Record;

int main(int argc, char** argv) {
    std::string out;
    uint64_t seed = 1, records = 100, minBytes = 16, maxBytes = 16, base = 0, gap = 0, maxGap = 64;
    int type = 1;
    bool shuffle = false, crlf = false, count = true;
    tolvane::testing::RecordStyle style;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t equals = arg.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "gen_srec: expected key=value, got %s\n", argv[i]);
            return 2;
        }
        const std::string key = arg.substr(0, equals), value = arg.substr(equals + 1);
        const uint64_t number = std::strtoull(value.c_str(), nullptr, 0);
        if (key == "out") out = value;
        else if (key == "seed") seed = number;
        else if (key == "type") type = static_cast<int>(number);
        else if (key == "records") records = number;
        else if (key == "min") minBytes = number;
        else if (key == "max") maxBytes = number;
        else if (key == "base") base = number;
        else if (key == "gap") gap = number;
        else if (key == "maxgap") maxGap = number;
        else if (key == "shuffle") shuffle = number != 0;
        else if (key == "lower") style.letters = number != 0 ? Letters::kLower : Letters::kUpper;
        else if (key == "eol") crlf = value == "crlf";
        else if (key == "count") count = number != 0;
        else {
            std::fprintf(stderr, "gen_srec: unknown key %s\n", key.c_str());
            return 2;
        }
    }
    const int addressBytes = type + 1;
    if (out.empty() || type < 1 || type > 3 || minBytes > maxBytes ||
        maxBytes > static_cast<uint64_t>(254 - addressBytes)) {
        std::fprintf(stderr, "gen_srec: bad arguments\n");
        return 2;
    }
    const uint64_t limit = uint64_t{1} << (8 * addressBytes);

    std::mt19937_64 random(seed);
    auto below = [&random](uint64_t n) { return n == 0 ? 0 : random() % n; };
    std::vector<std::string> data;
    uint64_t address = base;
    for (uint64_t r = 0; r < records; ++r) {
        const uint64_t length = minBytes + below(maxBytes - minBytes + 1);
        if (address + length > limit) break;
        std::vector<uint8_t> bytes(length);
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
        data.push_back(Record(type, address, bytes, style));
        address += length;
        if (below(100) < gap) address += 1 + below(maxGap);
    }
    if (shuffle)
        for (std::size_t i = data.size(); i > 1; --i) std::swap(data[i - 1], data[below(i)]);

    std::FILE* file = std::fopen(out.c_str(), "wb");
    if (file == nullptr) {
        std::perror(out.c_str());
        return 1;
    }
    const char* eol = crlf ? "\r\n" : "\n";
    auto line = [&](const std::string& text) { std::fprintf(file, "%s%s", text.c_str(), eol); };
    const std::string header = "gen_srec seed " + std::to_string(seed);
    line(Record(0, 0, std::vector<uint8_t>(header.begin(), header.end()), style));
    for (const std::string& text : data) line(text);
    if (count && data.size() <= 0xFFFF) line(Record(5, data.size(), {}, style));
    line(Record(10 - type, base < limit ? base : 0, {}, style));
    return std::fclose(file) == 0 ? 0 : 1;
}
