// SPDX-License-Identifier: MIT
// Writes Motorola S-records for the tests, the fuzz seeds and the benchmark inputs: one record
// at a time, with its byte count and checksum worked out, in upper or lower case, and with a
// wrong checksum on request. It knows nothing of the module's parser.
#ifndef TOLVANE_TESTS_SREC_WRITER_H
#define TOLVANE_TESTS_SREC_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane {
namespace testing {

enum class Letters {
    kUpper,        // "S1050000AABB95"
    kLowerDigits,  // "S1050000aabb95": the mark stays upper case
    kLower,        // "s1050000aabb95"
};

struct RecordStyle {
    Letters letters = Letters::kUpper;
    bool badChecksum = false;  // the checksum one more than it should be (modulo 256)
};

// The address width of a record type: 2 bytes for S0, S1, S5 and S9, 3 for S2, S6 and S8,
// 4 for S3 and S7 (and for S4, which has no width of its own).
int AddressBytes(int type);

// Appends one record without a line end: the mark, the type digit (0 to 9), the byte count,
// the low `addressBytes` bytes of `address` (most significant first), the data and the
// checksum. The byte count is addressBytes + size + 1 and must fit a byte.
void AppendRecord(std::string* out, int type, uint64_t address, int addressBytes,
                  const uint8_t* data, size_t size, RecordStyle style = {});

// One record with the type's own address width, without a line end.
std::string Record(int type, uint64_t address, const std::vector<uint8_t>& data = {},
                   RecordStyle style = {});

}  // namespace testing
}  // namespace tolvane

#endif
