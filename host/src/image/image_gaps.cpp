// SPDX-License-Identifier: MIT
#include "image/image_gaps.h"

#include <algorithm>

#include "base/printable_text.h"
#include "buffers/load_request.h"

namespace tolvane::host {

namespace {

// Sweeps the written ranges once for the widest stretch of the extent they leave uncovered, then
// words a warning around that stretch. Ranges are half-open offsets and must come in ascending
// order, as the sweep and the data-below and data-above tests rely on it. Offsets become record
// addresses only when printed, by adding the shift.
constexpr uint64_t kWarnAbove = uint64_t{16} << 20;
constexpr uint64_t kWarnRatio = 64;

}  // namespace

Range LargestGap(const std::vector<Range>& written, Range extent) {
    Range largest{0, 0};
    uint64_t at = extent.start;
    auto consider = [&largest](uint64_t from, uint64_t to) {
        // The strict comparison keeps the first of equal gaps; an empty or backward stretch is
        // skipped before the subtraction could wrap.
        if (to > from && to - from > largest.end - largest.start) largest = {from, to};
    };
    for (const Range& range : written) {
        if (range.end <= extent.start || range.start >= extent.end) continue;
        consider(at, range.start);
        // A range nested in an earlier one must not pull the covered end back.
        if (range.end > at) at = range.end;
    }
    consider(at, extent.end);
    return largest;
}

std::string GapWarning(const std::vector<Range>& written, Range extent,
                       const tolvane::LoadRequest& load) {
    // An empty extent fails the size test below, so size - 1 never wraps. For 1 MiB of data, 64
    // MiB gives no warning, one byte more does.
    const uint64_t size = extent.end - extent.start;
    const uint64_t data = ByteCount(written);
    // size > 64 x data, in integers that cannot overflow.
    if (size <= kWarnAbove || data > (size - 1) / kWarnRatio) return "";
    const Range gap = LargestGap(written, extent);
    if (gap.end == gap.start) return "";
    const uint64_t shift = AddressShift(load);
    std::string text = "the image is " + std::to_string(size) + " bytes for " +
                       std::to_string(data) + " data bytes; its largest gap, " +
                       std::to_string(gap.end - gap.start) + " bytes, runs from " +
                       Hex(gap.start + shift) + " to " + Hex(gap.end - 1 + shift);
    const bool dataBelow = !written.empty() && written.front().start < gap.start;
    const bool dataAbove = !written.empty() && written.back().end > gap.end;
    if (dataBelow || dataAbove) text += "; to cut it, give";
    if (dataAbove) text += " --start " + Hex(gap.end + shift) + " for the data above it";
    if (dataBelow && dataAbove) text += ", or";
    if (dataBelow) {
        // The first range may begin before the extent, so the suggested cut is clamped to it.
        const uint64_t low = std::max(written.front().start, extent.start);
        text += " --start " + Hex(low + shift) + " --length " + Hex(gap.start - low, 1) +
                " for the data below it";
    }
    return text;
}

}  // namespace tolvane::host
