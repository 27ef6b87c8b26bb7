// SPDX-License-Identifier: MIT
#include "records/file_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/cancellation.h"
#include "base/input_check.h"

namespace tolvane::host {

namespace {

// The line ends in [p, p + n), as grep -n counts them, and lone CRs too: every LF ends a line,
// and the CRs right before an LF belong to its line end (CR LF, CR CR LF); every CR of a run
// that no LF follows ends a line of its own. *pending holds the CRs at the end of what was
// counted before, whose line ends are still undecided; it is updated for what follows.
// Sixteen bytes at a time with SSE2, deciding each CR from the two bytes after it (the count
// of each byte lane added up over at most 255 blocks before they are summed); byte by byte
// elsewhere, for the rest, and for a block that holds a run of three CRs or more.
uint64_t CountLineEnds(const char* p, std::size_t n, uint64_t* pending) {
    uint64_t ends = 0;
    uint64_t run = *pending;  // CRs seen since the last byte that is no CR
    std::size_t i = 0;
    auto byByte = [p, &i, &ends, &run](std::size_t to) {
        for (; i < to; ++i) {
            const char c = p[i];
            if (c == '\r') {
                ++run;
            } else {
                ends += c == '\n' ? 1 : run;
                run = 0;
            }
        }
    };
#if defined(__SSE2__)
    const __m128i lfs = _mm_set1_epi8('\n'), crs = _mm_set1_epi8('\r'), zero = _mm_setzero_si128();
    auto sum = [zero](__m128i lanes) {
        const __m128i halves = _mm_sad_epu8(lanes, zero);
        return static_cast<uint64_t>(_mm_cvtsi128_si32(halves)) +
               static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(halves, 8)));
    };
    while (i + 18 <= n) {
        // A run of CRs left undecided is decided byte by byte first.
        if (run != 0) {
            byByte(i + 1);
            continue;
        }
        __m128i lfLanes = zero, crLanes = zero, keptLanes = zero;
        bool longRun = false;
        for (int blocks = 0; blocks < 255 && i + 18 <= n; ++blocks, i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
            const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 2));
            const __m128i cr = _mm_cmpeq_epi8(bytes, crs);
            const __m128i crThenCr = _mm_and_si128(cr, _mm_cmpeq_epi8(next, crs));
            if (_mm_movemask_epi8(_mm_and_si128(crThenCr, _mm_cmpeq_epi8(after, crs))) != 0) {
                longRun = true;
                break;
            }
            // A CR followed by LF, or by CR and LF, is part of that LF's line end.
            const __m128i kept =
                _mm_or_si128(_mm_and_si128(cr, _mm_cmpeq_epi8(next, lfs)),
                             _mm_and_si128(crThenCr, _mm_cmpeq_epi8(after, lfs)));
            // A match is -1 in its lane: subtracting it counts one.
            lfLanes = _mm_sub_epi8(lfLanes, _mm_cmpeq_epi8(bytes, lfs));
            crLanes = _mm_sub_epi8(crLanes, cr);
            keptLanes = _mm_sub_epi8(keptLanes, kept);
        }
        ends += sum(lfLanes) + sum(crLanes) - sum(keptLanes);
        if (longRun) byByte(i + 16);
    }
#endif
    byByte(n);
    *pending = run;
    return ends;
}

}  // namespace

FileText::~FileText() {
    if (fd_ < 0) return;
    CancellationDeferred deferred;
    close(fd_);
}

bool FileText::Open(const std::string& path, std::string* error) {
    return OpenAs(path, nullptr, error);
}

bool FileText::OpenAs(const std::string& path, const FileIdentity* expected, std::string* error) {
    const int fd = OpenAsTheModule(path);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // Reading anything but a regular file again would take data meant for the load.
        *error = path + ": not a regular file";
        close(fd);
        return false;
    }
    // Lines of another file than the one loaded would be wrong lines: none is better.
    if (expected != nullptr && !IsUnchanged(IdentityOf(info), *expected)) {
        *error = path + ": changed since it was checked";
        close(fd);
        return false;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    deferred_ = false;
    tail_.length = 0;
    size_ = static_cast<uint64_t>(info.st_size);
    windowLength_ = 0;
    counted_ = lineEnds_ = pendingCrs_ = 0;
    return true;
}

