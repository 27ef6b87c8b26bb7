// SPDX-License-Identifier: MIT
// Several S-record files loaded one after another into one host buffer with one request, as
// a boot loader and an application are merged into one flash image: the verdict, data sum
// and ranges of each file, and the bytes that two files both wrote.
#ifndef TOLVANE_HOST_MERGE_H
#define TOLVANE_HOST_MERGE_H

#include <cstddef>  // file indexes
#include <cstdint>  // offsets, sums
#include <memory>   // facts
#include <utility>  // the files handed over
#include <string>   // paths, texts
#include <vector>   // files, ranges

#include "buffers/host_buffer.h"
#include "buffers/sparse_buffer.h"
#include "loading/load_watcher.h"
#include "records/file_facts.h"
#include "records/record_marks.h"
#include "tolvane/host/results.h"
#include "tolvane/tolvane.h"

namespace tolvane::host {

// What lies between the module and the buffer for every file after the first: it passes each
// write on and notes the offsets written, as runs (a write where the last one ended extends
// it), so that a file's own ranges are known apart from what earlier files wrote.
class WriteRecorder : public tolvane::IBufferTarget {
public:
    // `before`, when given: the offsets earlier files wrote (merged, ascending), whose bytes
    // `buffer` holds; a write there is compared with the byte it replaces.
    // `host`, when `inner` is that buffer itself: its one-byte store is then inlined into
    // this one's, with no second call a byte.
    WriteRecorder(tolvane::IBufferTarget* inner, int32_t bufferNumber,
                  const std::vector<Range>* before = nullptr, const SparseBuffer* buffer = nullptr,
                  HostBuffer* host = nullptr)
        : inner_(inner),
          host_(host != nullptr && host->Number() == bufferNumber ? host : nullptr),
          number_(bufferNumber),
          before_(before),
          buffer_(buffer) {}

    int32_t Unused0() override { return 0; }
    // Called once per data byte. The common case of a merge, one byte just after the last
    // one where no earlier file wrote, is four compares and, into the host's buffer itself,
    // its store; everything else goes on out of line.
    int32_t WriteData(const uint8_t* data, const int32_t* bufferNumber, const uint64_t* offset,
                      const uint64_t* byteCount) override {
        const uint64_t at = *offset;
        if (*byteCount == 1 && at == runEnd_ && at < fastEnd_ && *bufferNumber == number_) {
            // The new end from the offset at hand: the byte's store may alias any member.
            if (host_ != nullptr && host_->StoreByteAtRunEnd(at, *data)) {
                runEnd_ = at + 1;
                return 1;
            }
            return WriteOnRun(data, bufferNumber, offset, byteCount);
        }
        return WriteOther(data, bufferNumber, offset, byteCount);
    }
    int32_t ListBuffers(tolvane::BufferList* list) override { return inner_->ListBuffers(list); }

    // The offsets written, merged, in ascending order.
    std::vector<Range> Ranges();
    // The offsets of `before` where another byte than the one there was written, merged,
    // ascending.
    std::vector<Range> Differences();
    // Whether a run could not be noted for want of memory (a write was then refused).
    bool OutOfMemory() const { return outOfMemory_; }

private:
    // Both out of line, in tail position, so that the common case saves no registers.
    [[gnu::noinline]] int32_t WriteOther(const uint8_t* data, const int32_t* bufferNumber,
                                         const uint64_t* offset, const uint64_t* byteCount);
    // A byte on the fast path that the buffer does not take at once: passed on, and the run
    // goes on if it was written.
    [[gnu::noinline]] int32_t WriteOnRun(const uint8_t* data, const int32_t* bufferNumber,
                                         const uint64_t* offset, const uint64_t* byteCount) {
        const int32_t written = inner_->WriteData(data, bufferNumber, offset, byteCount);
        runEnd_ += written != 0 ? 1 : 0;
        return written;
    }
    // The last run's end as the fast path knows it, into runs_; and back, with how far the
    // fast path may go on from there.
    void KeepRunEnd() {
        if (runEnd_ != kNoRun) runs_.back().end = runEnd_;
    }
    void SetFastPath();
    // False when memory runs out: no exception may reach the module.
    bool NewRun(uint64_t offset, uint64_t count);
    bool NoteDifferences(const uint8_t* data, uint64_t offset, uint64_t count);
    bool Earlier(uint64_t offset);
    // Whether [offset, offset + count) lies inside the stretch that Earlier found last, when
    // that was one where no earlier file wrote.
    bool InKnownGap(uint64_t offset, uint64_t count) const {
        return !knownEarlier_ && offset - knownStart_ < knownEnd_ - knownStart_ && count <= knownEnd_ - offset;
    }
    void Compact();

