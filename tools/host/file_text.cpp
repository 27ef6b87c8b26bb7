#include "file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tolvane_load {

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
    window_.resize(kWindow);
    windowStart_ = offset;
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kWindow, size_ - offset));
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
        uint64_t ends = 0;
        if (pendingCr_ && p[0] != '\n') ++ends;
        // Branch-free counts: every LF, and every CR that the next byte does not make a CR LF.
        for (std::size_t i = 0; i < n; ++i) ends += p[i] == '\n';
        for (std::size_t i = 0; i + 1 < n; ++i) ends += (p[i] == '\r') & (p[i + 1] != '\n');
        pendingCr_ = p[n - 1] == '\r';
        lineEnds_ += ends;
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
