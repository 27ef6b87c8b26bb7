// SPDX-License-Identifier: MIT
#include "image/image_verify.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tolvane::host {

namespace {

// Compares a buffer's bytes with a dump, read from a file or from memory, and gathers the
// differing bytes into runs. Both entry points wrap their dump as a source and hand it to one
// loop, which walks the ranges page by page and reports each mismatch. The totals cover every
// mismatch, while the list of runs stops at the caller's limit. Counts are added to what the
// outcome already holds.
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
    // A run grows only by the next offset and the same kind of mismatch: differences at 10, 11 and
    // 13 give [10, 12) and [13, 14). It keeps the values of its first byte.
    if (*open && current->end == offset && current->missing == missing) {
        current->end = offset + 1;
        return;
    }
    // A run is stored only when the next one begins, so Compare must store the last one itself.
    if (*open && outcome->shown.size() < keep) outcome->shown.push_back(*current);
    *current = {offset, offset + 1, file, device, missing};
    *open = true;
    ++outcome->ranges;
}

}  // namespace

// Tests opening only, and closes the file at once; a read error shows up later, in FileDump::Read.
bool CanReadDump(const std::string& path, std::string* error) {
    return OpenDump(path, error) != nullptr;
}

namespace {

// Where the dump's bytes come from: Read gives up to `count` bytes from `position` on, fewer
// where the dump ends; false, with the reason, when they cannot be read.
class DumpSource {
public:
    virtual bool Read(uint64_t position, uint8_t* out, uint64_t count, uint64_t* got,
                      std::string* error) = 0;

protected:
    // Not virtual but protected, so no source can be deleted through this base.
    ~DumpSource() = default;
};

// Borrows the open file and the path string, so both must outlive it.
class FileDump final : public DumpSource {
public:
    FileDump(std::FILE* file, const std::string& path) : file_(file), path_(path) {}
    bool Read(uint64_t position, uint8_t* out, uint64_t count, uint64_t* got,
              std::string* error) override {
        // Reads that follow on from each other need no seek.
        if (position != at_) {
            if (fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0) {
                *error = path_ + ": " + std::strerror(errno);
                return false;
            }
            at_ = position;
        }
        *got = std::fread(out, 1, static_cast<std::size_t>(count), file_);
        at_ += *got;
        // A short read without an error is the end of the dump, which is a success with fewer
        // bytes.
        if (*got < count && std::ferror(file_)) {
            *error = path_ + ": cannot be read";
            return false;
        }
        return true;
    }

private:
    std::FILE* file_;
    const std::string& path_;
    uint64_t at_ = 0;  // the read position
};

class MemoryDump final : public DumpSource {
public:
    MemoryDump(const uint8_t* bytes, uint64_t size) : bytes_(bytes), size_(size) {}
    bool Read(uint64_t position, uint8_t* out, uint64_t count, uint64_t* got, std::string*) override {
        *got = position < size_ ? std::min(count, size_ - position) : 0;
        // With nothing to copy, the pointer is left alone, as it may be null for an empty dump.
        if (*got != 0) std::memcpy(out, bytes_ + position, static_cast<std::size_t>(*got));
        return true;
    }

private:
    const uint8_t* bytes_;
    uint64_t size_;
};

bool Compare(const SparseBuffer& buffer, const std::vector<Range>& compare, DumpSource* dump,
             uint64_t dumpBase, std::size_t keep, VerifyOutcome* outcome, std::string* error) {
    constexpr uint64_t kPage = SparseBuffer::kPageSize;
    std::unique_ptr<uint8_t[]> expected(new uint8_t[kPage]), device(new uint8_t[kPage]);
    VerifyDifference current;
    bool open = false;
    bool dumpEnded = false;
    for (const Range& range : compare) {
        for (uint64_t at = range.start; at < range.end;) {
            // Stops at the page's end so that a chunk fits the buffers: with pages of 0x1000,
            // 0x1234 runs to 0x2000, 0xDCC bytes.
            const uint64_t count = std::min(range.end, (at | (kPage - 1)) + 1) - at;
            buffer.Read(at, expected.get(), count);
            // The part of [at, at + count) that the dump may hold: from dumpBase on.
            uint64_t got = 0;
            // Bytes below dumpBase are not in the dump. For a chunk at 0x1000 and a base of
            // 0x1100, 0x100 are skipped and reading starts at dump position 0.
            const uint64_t skip = at < dumpBase ? std::min(count, dumpBase - at) : 0;
            if (skip < count && !dumpEnded) {
                if (!dump->Read(at + skip - dumpBase, device.get(), count - skip, &got, error))
                    return false;
                // Later offsets count as missing without another read, which relies on ascending
                // ranges.
                if (got < count - skip) dumpEnded = true;
            }
            outcome->compared += count;
            for (uint64_t i = 0; i < count; ++i) {
                // A byte the dump does not hold is a difference even where zero is expected.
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

}  // namespace

bool VerifyDump(const SparseBuffer& buffer, const std::vector<Range>& compare,
                const std::string& path, uint64_t dumpBase, std::size_t keep,
                VerifyOutcome* outcome, std::string* error) {
    File file = OpenDump(path, error);
    if (!file) return false;
    FileDump dump(file.get(), path);
    return Compare(buffer, compare, &dump, dumpBase, keep, outcome, error);
}

void VerifyDumpBytes(const SparseBuffer& buffer, const std::vector<Range>& compare,
                     const uint8_t* bytes, uint64_t size, uint64_t dumpBase, std::size_t keep,
                     VerifyOutcome* outcome) {
    MemoryDump dump(bytes, size);
    std::string error;
    // The result can be dropped, since a memory source never fails a read.
    Compare(buffer, compare, &dump, dumpBase, keep, outcome, &error);
}

}  // namespace tolvane::host
