// SPDX-License-Identifier: MIT
// Checksums over the bytes of an image, as a boot loader checks them: the arithmetic is
// zlib's (CRC-32) and Boost.CRC's (CRC-32/MPEG-2, CRC-16/CCITT-FALSE).
#ifndef TOLVANE_HOST_IMAGE_CRC_H
#define TOLVANE_HOST_IMAGE_CRC_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/crc.hpp>

#include "buffers/ranges.h"
#include "buffers/sparse_buffer.h"

namespace tolvane::host {

enum class CrcKind { kNone, kCrc32, kCrc32Mpeg2, kCrc16Ccitt };

// The kind a name gives ("crc32", "crc32-mpeg2", "crc16-ccitt"); false for any other name.
bool CrcKindFromName(const std::string& name, CrcKind* kind);
// The name of a kind, as the options give it.
const char* CrcName(CrcKind kind);
// How many bytes the value of a kind takes: 4 or 2.
std::size_t CrcWidth(CrcKind kind);

// A running checksum of one kind, fed bytes in order.
class Crc {
public:
    explicit Crc(CrcKind kind);
    void Update(const uint8_t* bytes, std::size_t count);
    uint32_t Value() const;

private:
    CrcKind kind_;
    uint32_t zlib_ = 0;  // CRC-32 as zlib keeps it
    boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false> mpeg2_;
    boost::crc_optimal<16, 0x1021, 0xFFFF, 0, false, false> ccitt_;
};

// The checksum of the buffer's bytes in `extent` (stored bytes, the fill, zeros elsewhere:
// the bytes the image holds).
uint32_t ImageCrc(const SparseBuffer& buffer, Range extent, CrcKind kind);

}  // namespace tolvane::host

#endif
