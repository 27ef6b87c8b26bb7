// SPDX-License-Identifier: MIT
// A binary read-back of a device (a dump) compared with the bytes a job loaded.
#ifndef TOLVANE_HOST_IMAGE_VERIFY_H
#define TOLVANE_HOST_IMAGE_VERIFY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "buffers/sparse_buffer.h"
#include "tolvane/host/job.h"

namespace tolvane::host {

// The first `keep` runs in buffer offsets, and the counts.
using VerifyOutcome = VerifyReport;

// Whether the dump at `path` can be opened for reading; false with the reason.
bool CanReadDump(const std::string& path, std::string* error);

// Compares the buffer's bytes in `compare` (ascending, apart) with the dump at `path`, whose
// first byte lies at buffer offset `dumpBase`; bytes the dump does not cover differ. False,
// with the reason, when the dump cannot be read.
bool VerifyDump(const SparseBuffer& buffer, const std::vector<Range>& compare,
                const std::string& path, uint64_t dumpBase, std::size_t keep,
                VerifyOutcome* outcome, std::string* error);
// The same with the dump's `size` bytes in memory.
void VerifyDumpBytes(const SparseBuffer& buffer, const std::vector<Range>& compare,
                     const uint8_t* dump, uint64_t size, uint64_t dumpBase, std::size_t keep,
                     VerifyOutcome* outcome);

}  // namespace tolvane::host

#endif
