// SPDX-License-Identifier: MIT
// Writes a benchmark S-record file from a fixed seed: an S0 header, data records of one type
// (S1, S2 or S3) at ascending addresses from 0 holding random bytes, an S7/S8/S9 termination
// record, CR LF line ends. Optionally lowercase, optionally with every checksum wrong, and
// optionally with a side file that describes the load's WriteData calls for the floor.
//
//   tolvane-bench-gen OUT [--data-bytes N] [--per-record N] [--type 1|2|3] [--seed N]
//                         [--lowercase] [--bad-checksums] [--calls FILE]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/srec_writer.h"

namespace {

namespace testing = tolvane::testing;

// splitmix64: the same stream on every machine and compiler.
struct Random {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

struct Options {
    const char* out = nullptr;
    const char* calls = nullptr;
    uint64_t dataBytes = 64ull << 20;
    unsigned perRecord = 32;
    int type = 3;
    uint64_t seed = 1;
    bool lowercase = false;
    bool badChecksums = false;
};

// Records into a buffer that goes to the file a megabyte at a time.
class Writer {
public:
    Writer(FILE* file, bool lowercase, bool badChecksums) : file_(file) {
        style_.letters = lowercase ? testing::Letters::kLower : testing::Letters::kUpper;
        style_.badChecksum = badChecksums;
        buffer_.reserve(kFlushAt + 1024);
    }

    // One record and CR LF.
    void Record(int type, uint32_t address, int addressBytes, const uint8_t* data, unsigned n) {
        testing::AppendRecord(&buffer_, type, address, addressBytes, data, n, style_);
        buffer_.push_back('\r');
        buffer_.push_back('\n');
        if (buffer_.size() >= kFlushAt) Flush();
    }

    // Characters written so far, flushed or not.
    uint64_t Position() const { return flushed_ + buffer_.size(); }

    bool Flush() {
        const bool ok = std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size();
        flushed_ += buffer_.size();
        buffer_.clear();
        return ok;
    }

private:
    static constexpr size_t kFlushAt = 1 << 20;

    FILE* file_;
    testing::RecordStyle style_;
    std::string buffer_;
    uint64_t flushed_ = 0;
};

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--lowercase") {
            o->lowercase = true;
        } else if (a == "--bad-checksums") {
            o->badChecksums = true;
        } else if (a == "--data-bytes" && hasValue) {
            o->dataBytes = std::strtoull(argv[++i], nullptr, 0);
        } else if (a == "--per-record" && hasValue) {
            o->perRecord = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 0));
        } else if (a == "--type" && hasValue) {
            o->type = std::atoi(argv[++i]);
        } else if (a == "--seed" && hasValue) {
            o->seed = std::strtoull(argv[++i], nullptr, 0);
        } else if (a == "--calls" && hasValue) {
            o->calls = argv[++i];
        } else if (a[0] != '-' && o->out == nullptr) {
            o->out = argv[i];
        } else {
            return false;
        }
    }
    if (o->out == nullptr || o->type < 1 || o->type > 3) return false;
    const unsigned addressBytes = static_cast<unsigned>(o->type) + 1;
    if (o->perRecord == 0 || o->perRecord > 254 - addressBytes) return false;
    const uint64_t limit = uint64_t{1} << (8 * addressBytes);
    return o->dataBytes <= limit;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: %s OUT [--data-bytes N] [--per-record N] [--type 1|2|3] "
                     "[--seed N] [--lowercase] [--bad-checksums] [--calls FILE]\n",
                     argv[0]);
        return 2;
    }
    FILE* file = std::fopen(o.out, "wb");
    if (file == nullptr) {
        std::perror(o.out);
        return 1;
    }
    Writer w(file, o.lowercase, o.badChecksums);
    const int addressBytes = o.type + 1;
    const uint8_t header[] = {'H', 'D', 'R'};
    w.Record(0, 0, 2, header, sizeof header);

    // Runs of records with the same number of data bytes, for the calls file: where the
    // first data character is, the distance between records, and where the bytes go.
    struct Run {
        uint64_t textOffset, textStride, bufferOffset, bytesPerRecord, records;
    };
    std::vector<Run> runs;

    Random random{o.seed};
    std::vector<uint8_t> data(o.perRecord);
    uint64_t address = 0;
    while (address < o.dataBytes) {
        uint64_t left = o.dataBytes - address;
        const unsigned n = left < o.perRecord ? static_cast<unsigned>(left) : o.perRecord;
        for (unsigned i = 0; i < n; i += 8) {
            uint64_t r = random.Next();
            for (unsigned k = i; k < n && k < i + 8; ++k, r >>= 8) data[k] = static_cast<uint8_t>(r);
        }
        const uint64_t at = w.Position();
        const uint64_t dataOffset = at + 4 + 2 * static_cast<uint64_t>(addressBytes);
        const uint64_t stride = 4 + 2 * (static_cast<uint64_t>(addressBytes) + n + 1) + 2;
        if (!runs.empty() && runs.back().bytesPerRecord == n &&
            runs.back().textOffset + runs.back().records * stride == dataOffset)
            ++runs.back().records;
        else
            runs.push_back(Run{dataOffset, stride, address, n, 1});
        w.Record(o.type, static_cast<uint32_t>(address), addressBytes, data.data(), n);
        address += n;
    }
    w.Record(10 - o.type, 0, addressBytes, nullptr, 0);  // S7, S8 or S9
    if (!w.Flush() || std::fclose(file) != 0) {
        std::perror(o.out);
        return 1;
    }

    if (o.calls != nullptr) {
        FILE* calls = std::fopen(o.calls, "w");
        if (calls == nullptr) {
            std::perror(o.calls);
            return 1;
        }
        // One line per run: text offset, text stride, buffer offset, bytes per record, records.
        for (const Run& r : runs)
            std::fprintf(calls, "%llu %llu %llu %llu %llu\n",
                         static_cast<unsigned long long>(r.textOffset),
                         static_cast<unsigned long long>(r.textStride),
                         static_cast<unsigned long long>(r.bufferOffset),
                         static_cast<unsigned long long>(r.bytesPerRecord),
                         static_cast<unsigned long long>(r.records));
        if (std::fclose(calls) != 0) {
            std::perror(o.calls);
            return 1;
        }
    }
    return 0;
}
