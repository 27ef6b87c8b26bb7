// SPDX-License-Identifier: MIT
// The floor of a load, shared by tolvane-floor and the in-process comparison of
// tolvane-bench-load: what no implementation of the module can avoid. It reads the S-record
// file the way the module does, with the module's own platform code (open and lock, size,
// one buffer of size + 1, the whole file read into it, close; the module reads it in steps
// so as to search each for the header marker, this reads it in one; the text behind is given
// back as the walk goes, as the module's scan does), and makes exactly the
// WriteData calls that the load makes (one per data byte, count 1, same offsets, same order)
// through IBufferTarget.
// It does no parsing: the calls come from the side file that tolvane-bench-gen writes, and
// each call hands over the first character of the byte's field, so the host's store walks
// the text once. It sends no progress and no messages.
#ifndef TOLVANE_BENCH_FLOOR_LOAD_H
#define TOLVANE_BENCH_FLOOR_LOAD_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/input_file.h"
#include "tolvane/host.h"

namespace tolvane {
namespace bench {

// The size of the buffer that the benchmark hosts load into: tolvane-load's default.
constexpr uint64_t kBufferSize = uint64_t{8} << 30;

struct Run {
    unsigned long long textOffset, textStride, bufferOffset, bytesPerRecord, records;
};

// Reads the side file: one run a line (text offset, text stride, buffer offset, bytes per
// record, records).
inline bool ReadRuns(const char* path, std::vector<Run>* runs) {
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return false;
    Run r;
    while (std::fscanf(f, "%llu %llu %llu %llu %llu", &r.textOffset, &r.textStride,
                       &r.bufferOffset, &r.bytesPerRecord, &r.records) == 5)
        runs->push_back(r);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// Loads `path` into `target`: the number of writes made, or -1.
inline long long FloorLoad(const char* path, const std::vector<Run>& runs,
                           IBufferTarget* target) {
    platform::InputFile file;
    if (!file.Open(path)) return -1;
    const uint64_t size = file.Size();
    platform::FileBuffer buffer(size);
    char* const text = buffer.data();
    if (text == nullptr) return -1;
    const bool read = file.ReadAll(text, size);
    file.Close();
    if (!read) return -1;
    text[size] = '\0';

    const int32_t bufferNumber = 0;
    const uint64_t one = 1;
    long long writes = 0;
    uintptr_t releaseAt = buffer.NextRelease();
    for (const Run& r : runs) {
        if (r.textOffset + r.records * r.textStride > size) return -1;
        const char* record = text + r.textOffset;
        uint64_t offset = r.bufferOffset;
        for (unsigned long long k = 0; k < r.records; ++k, record += r.textStride) {
            // The text behind is given back as the module's scan gives it back: holding it
            // is no part of the floor.
            if (reinterpret_cast<uintptr_t>(record) >= releaseAt) {
                buffer.ReleaseBefore(record);
                releaseAt = buffer.NextRelease();
            }
            for (unsigned long long i = 0; i < r.bytesPerRecord; ++i, ++offset) {
                const uint8_t* byte = reinterpret_cast<const uint8_t*>(record + 2 * i);
                const uint64_t at = offset;
                if (target->WriteData(byte, &bufferNumber, &at, &one) == 0) return -1;
            }
            writes += static_cast<long long>(r.bytesPerRecord);
        }
    }
    return writes;
}

}  // namespace bench
}  // namespace tolvane

#endif
