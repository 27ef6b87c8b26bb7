// The record parser: one S-record at its fixed field positions, verified, counted, and its
// in-window data bytes written one at a time.
#include <boost/numeric/conversion/cast.hpp>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "messages/catalogue.h"
#include "srecord/srecord_parser.h"

namespace tolvane {

namespace {

// Digit values of the hexadecimal characters, -1 for every other byte.
struct HexDigits {
    int8_t value[256];
    constexpr HexDigits() : value() {
        for (int c = 0; c < 256; ++c) value[c] = -1;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<int8_t>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<int8_t>(c - 'A' + 10);
        for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<int8_t>(c - 'a' + 10);
    }
};
constexpr HexDigits kHex;

int Digit(char c) { return kHex.value[static_cast<unsigned char>(c)]; }

bool IsFieldSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the `width` characters at `text` as one field. Fields made of digits only, by far
// the common case, are converted directly; anything else (blanks, NUL bytes, bad digits)
// goes through ReadHexField on a scratch copy, which gives the exact result.
bool ReadField(const char* text, int width, uint32_t* value) {
    uint32_t v = 0;
    for (int k = 0; k < width; ++k) {
        const int d = Digit(text[k]);
        if (d < 0) {
            char scratch[9];
            std::memcpy(scratch, text, static_cast<size_t>(width));
            scratch[width] = '\0';
            return CSRecordParser::ReadHexField(scratch, value) == 0;
        }
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

bool ReadByteField(const char* text, uint32_t* value) {
    const int high = Digit(text[0]);
    const int low = Digit(text[1]);
    if ((high | low) >= 0) {
        *value = static_cast<uint32_t>(high << 4 | low);
        return true;
    }
    return ReadField(text, 2, value);
}

// Converts the 16 characters at `text`, eight two-character fields, into eight bytes at
// `out` and adds them to *sum, when all are hexadecimal digits; false (and nothing added)
// otherwise. The common case of a data record, taken eight bytes at a time.
bool ReadEightBytes(const char* text, uint8_t* out, uint32_t* sum) {
#if defined(__SSE2__)
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    // Signed compares: bytes from 0x80 up are negative and fail both ranges.
    const __m128i isDigit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)),
                                          _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
    // Setting bit 5 maps "A" to "F" onto "a" to "f" and nothing else into that range.
    const __m128i folded = _mm_or_si128(c, _mm_set1_epi8(0x20));
    const __m128i isLetter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                           _mm_cmplt_epi8(folded, _mm_set1_epi8('f' + 1)));
    if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) return false;
    const __m128i digits =
        _mm_or_si128(_mm_and_si128(isDigit, _mm_sub_epi8(c, _mm_set1_epi8('0'))),
                     _mm_andnot_si128(isDigit, _mm_sub_epi8(folded, _mm_set1_epi8('a' - 10))));
    // Each 16-bit lane holds a field, its first digit in the low byte.
    const __m128i fields =
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(digits, _mm_set1_epi16(0x00FF)), 4),
                     _mm_srli_epi16(digits, 8));
    const __m128i bytes = _mm_packus_epi16(fields, fields);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    *sum += static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_sad_epu8(bytes, _mm_setzero_si128())));
    return true;
#else
    int bad = 0;
    uint32_t added = 0;
    for (int i = 0; i < 8; ++i) {
        const int high = Digit(text[2 * i]);
        const int low = Digit(text[2 * i + 1]);
        bad |= high | low;
        out[i] = static_cast<uint8_t>((high & 0xF) << 4 | (low & 0xF));  // no shift of -1
        added += out[i];
    }
    if (bad < 0) return false;
    *sum += added;
    return true;
#endif
}

// Converts the `count` two-character data fields at `text` into `bytes` and stores their
// sum in *sum. Returns how many were converted before the first field that is not readable
// (`count` when all are); those are converted exactly as one field at a time would be.
uint32_t ReadDataFields(const char* text, uint32_t count, uint8_t* bytes, uint32_t* sum) {
    *sum = 0;
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8)
        if (!ReadEightBytes(text + 2 * i, bytes + i, sum)) break;
    for (; i < count; ++i) {
        uint32_t value;
        if (!ReadByteField(text + 2 * i, &value)) return i;
        bytes[i] = boost::numeric_cast<uint8_t>(value);
        *sum += bytes[i];
    }
    return count;
}

