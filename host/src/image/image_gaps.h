// SPDX-License-Identifier: MIT
// Gaps in an image: an image that is mostly one wide gap (data at 0x08000000 and at
// 0xFFFF0000, say) is written sparse, but still holds gigabytes that a flash tool would read.
// The warning names the gap and tells how to cut the image.
#ifndef TOLVANE_HOST_IMAGE_GAPS_H
#define TOLVANE_HOST_IMAGE_GAPS_H

#include <cstdint>  // offsets
#include <string>   // the warning
#include <vector>   // written ranges

#include "buffers/sparse_buffer.h"
#include "tolvane/tolvane.h"

namespace tolvane::host {

// The widest run of offsets in `extent` that no range of `written` covers (the first of
// equal ones); {0, 0} when there is none.
Range LargestGap(const std::vector<Range>& written, Range extent);

// An image above 16 MiB and above 64 times its data bytes gets a warning: the largest gap
// with its record addresses (offset - bufferOffset + sourceStart), and the --start and
// --length that keep the data on either side of it. Empty when no warning is due.
std::string GapWarning(const std::vector<Range>& written, Range extent,
                       const tolvane::LoadRequest& load);

}  // namespace tolvane::host

#endif
