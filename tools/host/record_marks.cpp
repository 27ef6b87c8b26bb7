#include "record_marks.h"

namespace tolvane_load {

bool RecordMarks::Reader::Next(uint64_t* offset) {
    if (at_ >= marks_.bytes_.size()) return false;
    uint64_t distance = 0;
    for (unsigned shift = 0; at_ < marks_.bytes_.size(); shift += 7) {
        const uint8_t byte = marks_.bytes_[at_++];
        distance |= uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) break;
    }
    offset_ += distance;
    *offset = offset_;
    return true;
}

}  // namespace tolvane_load
