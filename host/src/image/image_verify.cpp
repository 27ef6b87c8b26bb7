// SPDX-License-Identifier: MIT
#include "image/image_verify.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tolvane::host {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenDump(const std::string& path, std::string* error) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) *error = path + ": " + std::strerror(errno);
    return file;
}

// Adds one differing byte at `offset` to the runs.
void Differ(uint64_t offset, uint8_t file, uint8_t device, bool missing, std::size_t keep,
            VerifyOutcome* outcome, VerifyDifference* current, bool* open) {
    ++outcome->bytes;
    if (*open && current->end == offset && current->missing == missing) {
        current->end = offset + 1;
        return;
    }
    if (*open && outcome->shown.size() < keep) outcome->shown.push_back(*current);
    *current = {offset, offset + 1, file, device, missing};
    *open = true;
    ++outcome->ranges;
}

}  // namespace

bool CanReadDump(const std::string& path, std::string* error) {
    return OpenDump(path, error) != nullptr;
}

bool VerifyDump(const SparseBuffer& buffer, const std::vector<Range>& compare,
                const std::string& path, uint64_t dumpBase, std::size_t keep,
                VerifyOutcome* outcome, std::string* error) {
    File dump = OpenDump(path, error);
    if (!dump) return false;
    constexpr uint64_t kPage = SparseBuffer::kPageSize;
    std::unique_ptr<uint8_t[]> expected(new uint8_t[kPage]), device(new uint8_t[kPage]);
    VerifyDifference current;
    bool open = false;
    bool dumpEnded = false;
    uint64_t dumpAt = 0;  // the dump's read position
    for (const Range& range : compare) {
        for (uint64_t at = range.start; at < range.end;) {
            const uint64_t count = std::min(range.end, (at | (kPage - 1)) + 1) - at;
            buffer.Read(at, expected.get(), count);
            // The part of [at, at + count) that the dump may hold: from dumpBase on.
            uint64_t got = 0;
            const uint64_t skip = at < dumpBase ? std::min(count, dumpBase - at) : 0;
            if (skip < count && !dumpEnded) {
                const uint64_t position = at + skip - dumpBase;
                if (position != dumpAt) {
                    if (fseeko(dump.get(), static_cast<off_t>(position), SEEK_SET) != 0) {
                        *error = path + ": " + std::strerror(errno);
                        return false;
                    }
                    dumpAt = position;
                }
                got = std::fread(device.get(), 1, static_cast<std::size_t>(count - skip), dump.get());
                dumpAt += got;
                if (got < count - skip) {
                    if (std::ferror(dump.get())) {
                        *error = path + ": cannot be read";
                        return false;
                    }
                    dumpEnded = true;
                }
            }
            outcome->compared += count;
            for (uint64_t i = 0; i < count; ++i) {
                const bool covered = i >= skip && i - skip < got;
                const uint8_t value = covered ? device[i - skip] : 0;
                if (covered && value == expected[i]) continue;
                Differ(at + i, expected[i], value, !covered, keep, outcome, &current, &open);
            }
            at += count;
        }
    }
    if (open && outcome->shown.size() < keep) outcome->shown.push_back(current);
    return true;
}

}  // namespace tolvane::host
