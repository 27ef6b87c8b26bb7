// SPDX-License-Identifier: MIT
#include "loading/merge.h"

#include <algorithm>
#include <new>

#include "base/printable_text.h"
#include "buffers/ranges.h"

namespace tolvane::host {

bool WriteRecorder::NewRun(uint64_t offset, uint64_t count) {
    // Writes in any order (records out of address order) make many runs; sorting and merging
    // them now and then keeps their number near that of the ranges written.
    if (runs_.size() >= compactAt_) {
        Compact();
        compactAt_ = std::max(compactAt_, 2 * runs_.size());
    }
    try {
        runs_.push_back({offset, offset + count});
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
        return false;
    }
    return true;
}

int32_t WriteRecorder::WriteOther(const uint8_t* data, const int32_t* bufferNumber,
                                  const uint64_t* offset, const uint64_t* byteCount) {
    KeepRunEnd();
    int32_t written = 0;
    if (before_ == nullptr || *bufferNumber != number_ || InKnownGap(*offset, *byteCount) ||
        NoteDifferences(data, *offset, *byteCount)) {
        written = inner_->WriteData(data, bufferNumber, offset, byteCount);
        if (written != 0 && *bufferNumber == number_) {
            if (!runs_.empty() && runs_.back().end == *offset)
                runs_.back().end += *byteCount;
            else if (!NewRun(*offset, *byteCount))
                written = 0;  // refused: the load stops, and the job ends for want of memory
        }
    }
    SetFastPath();
    return written;
}

void WriteRecorder::SetFastPath() {
    runEnd_ = runs_.empty() ? kNoRun : runs_.back().end;
    fastEnd_ = 0;
    if (runEnd_ == kNoRun) return;
    if (before_ == nullptr)
        fastEnd_ = kNoRun;
    else if (!knownEarlier_ && runEnd_ - knownStart_ < knownEnd_ - knownStart_)
        fastEnd_ = knownEnd_;
}

void WriteRecorder::Compact() { SortAndMergeRanges(&runs_); }

bool WriteRecorder::Earlier(uint64_t offset) {
    if (offset - knownStart_ < knownEnd_ - knownStart_) return knownEarlier_;
    const std::vector<Range>& ranges = *before_;
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), offset,
                                        [](uint64_t at, const Range& range) { return at < range.start; });
    const std::size_t next = static_cast<std::size_t>(after - ranges.begin());
    if (next > 0 && offset < ranges[next - 1].end) {
        knownStart_ = ranges[next - 1].start;
        knownEnd_ = ranges[next - 1].end;
        knownEarlier_ = true;
    } else {
        knownStart_ = next > 0 ? ranges[next - 1].end : 0;
        knownEnd_ = next < ranges.size() ? ranges[next].start : UINT64_MAX;
        knownEarlier_ = false;
    }
    return knownEarlier_;
}

bool WriteRecorder::NoteDifferences(const uint8_t* data, uint64_t offset, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = offset + i;
        if (at < offset || at >= buffer_->Size() || !Earlier(at)) continue;
        uint8_t there = 0;
        buffer_->Read(at, &there, 1);
        if (there == data[i]) continue;
        if (!differ_.empty() && differ_.back().end == at) {
            ++differ_.back().end;
            continue;
        }
        try {
            differ_.push_back({at, at + 1});
        } catch (const std::bad_alloc&) {
            outOfMemory_ = true;
            return false;
        }
    }
    return true;
}

std::vector<Range> WriteRecorder::Differences() {
    SortAndMergeRanges(&differ_);
    return differ_;
}

std::vector<Range> WriteRecorder::Ranges() {
    KeepRunEnd();
    Compact();
    SetFastPath();
    return runs_;
}

