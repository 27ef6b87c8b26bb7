#include "file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvane_load {

namespace {

struct LineEndCount {
    uint64_t lf = 0, cr = 0, crlf = 0;
};

// LF and CR bytes in [p, p + n) and the CR LF pairs that lie wholly inside: sixteen bytes at
// a time with SSE2, the counts of each byte lane added up over at most 255 blocks before they
// are summed; byte by byte elsewhere and for the rest.
LineEndCount CountLineEnds(const char* p, std::size_t n) {
    LineEndCount count;
    std::size_t i = 0;
    bool lastWasCr = false;
#if defined(__SSE2__)
    // Sixteen bytes at a time; the pair test reads the byte after them too, so a CR LF
    // across two blocks is counted with the first.
    const __m128i lfs = _mm_set1_epi8('\n'), crs = _mm_set1_epi8('\r'), zero = _mm_setzero_si128();
    auto sum = [zero](__m128i lanes) {
        const __m128i halves = _mm_sad_epu8(lanes, zero);
        return static_cast<uint64_t>(_mm_cvtsi128_si32(halves)) +
               static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(halves, 8)));
    };
    while (i + 17 <= n) {
        __m128i lfLanes = zero, crLanes = zero, pairLanes = zero;
        for (int blocks = 0; blocks < 255 && i + 17 <= n; ++blocks, i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
            const __m128i cr = _mm_cmpeq_epi8(bytes, crs);
            // A match is -1 in its lane: subtracting it counts one.
            lfLanes = _mm_sub_epi8(lfLanes, _mm_cmpeq_epi8(bytes, lfs));
            crLanes = _mm_sub_epi8(crLanes, cr);
            pairLanes = _mm_sub_epi8(pairLanes, _mm_and_si128(cr, _mm_cmpeq_epi8(next, lfs)));
        }
        count.lf += sum(lfLanes);
        count.cr += sum(crLanes);
        count.crlf += sum(pairLanes);
    }
#endif
    for (; i < n; ++i) {
        const char c = p[i];
        count.lf += c == '\n';
        count.cr += c == '\r';
        count.crlf += lastWasCr && c == '\n';
        lastWasCr = c == '\r';
    }
    return count;
}

}  // namespace

FileText::~FileText() {
    if (fd_ >= 0) close(fd_);
}

bool FileText::Open(const std::string& path, std::string* error) {
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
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
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    size_ = static_cast<uint64_t>(info.st_size);
    windowLength_ = 0;
    counted_ = lineEnds_ = 0;
    pendingCr_ = false;
    return true;
}

bool FileText::Fill(uint64_t offset) {
    windowLength_ = 0;
    if (fd_ < 0 || offset >= size_) return false;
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
    const bool inside = offset >= windowStart_ &&
                        offset + count <= windowStart_ + windowLength_;
    if (!inside && !Fill(offset)) return {};
    const std::size_t at = static_cast<std::size_t>(offset - windowStart_);
    return {window_.data() + at, std::min(count, windowLength_ - at)};
}

uint64_t FileText::Line(uint64_t offset) {
    if (fd_ < 0 || offset > size_) return 0;
    if (offset < counted_) {
        counted_ = lineEnds_ = 0;
        pendingCr_ = false;
    }
    while (counted_ < offset) {
        if (counted_ < windowStart_ || counted_ >= windowStart_ + windowLength_) {
            if (!Fill(counted_)) return 0;
        }
        const char* const p = window_.data() + (counted_ - windowStart_);
        const std::size_t n = static_cast<std::size_t>(
            std::min<uint64_t>(offset, windowStart_ + windowLength_) - counted_);
        // Every LF, and every CR that no LF follows; a CR at the end waits for the next byte.
        const LineEndCount count = CountLineEnds(p, n);
        const bool endsWithCr = p[n - 1] == '\r';
        lineEnds_ += count.lf + count.cr - count.crlf - (endsWithCr ? 1 : 0) +
                     (pendingCr_ && p[0] != '\n' ? 1 : 0);
        pendingCr_ = endsWithCr;
        counted_ += n;
    }
    uint64_t line = lineEnds_ + 1;
    if (pendingCr_) {
        const std::string_view next = Bytes(offset, 1);
        if (next.empty() || next[0] != '\n') ++line;
    }
    return line;
}

}  // namespace tolvane_load