    tolvane::IBufferTarget* inner_;
    HostBuffer* host_;
    int32_t number_;
    const std::vector<Range>* before_;
    const SparseBuffer* buffer_;
    // The stretch around the offset Earlier looked at last, [knownStart_, knownEnd_): a range
    // of before_ (knownEarlier_) or the gap between two (empty at first). Writes mostly come in
    // address order, and a stretch answers for many of them.
    uint64_t knownStart_ = 0;
    uint64_t knownEnd_ = 0;
    bool knownEarlier_ = false;
    std::vector<Range> differ_;  // in write order
    std::vector<Range> runs_;
    // The end of runs_.back() while WriteData extends it (kNoRun when there is none), and
    // the offset below which a byte there lies where no earlier file wrote (0: none does).
    static constexpr uint64_t kNoRun = UINT64_MAX;
    uint64_t runEnd_ = kNoRun;
    uint64_t fastEnd_ = 0;
    bool outOfMemory_ = false;
    std::size_t compactAt_ = 4096;  // runs kept before they are sorted and merged
};

class MergeLoad {
public:
    // `parser` and `buffer` outlive the object; every file is loaded with `request`, the
    // pre-fill (if it asks for one) only before the first. `maxErrors`: the bad records shown
    // of each file (0: all), as LoadWatcher takes it.
    MergeLoad(tolvane::IFileParser* parser, HostBuffer* buffer, const tolvane::LoadRequest& request,
              uint64_t maxErrors = LoadWatcher::kDefaultMaxErrors)
        : parser_(parser), buffer_(buffer), request_(request), maxErrors_(maxErrors) {}

    // Loads the next file. Progress and status messages go to `display`, its errors to
    // `listener` (either may be null); `readFacts` also reads the file's facts. The module
    // writes into `target` when given (something that passes the writes on to the buffer),
    // else into the buffer. `checked` and `tail`, when given, are what the input check saw
    // of the file: it is then read again only if a report needs more than its tail.
    const FileLoad& Load(const std::string& path, tolvane::IProgressSink* display,
                         LoadListener* listener, bool readFacts,
                         tolvane::IBufferTarget* target = nullptr,
                         const FileIdentity* checked = nullptr, const FileTail* tail = nullptr);

    // Room for the accounts of `count` files in all, made once: a merge of thousands of files
    // grows no list of them step by step.
    void ExpectFiles(std::size_t count) {
        files_.reserve(count);
        differ_.reserve(count);
    }

    // Shows the file loaded last by another name than its path (standard input, say).
    const FileLoad& ShowAs(const std::string& name) {
        files_.back().path = name;
        return files_.back();
    }

    // Adds a note of the host's about file `index` (why the module refused it without a
    // word, say) to its log, after the watcher's: an error, or a warning.
    void AddNote(std::size_t index, LoadNote note);
    // Notes why the module refused file `index` without a word: an error note too.
    void SetSilentRefusal(std::size_t index, const std::string& reason) {
        AddNote(index, {0, reason, false});
        files_[index].silentRefusal = reason;
    }

    const std::vector<FileLoad>& Files() const { return files_; }
    FileLoad& File(std::size_t index) { return files_[index]; }
    // The files' accounts, once the last file has loaded.
    std::vector<FileLoad> TakeFiles() { return std::move(files_); }
    // For each file, the offsets earlier files wrote where it wrote other bytes.
    const std::vector<std::vector<Range>>& Differences() const { return differ_; }

private:
    tolvane::IFileParser* parser_;
    HostBuffer* buffer_;
    tolvane::LoadRequest request_;
    uint64_t maxErrors_;
    // Merges a file's ranges into written_.
    void AddWritten(const std::vector<Range>& ranges);

    std::vector<FileLoad> files_;
    std::vector<std::vector<Range>> differ_;
    // The offsets that the files loaded so far wrote, merged, ascending: what a later file's
    // writes are compared with. Kept as the files load, so that no file lists the whole
    // buffer again.
    std::vector<Range> written_;
};

// The offsets that two merged, ascending range lists share.
std::vector<Range> Intersection(const std::vector<Range>& a, const std::vector<Range>& b);

// Every pair of files that wrote the same offsets, ordered by the later file, then the
// earlier one; `differences` (MergeLoad's, when given) count the offsets of each where the
// later file wrote another byte. One sweep over all the files' ranges: its time grows with
// the ranges and the pieces that files share, not with the pairs of files.
std::vector<Overlap> FindOverlaps(const std::vector<FileLoad>& files,
                                  const std::vector<std::vector<Range>>* differences = nullptr);

}  // namespace tolvane::host

#endif