const FileLoad& MergeLoad::Load(const std::string& path, tolvane::IProgressSink* display,
                                LoadListener* listener, bool readFacts,
                                tolvane::IBufferTarget* target, const FileIdentity* checked,
                                const FileTail* tail) {
    FileLoad file;
    file.path = path;
    tolvane::LoadRequest request = request_;
    const bool first = files_.empty();
    if (!first) request.fillBeforeLoad = 0;
    tolvane::IBufferTarget* const into = target != nullptr ? target : buffer_;
    // The first file's ranges are what the buffer holds after it; later ones need noting,
    // and what they write over earlier files' bytes comparing.
    WriteRecorder recorder(into, request.bufferNumber, first ? nullptr : &written_,
                           &buffer_->Buffer(), into == buffer_ ? buffer_ : nullptr);
    LoadWatcher watcher(display, listener, maxErrors_);
    if (checked != nullptr && tail != nullptr)
        watcher.Begin(path, *checked, *tail);
    else
        watcher.Begin(path);
    const uint64_t refusedBefore = buffer_->RefusedWrites();
    file.loaded =
        parser_->LoadFile(path.c_str(), first ? into : &recorder, &request, &watcher) != 0;
    try {
        watcher.Finish(readFacts);
    } catch (const std::bad_alloc&) {
        // Noted by the watcher, with what it was doing; the file's load ends with that.
    }
    parser_->GetDataSum(&file.dataSum, 0);
    file.refusedWrites = buffer_->RefusedWrites() - refusedBefore;
    file.ranges = first ? buffer_->Buffer().WrittenRanges() : recorder.Ranges();
    file.log = watcher.Log();
    file.rangesOutOfMemory = recorder.OutOfMemory();
    file.outOfMemory = watcher.OutOfMemory() || file.rangesOutOfMemory;
    // A range that cannot be noted refuses its write and so stops the load: that comes first.
    file.outOfMemoryCause =
        file.rangesOutOfMemory ? "noting the ranges the file writes" : watcher.OutOfMemoryCause();
    if (readFacts && watcher.Facts() != nullptr) file.facts = std::make_shared<FileFacts>(*watcher.Facts());
    // Kept with the facts too: the job reads records again by them (an S6 count's check).
    // A small file's marks, a few bytes, would otherwise each keep a block of kilobytes.
    RecordMarks marks = watcher.TakeMarks();
    marks.ShrinkToFit();
    file.marks = std::make_shared<RecordMarks>(std::move(marks));
    differ_.push_back(first ? std::vector<Range>{} : recorder.Differences());
    AddWritten(file.ranges);
    files_.push_back(std::move(file));
    return files_.back();
}

void MergeLoad::AddWritten(const std::vector<Range>& ranges) {
    if (ranges.empty()) return;
    const auto byStart = [](const Range& a, const Range& b) { return a.start < b.start; };
    const std::size_t middle = written_.size();
    written_.insert(written_.end(), ranges.begin(), ranges.end());
    if (middle == 0) return;
    if (written_[middle - 1].start <= written_[middle].start) {
        // Files at ascending addresses, the common case: only the ranges from the last one
        // before them on can touch.
        std::vector<Range> tail(written_.begin() + static_cast<std::ptrdiff_t>(middle - 1), written_.end());
        MergeSortedRanges(&tail);
        written_.resize(middle - 1);
        written_.insert(written_.end(), tail.begin(), tail.end());
        return;
    }
    std::inplace_merge(written_.begin(), written_.begin() + static_cast<std::ptrdiff_t>(middle), written_.end(), byStart);
    MergeSortedRanges(&written_);
}

void MergeLoad::AddNote(std::size_t index, LoadNote note) {
    // Not counted among the module's error messages: it is shown whatever their cap.
    files_[index].log.notes.push_back(std::move(note));
}

std::vector<Range> Intersection(const std::vector<Range>& a, const std::vector<Range>& b) {
    std::vector<Range> shared;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const uint64_t start = std::max(a[i].start, b[j].start);
        const uint64_t end = std::min(a[i].end, b[j].end);
        if (start < end) shared.push_back({start, end});
        if (a[i].end < b[j].end)
            ++i;
        else
            ++j;
    }
    return shared;
}

namespace {

// A range of one file's, for the sweep.
struct Piece {
    uint64_t start;
    uint64_t end;
    std::size_t file;
};

// The offsets that one range of each of two files share.
struct SharedPiece {
    std::size_t earlier;
    std::size_t later;
    uint64_t start;
    uint64_t end;
};

// The bytes of merged, ascending `ranges` below each offset, for counting those inside any
// stretch in logarithmic time.
class CoveredBytes {
public:
    void Reset(const std::vector<Range>* ranges) {
        ranges_ = ranges;
        below_.clear();
        uint64_t sum = 0;
        for (const Range& range : *ranges) {
            below_.push_back(sum);
            sum += range.end - range.start;
        }
    }
    // The bytes of the ranges inside [start, end).
    uint64_t Inside(uint64_t start, uint64_t end) const { return Below(end) - Below(start); }

private:
    uint64_t Below(uint64_t offset) const {
        const std::vector<Range>& ranges = *ranges_;
        // The first range that starts at or past `offset`; the one before may hold it.
        const auto after = std::lower_bound(ranges.begin(), ranges.end(), offset,
                                            [](const Range& range, uint64_t at) { return range.start < at; });
        if (after == ranges.begin()) return 0;
        const std::size_t before = static_cast<std::size_t>(after - ranges.begin()) - 1;
        return below_[before] + std::min(offset, ranges[before].end) - ranges[before].start;
    }