uint64_t SumOf(const uint8_t* bytes, uint32_t count) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += bytes[i];
    return sum;
}

// Writes bytes[0, count) at the buffer offsets from `firstOffset` on, one WriteData call of
// one byte each. Returns the index of the byte that the host refused, or `count`. Should the
// host throw, the record's bytes from `recordBytes` up to the one it was writing are added to
// *dataSum, as reading them one by one would have done. Out of line, with the fewest values
// live across the calls, so that they all stay in registers.
[[gnu::noinline]] uint32_t WriteRun(const uint8_t* bytes, uint32_t count, uint64_t firstOffset,
                                    const int32_t* bufferNumber, IBufferTarget* target,
                                    const uint8_t* recordBytes, uint64_t* dataSum) {
    const uint64_t one = 1;
    const uint8_t* byte = bytes;
    const uint8_t* const end = bytes + count;
    uint64_t next = firstOffset;
    try {
        for (; byte != end; ++byte, ++next) {
            const uint64_t offset = next;
            if (target->WriteData(byte, bufferNumber, &offset, &one) == 0) break;
        }
    } catch (...) {
        *dataSum += SumOf(recordBytes, static_cast<uint32_t>(byte - recordBytes) + 1);
        throw;
    }
    return static_cast<uint32_t>(byte - bytes);
}

// How many of `count` bytes, the first at `firstDistance` past sourceStart, have a buffer
// offset (distance + bufferOffset) that does not wrap past 2^64 - 1. One test per run of
// bytes instead of one per byte.
uint32_t BytesBelowTop(uint64_t firstDistance, uint64_t bufferOffset, uint32_t count) {
    const uint64_t room = UINT64_MAX - bufferOffset;  // the largest distance that fits
    if (count == 0 || firstDistance > room) return 0;
    if (room - firstDistance >= count - 1) return count;
    return static_cast<uint32_t>(room - firstDistance + 1);
}

// Writes `count` in-window bytes whose first lies `firstDistance` past sourceStart, up to the
// first whose offset would wrap past 2^64 - 1: that byte is refused like a host refusal.
// Returns the index of the refused byte, or `count`; a host exception is handled as in
// WriteRun.
uint32_t WriteInWindowRun(const uint8_t* bytes, uint32_t count, uint64_t firstDistance,
                          const LoadRequest* request, IBufferTarget* target,
                          const uint8_t* recordBytes, uint64_t* dataSum) {
    const uint32_t fit = BytesBelowTop(firstDistance, request->bufferOffset, count);
    // WriteRun's result is `fit` when the host took every byte that fits, so the first
    // byte that wraps is the one reported as refused.
    return WriteRun(bytes, fit, firstDistance + request->bufferOffset, &request->bufferNumber,
                    target, recordBytes, dataSum);
}

// Writes those of bytes[0, count) whose addresses (from `address` on) lie inside the
// request's window, in ascending order. Returns the index of the byte that was refused (by
// the host, or because its offset would wrap), or `count`; a host exception is handled as in
// WriteRun.
uint32_t WriteInWindow(const uint8_t* bytes, uint32_t count, uint32_t address,
                       const LoadRequest* request, IBufferTarget* target, uint64_t* dataSum) {
    // The window [sourceStart, sourceStart + length), open-ended for length 0 and empty for
    // a negative length. Distances are taken in unsigned 64 bits so that a very negative
    // sourceStart cannot overflow them.
    const int64_t sourceStart = request->sourceStart;
    const int64_t length = request->length;
    if (count == 0 || length < 0) return count;
    const int64_t first = static_cast<int64_t>(address);
    const uint64_t firstDistance =
        static_cast<uint64_t>(first) - static_cast<uint64_t>(sourceStart);
    // The whole record inside the window, the common case: one run.
    if (first >= sourceStart &&
        (length == 0 || firstDistance + (count - 1) < static_cast<uint64_t>(length)))
        return WriteInWindowRun(bytes, count, firstDistance, request, target, bytes, dataSum);
    // A record across an edge of the window: the run of its bytes that lies inside.
    uint32_t from = 0;
    while (from < count && first + from < sourceStart) ++from;
    uint32_t to = from;
    while (to < count &&
           (length == 0 || static_cast<uint64_t>(first + to) - static_cast<uint64_t>(sourceStart) <
                               static_cast<uint64_t>(length)))
        ++to;
    if (from == to) return count;
    const uint64_t fromDistance =
        static_cast<uint64_t>(first + from) - static_cast<uint64_t>(sourceStart);
    const uint32_t done = WriteInWindowRun(bytes + from, to - from, fromDistance, request,
                                           target, bytes, dataSum);
    return done == to - from ? count : from + done;
}

