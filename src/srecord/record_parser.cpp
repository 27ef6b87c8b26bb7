// The record parser: one S-record at its fixed field positions, verified, counted, and its
// in-window data bytes written one at a time.
#include <boost/numeric/conversion/cast.hpp>
#include <cstring>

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

        // The window [sourceStart, sourceStart + length), open-ended for length 0 and empty
        // for a negative length. Distances are taken in unsigned 64 bits so that a very
        // negative sourceStart cannot overflow them.
        const int64_t sourceStart = request->sourceStart;
        const int64_t length = request->length;
        const uint64_t one = 1;
        const char* field = recordText + 4 + 2 * addressBytes;
        for (uint32_t i = 0; i < dataBytes; ++i, field += 2) {
            uint32_t byteField;
            if (!ReadByteField(field, &byteField)) return RECORD_MALFORMED;
            const uint8_t byte = boost::numeric_cast<uint8_t>(byteField);
            accumulator += byte;
            dataSum += byte;
            if (!isData) continue;
            const int64_t byteAddress = static_cast<int64_t>(address) + i;
            if (byteAddress < sourceStart || length < 0) continue;
            const uint64_t distance =
                static_cast<uint64_t>(byteAddress) - static_cast<uint64_t>(sourceStart);
            if (length > 0 && distance >= static_cast<uint64_t>(length)) continue;
            const uint64_t offset = distance + request->bufferOffset;
            if (target->WriteData(&byte, &request->bufferNumber, &offset, &one) == 0) {
                ReportMessage(sink, IDS_WRITE_BUFFER_FAILED, 0);
                status = RECORD_WRITE_FAILED;
                break;
            }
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