    const std::vector<Range>* ranges_ = nullptr;
    std::vector<uint64_t> below_;
};

}  // namespace

std::vector<Overlap> FindOverlaps(const std::vector<FileLoad>& files,
                                  const std::vector<std::vector<Range>>* differences) {
    // A sweep over every file's ranges in order of start: the ranges still open at a start
    // (at most one of each file, as a file's own ranges are apart) are exactly those that
    // share bytes with the range that starts there. Time grows with the ranges and with the
    // pieces shared, not with the pairs of files.
    std::vector<Piece> pieces;
    std::size_t count = 0;
    for (const FileLoad& file : files) count += file.ranges.size();
    pieces.reserve(count);
    for (std::size_t i = 0; i < files.size(); ++i)
        for (const Range& range : files[i].ranges)
            if (range.start < range.end) pieces.push_back({range.start, range.end, i});
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return a.start != b.start ? a.start < b.start : a.file < b.file;
    });
    const auto endsLater = [](const Piece& a, const Piece& b) { return a.end > b.end; };
    std::vector<Piece> open;  // a heap, the one that ends first on top
    std::vector<SharedPiece> shared;
    for (const Piece& piece : pieces) {
        while (!open.empty() && open.front().end <= piece.start) {
            std::pop_heap(open.begin(), open.end(), endsLater);
            open.pop_back();
        }
        for (const Piece& other : open) {
            if (other.file == piece.file) continue;
            shared.push_back({std::min(other.file, piece.file), std::max(other.file, piece.file),
                              piece.start, std::min(other.end, piece.end)});
        }
        open.push_back(piece);
        std::push_heap(open.begin(), open.end(), endsLater);
    }
    std::vector<Piece>().swap(pieces);
    std::vector<Piece>().swap(open);

    // Ordered by the later file, then the earlier one; each pair's pieces by offset.
    std::sort(shared.begin(), shared.end(), [](const SharedPiece& a, const SharedPiece& b) {
        if (a.later != b.later) return a.later < b.later;
        if (a.earlier != b.earlier) return a.earlier < b.earlier;
        return a.start < b.start;
    });
    std::vector<Overlap> overlaps;
    CoveredBytes differ;
    for (std::size_t i = 0; i < shared.size();) {
        const std::size_t later = shared[i].later;
        // Without the comparison every shared byte counts as different, as it may be.
        const bool compared = differences != nullptr && later < differences->size();
        if (compared) differ.Reset(&(*differences)[later]);
        for (; i < shared.size() && shared[i].later == later;) {
            Overlap overlap{shared[i].earlier, later, shared[i].start, 0, 0};
            for (; i < shared.size() && shared[i].later == later && shared[i].earlier == overlap.earlier; ++i) {
                const SharedPiece& piece = shared[i];
                overlap.bytes += piece.end - piece.start;
                overlap.differentBytes += compared ? differ.Inside(piece.start, piece.end) : piece.end - piece.start;
            }
            overlaps.push_back(overlap);
        }
    }
    return overlaps;
}

std::string OverlapText(const Overlap& overlap, const std::vector<FileLoad>& files,
                        uint64_t shift) {
    if (overlap.Equal())
        return PrintableText(files[overlap.earlier].path) + " and " +
               PrintableText(files[overlap.later].path) + " both write the same " +
               Plural(overlap.bytes, "byte", "bytes") + " from address " +
               Hex(overlap.first + shift);
    return PrintableText(files[overlap.earlier].path) + " and " +
           PrintableText(files[overlap.later].path) + " both write address " +
           Hex(overlap.first + shift) + " (" + Plural(overlap.bytes, "byte", "bytes") + " in all)";
}

}  // namespace tolvane::host
