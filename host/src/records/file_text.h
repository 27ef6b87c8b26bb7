// SPDX-License-Identifier: MIT
// A loaded file's text as the reports of a load read it again: the bytes of one record and
// the line an offset lies on. Offsets asked for in ascending order, as a load reports them,
// cost one forward pass over the file at most; nothing is read until something is asked.
#ifndef TOLVANE_HOST_FILE_TEXT_H
#define TOLVANE_HOST_FILE_TEXT_H

#include <cstddef>      // sizes
#include <cstdint>      // offsets, line numbers
#include <string>       // the path, error texts
#include <string_view>  // bytes handed out
#include <vector>       // the read window

#include "base/input_check.h"

namespace tolvane::host {

class FileText {
public:
    FileText() = default;
    ~FileText();
    FileText(const FileText&) = delete;
    FileText& operator=(const FileText&) = delete;

    // Opens the file for reading; false with the reason in *error.
    bool Open(const std::string& path, std::string* error);
    // Takes the file that the input check saw as `checked`, without opening it: bytes
    // within `tail` (the file's last ones, as the check read them) come from there while
    // the file is still the one checked (device, inode, size, time of change; looked at
    // once), and the file is opened when something else is first asked, and read only
    // while it is still that file; otherwise it reads as a file that cannot be read. Most
    // loads ask nothing else, and so cost one look at the file instead of an open.
    void Defer(const std::string& path, const FileIdentity& checked, const FileTail& tail);
    // Whether the file has `size` bytes (as a load counts them, modulo 2^32), the size it was
    // opened or checked at; a deferred file checked at another one, changed since, is looked
    // at again and, when it has that size now, taken as it is now, without the check's tail.
    bool HasSizeNow(uint32_t size);
    // Whether there is a file to read: open, or deferred.
    bool HasFile() const { return fd_ >= 0 || deferred_; }
    // The file's size when it was opened, or checked.
    uint64_t Size() const { return size_; }

    // Up to `count` bytes from `offset` on (fewer at the end of the file, none past it or
    // when the file cannot be read). Valid until the next call.
    std::string_view Bytes(uint64_t offset, std::size_t count);

    // The number of the line (from 1) that holds `offset`, as grep -n numbers lines: a line
    // ends at LF, the CRs right before it included (CR LF, CR CR LF); in files that end lines
    // with CR alone, also at every CR of a run that no LF follows. 0 when the file cannot be
    // read that far.
    uint64_t Line(uint64_t offset);

private:
    static constexpr std::size_t kWindow = std::size_t{256} << 10;

    // Makes the window hold bytes from `offset` on; false at the end of the file or on a
    // read error.
    bool Fill(uint64_t offset);
    // Open, and with `expected` only the file it names (else false, as for a file that
    // cannot be opened).
    bool OpenAs(const std::string& path, const FileIdentity* expected, std::string* error);
    // Whether the tail still holds the file's last bytes: it is the file checked, unchanged
    // (looked at once, when the tail is first read). False drops the tail.
    bool TailStillHolds();
    // Opens a deferred file, once; false when it cannot be read as the file checked.
    bool OpenDeferred();

    int fd_ = -1;
    bool deferred_ = false;
    std::string path_;        // the deferred file's
    FileIdentity checked_;
    FileTail tail_;
    bool tailChecked_ = false;
    uint64_t size_ = 0;
    std::vector<char> window_;
    uint64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;

    // Line ends counted in [0, counted_); the pendingCrs_ CRs that end it are still undecided.
    uint64_t counted_ = 0;
    uint64_t lineEnds_ = 0;
    uint64_t pendingCrs_ = 0;
};

}  // namespace tolvane::host

#endif