void FileText::Defer(const std::string& path, const FileIdentity& checked, const FileTail& tail) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    deferred_ = true;
    path_ = path;
    checked_ = checked;
    tail_ = tail;
    tailChecked_ = false;
    // A tail that does not end where the file did says nothing of it.
    if (tail_.length > FileTail::kCapacity || tail_.offset + tail_.length != checked.size)
        tail_.length = 0;
    size_ = checked.size;
    windowLength_ = 0;
    counted_ = lineEnds_ = pendingCrs_ = 0;
}

bool FileText::HasSizeNow(uint32_t size) {
    if (static_cast<uint32_t>(size_) == size) return true;
    if (!deferred_) return false;
    FileIdentity now;
    if (!IdentityNow(path_, &now) || static_cast<uint32_t>(now.size) != size) return false;
    checked_ = now;
    size_ = now.size;
    tail_.length = 0;
    tailChecked_ = true;
    return true;
}

bool FileText::TailStillHolds() {
    if (tailChecked_) return tail_.length != 0;
    tailChecked_ = true;
    // A file written over since the check (in place, its size kept, say) has other last
    // bytes than those read then: one look at it, and a file that is another drops them.
    FileIdentity now;
    if (!IdentityNow(path_, &now) || !IsUnchanged(now, checked_)) tail_.length = 0;
    return tail_.length != 0;
}

bool FileText::OpenDeferred() {
    if (!deferred_) return fd_ >= 0;
    deferred_ = false;
    std::string error;
    if (OpenAs(path_, &checked_, &error)) return true;
    tail_.length = 0;
    return false;
}

bool FileText::Fill(uint64_t offset) {
    windowLength_ = 0;
    if (offset >= size_ || !OpenDeferred()) return false;
    windowStart_ = offset;
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kWindow, size_ - offset));
    // No bigger than the file needs: every byte of it is zeroed, a page fault a page.
    if (window_.size() < want) window_.resize(want);
    while (windowLength_ < want) {
        const ssize_t got = pread(fd_, window_.data() + windowLength_, want - windowLength_,
                                  static_cast<off_t>(offset + windowLength_));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // a read error, or the file has become shorter
        windowLength_ += static_cast<std::size_t>(got);
    }
    return windowLength_ > 0;
}

std::string_view FileText::Bytes(uint64_t offset, std::size_t count) {
    if (offset >= size_) return {};
    count = static_cast<std::size_t>(std::min<uint64_t>({count, kWindow, size_ - offset}));
    // The tail ends where the file does: what lies in it is all there is from there on.
    if (tail_.length != 0 && offset >= tail_.offset && TailStillHolds())
        return {tail_.bytes + (offset - tail_.offset), count};
    const bool inside = offset >= windowStart_ &&
                        offset + count <= windowStart_ + windowLength_;
    if (!inside && !Fill(offset)) return {};
    const std::size_t at = static_cast<std::size_t>(offset - windowStart_);
    return {window_.data() + at, std::min(count, windowLength_ - at)};
}

uint64_t FileText::Line(uint64_t offset) {
    if (!HasFile() || offset > size_) return 0;
    if (offset < counted_) counted_ = lineEnds_ = pendingCrs_ = 0;
    while (counted_ < offset) {
        if (counted_ < windowStart_ || counted_ >= windowStart_ + windowLength_) {
            if (!Fill(counted_)) return 0;
        }
        const char* const p = window_.data() + (counted_ - windowStart_);
        const std::size_t n = static_cast<std::size_t>(
            std::min<uint64_t>(offset, windowStart_ + windowLength_) - counted_);
        lineEnds_ += CountLineEnds(p, n, &pendingCrs_);
        counted_ += n;
    }
    uint64_t line = lineEnds_ + 1;
    // CRs right before the offset end lines unless their run, going on from here, meets an LF.
    if (pendingCrs_ != 0) {
        uint64_t at = offset;
        for (;;) {
            const std::string_view next = Bytes(at, 64);
            const std::size_t other = next.find_first_not_of('\r');
            if (other != std::string_view::npos) {
                if (next[other] != '\n') line += pendingCrs_;
                break;
            }
            if (next.empty()) {
                line += pendingCrs_;  // the file ends in CRs
                break;
            }
            at += next.size();
        }
    }
    return line;
}

}  // namespace tolvane::host