// Address bytes of each accepted record type; 0 for a type that is not accepted.
int AddressBytes(char type) {
    switch (type) {
        case '0': case '1': case '5': case '9': return 2;
        case '2': case '8': return 3;
        case '3': case '7': return 4;
        default: return 0;
    }
}

}  // namespace

int32_t CSRecordParser::ReadHexField(const char* field, uint32_t* value) {
    *value = 0;
    while (IsFieldSpace(*field)) ++field;
    for (int k = 0; k < 8 && *field != '\0'; ++k, ++field) {
        const int d = Digit(*field);
        if (d < 0) return -1;
        *value = *value * 16 + static_cast<uint32_t>(d);
    }
    return 0;
}

int32_t CSRecordParser::ParseRecord(const char* recordText, const LoadRequest* request,
                                    IBufferTarget* target, int32_t* dataRecordCount,
                                    int32_t* expectedRecordCount, int32_t remaining,
                                    IProgressSink* sink) {
    if (recordText == nullptr || request == nullptr || target == nullptr ||
        dataRecordCount == nullptr || expectedRecordCount == nullptr || remaining <= 4)
        return RECORD_MALFORMED;

    uint32_t count;
    if (!ReadByteField(recordText + 2, &count)) return RECORD_MALFORMED;
    if (4 + 2 * count > static_cast<uint32_t>(remaining)) {
        ReportMessage(sink, IDS_FORMAT_ERROR, 0);
        return RECORD_MALFORMED;
    }
    uint64_t accumulator = count;

    uint32_t checksumField;
    if (!ReadByteField(recordText + 2 + 2 * count, &checksumField)) return RECORD_MALFORMED;
    const uint8_t checksum = boost::numeric_cast<uint8_t>(checksumField);

    const char type = recordText[1];
    const int addressBytes = AddressBytes(type);
    int32_t status = 0;
    uint32_t dataBytes = 0;
    if (addressBytes == 0) {
        status = RECORD_INVALID;
    } else {
        // No room for the address and the checksum: refused before anything past the
        // record's own characters is read.
        if (count < static_cast<uint32_t>(addressBytes) + 1) {
            ReportMessage(sink, IDS_FORMAT_ERROR, 0);
            return RECORD_MALFORMED;
        }
        uint32_t address;
        if (!ReadField(recordText + 4, 2 * addressBytes, &address)) return RECORD_MALFORMED;
        const bool isData = type == '1' || type == '2' || type == '3';
        if (isData)
            ++*dataRecordCount;
        else if (type == '5')
            *expectedRecordCount = static_cast<int32_t>(address);
        dataBytes = count - static_cast<uint32_t>(addressBytes) - 1;
        accumulator += (address & 0xFF) + (address >> 8 & 0xFF) + (address >> 16 & 0xFF) +
                       (address >> 24);

        // Every data byte is read and summed, and those inside the window are written,
        // in ascending order up to the first unreadable field or the first refused write.
        // The fields are converted first and written after; what the host and dataSum see
        // is the same as reading and writing them one by one.
        uint8_t bytes[255];
        uint32_t readableSum;
        const uint32_t readable =
            ReadDataFields(recordText + 4 + 2 * addressBytes, dataBytes, bytes, &readableSum);
        accumulator += readableSum;
        const uint32_t refused =
            isData ? WriteInWindow(bytes, readable, address, request, target, &dataSum)
                   : readable;
        if (refused < readable) {
            dataSum += SumOf(bytes, refused + 1);
            ReportMessage(sink, IDS_WRITE_BUFFER_FAILED, 0);
            status = RECORD_WRITE_FAILED;
        } else {
            dataSum += readableSum;
            if (readable < dataBytes) return RECORD_MALFORMED;
        }
    }

    const uint8_t computed = static_cast<uint8_t>(0xFF - (accumulator & 0xFF));
    if ((status == 0 && computed != checksum) || status == RECORD_INVALID) {
        ReportInvalidRecord(recordText, IDS_INVALID_SRECORD, sink);
        status = RECORD_INVALID;
    }
    return status == 0 ? static_cast<int32_t>(dataBytes) : status;
}

}  // namespace tolvane
