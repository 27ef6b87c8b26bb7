// SPDX-License-Identifier: MIT
// The record parser: one S-record at its fixed field positions, verified, counted, and its
// in-window data bytes written one at a time.
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "messages/catalogue.h"
#include "platform/input_file.h"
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

// ReadField of the two characters at `text`: at most two digits, so a value below 0x100.
bool ReadByteField(const char* text, uint32_t* value) {
    const int high = Digit(text[0]);
    const int low = Digit(text[1]);
    if ((high | low) >= 0) {
        *value = static_cast<uint32_t>(high << 4 | low);
        return true;
    }
    return ReadField(text, 2, value);
}

#if defined(__SSE2__)
// Converts the 16 characters at `text`, taken as eight two-character fields, into eight bytes
// (the low half of the result; the high half repeats them), and sets in *bad the lanes of
// the characters that are not hexadecimal digits. The bytes are of use only while no lane
// of *bad is set.
inline __m128i ConvertSixteen(const char* text, __m128i* bad) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    // Unsigned range tests as signed compares, each range moved to the bottom: "0" to "9",
    // and "a" to "f" once bit 5 has mapped "A" to "F" onto them (and nothing else there).
    const __m128i notDigit = _mm_cmpgt_epi8(_mm_add_epi8(c, _mm_set1_epi8(0x50)),
                                            _mm_set1_epi8(static_cast<char>(0x80 + 9)));
    const __m128i notLetter =
        _mm_cmpgt_epi8(_mm_add_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x1F)),
                       _mm_set1_epi8(static_cast<char>(0x80 + 5)));
    *bad = _mm_or_si128(*bad, _mm_and_si128(notDigit, notLetter));
    // A digit's value is its low four bits, a letter's those plus 9.
    const __m128i digits = _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0F)),
                                        _mm_andnot_si128(notLetter, _mm_set1_epi8(9)));
    // Each 16-bit lane holds a field, its first digit in the low byte.
    const __m128i fields = _mm_and_si128(
        _mm_or_si128(_mm_slli_epi16(digits, 4), _mm_srli_epi16(digits, 8)), _mm_set1_epi16(0xFF));
    return _mm_packus_epi16(fields, fields);
}

bool NoneBad(__m128i bad) { return _mm_movemask_epi8(bad) == 0; }
#endif

// Converts the 16 characters at `text`, eight two-character fields, into eight bytes at
// `out` and adds them to *sum, when all are hexadecimal digits; false (and nothing added)
// otherwise. The common case of a data record, taken eight bytes at a time.
bool ReadEightBytes(const char* text, uint8_t* out, uint32_t* sum) {
#if defined(__SSE2__)
    __m128i bad = _mm_setzero_si128();
    const __m128i bytes = ConvertSixteen(text, &bad);
    if (!NoneBad(bad)) return false;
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

#if defined(__SSE2__)
// Converts the `length` characters at `text` (an even number, at least 16) two by two into
// the bytes at `out`, adds the bytes' sum to the lanes of *total and the lanes of the
// characters that are not hexadecimal digits to *bad. Sixteen characters at a time, the last
// sixteen overlapping the ones before where the length asks for it: those are converted
// again, to the same values, and left out of the sum.
inline void ConvertRunSse2(const char* text, uint32_t length, uint8_t* out, __m128i* bad,
                           __m128i* total) {
    const char* in = text;
    const char* const whole = in + (length & ~15u);
    uint8_t* to = out;
    for (; in != whole; in += 16, to += 8) {
        const __m128i bytes = ConvertSixteen(in, bad);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), bytes);
        *total = _mm_add_epi64(*total, _mm_sad_epu8(bytes, _mm_setzero_si128()));
    }
    if (const uint32_t overlap = 16 - (length & 15u); overlap != 16) {
        const __m128i bytes = ConvertSixteen(in - overlap, bad);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to - overlap / 2), bytes);
        // Its first overlap / 2 bytes are summed already: shifted out of the low half.
        const __m128i fresh = _mm_srl_epi64(bytes, _mm_cvtsi32_si128(static_cast<int>(4 * overlap)));
        *total = _mm_add_epi64(*total, _mm_sad_epu8(fresh, _mm_setzero_si128()));
    }
}
#endif

// Converts the `length` characters at `text` (an even number, at least 16) two by two into
// length / 2 bytes at `out` and stores their sum in *sum, when every one of them is a
// hexadecimal digit; false otherwise (`out` then holds nothing of use).
bool ReadHexRunSse2(const char* text, uint32_t length, uint8_t* out, uint32_t* sum) {
#if defined(__SSE2__)
    __m128i bad = _mm_setzero_si128();
    __m128i total = _mm_setzero_si128();
    ConvertRunSse2(text, length, out, &bad, &total);
    if (!NoneBad(bad)) return false;
    *sum = static_cast<uint32_t>(_mm_cvtsi128_si32(total));
    return true;
#else
    (void)text;
    (void)length;
    (void)out;
    (void)sum;
    return false;  // without SSE2 every record takes the field-by-field path
#endif
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOLVANE_HAVE_AVX2_RUN 1
// The constants of the AVX2 steps, each 32 equal bytes, read from memory: one load each per
// record rather than a sequence that builds each one.
struct Avx2Constants {
    alignas(32) int8_t digitBias[32], digitTop[32], caseBit[32], letterBias[32],
        letterTop[32], lowNibble[32], letterValue[32];
    alignas(32) int16_t weights[16];
    // Zeros, then 0xFF: sixteen bytes from `fresh` on keep the last `fresh` of sixteen.
    alignas(16) uint8_t lastBytes[32];
    constexpr Avx2Constants()
        : digitBias(), digitTop(), caseBit(), letterBias(), letterTop(), lowNibble(),
          letterValue(), weights(), lastBytes() {
        for (int i = 0; i < 32; ++i) {
            // Unsigned range tests as signed compares, each range moved to the bottom: "0"
            // to "9", and "a" to "f" once the case bit has mapped "A" to "F" onto them.
            digitBias[i] = 0x50;
            digitTop[i] = static_cast<int8_t>(-0x80 + 9);
            caseBit[i] = 0x20;
            letterBias[i] = 0x1F;
            letterTop[i] = static_cast<int8_t>(-0x80 + 5);
            lowNibble[i] = 0x0F;
            letterValue[i] = 9;  // a letter's value is its low four bits plus 9
            lastBytes[i] = i < 16 ? 0 : 0xFF;
        }
        for (int i = 0; i < 16; ++i) weights[i] = 0x0110;  // first digit times 16, plus the second
    }
};
constexpr Avx2Constants kAvx2;

// The constants' address, hidden from the optimiser so that it reads them rather than
// rebuilding each one from an immediate in every call.
inline const Avx2Constants* Avx2Table() {
    const Avx2Constants* table = &kAvx2;
    asm("" : "+r"(table));
    return table;
}

__attribute__((target("avx2"))) inline __m256i Load32(const void* at) {
    return _mm256_load_si256(static_cast<const __m256i*>(at));
}

// Converts the 32 characters at `text`, sixteen two-character fields, into sixteen bytes
// (the low half of the result), and sets in *bad the lanes of the characters that are not
// hexadecimal digits.
__attribute__((target("avx2"))) inline __m128i ConvertThirtyTwo(const char* text, __m256i* bad,
                                                                const Avx2Constants& k) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
    const __m256i notDigit =
        _mm256_cmpgt_epi8(_mm256_add_epi8(c, Load32(k.digitBias)), Load32(k.digitTop));
    const __m256i notLetter = _mm256_cmpgt_epi8(
        _mm256_add_epi8(_mm256_or_si256(c, Load32(k.caseBit)), Load32(k.letterBias)),
        Load32(k.letterTop));
    *bad = _mm256_or_si256(*bad, _mm256_and_si256(notDigit, notLetter));
    const __m256i digits = _mm256_add_epi8(_mm256_and_si256(c, Load32(k.lowNibble)),
                                           _mm256_andnot_si256(notLetter, Load32(k.letterValue)));
    const __m256i fields = _mm256_maddubs_epi16(digits, Load32(k.weights));
    // Eight bytes in the low half of each 128-bit lane, then the two low halves side by side.
    const __m256i packed = _mm256_packus_epi16(fields, fields);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));
}

// ReadHexRunSse2 thirty-two characters at a time, on processors with AVX2, for runs of 32
// characters and more: the same tests and values in half the steps, the last 32 overlapping
// the ones before where the length asks for it.
__attribute__((target("avx2"))) bool ReadHexRunAvx2(const char* text, uint32_t length,
                                                    uint8_t* out, uint32_t* sum) {
    if (length < 32) return ReadHexRunSse2(text, length, out, sum);
    const Avx2Constants& k = *Avx2Table();
    __m256i bad = _mm256_setzero_si256();
    __m128i total = _mm_setzero_si128();
    const uint32_t whole = length & ~31u;
    for (uint32_t at = 0; at != whole; at += 32) {
        const __m128i bytes = ConvertThirtyTwo(text + at, &bad, k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at / 2), bytes);
        total = _mm_add_epi64(total, _mm_sad_epu8(bytes, _mm_setzero_si128()));
    }
    if (const uint32_t fresh = (length - whole) / 2; fresh != 0) {
        // Bytes before the last `fresh` are converted again, to the same values, and left
        // out of the sum.
        const __m128i bytes = ConvertThirtyTwo(text + length - 32, &bad, k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + length / 2 - 16), bytes);
        const __m128i keep =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.lastBytes + fresh));
        total = _mm_add_epi64(total, _mm_sad_epu8(_mm_and_si128(bytes, keep), _mm_setzero_si128()));
    }
    if (_mm256_movemask_epi8(bad) != 0) return false;
    *sum = static_cast<uint32_t>(_mm_cvtsi128_si32(total)) +
           static_cast<uint32_t>(_mm_extract_epi16(total, 4));
    return true;
}
#endif

#if defined(TOLVANE_HAVE_AVX2_RUN)
// Whether the processor has AVX2, read once when the module is loaded.
const bool g_hasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif
// False only while a test holds the SSE2 steps against the AVX2 ones.
bool g_avx2Allowed = true;

bool ReadHexRun(const char* text, uint32_t length, uint8_t* out, uint32_t* sum) {
#if defined(TOLVANE_HAVE_AVX2_RUN)
    if (g_hasAvx2 && g_avx2Allowed) return ReadHexRunAvx2(text, length, out, sum);
#endif
    return ReadHexRunSse2(text, length, out, sum);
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
        bytes[i] = static_cast<uint8_t>(value);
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
    // Each call gets its own copy of the offset, so that a host cannot move the run.
    const uint64_t distance = firstOffset - reinterpret_cast<uintptr_t>(bytes);
    auto write = [&](const uint8_t* at) {
        const uint64_t offset = reinterpret_cast<uintptr_t>(at) + distance;
        return target->WriteData(at, bufferNumber, &offset, &one) != 0;
    };
    try {
        // Four calls a step: the loop's own test once for four bytes.
        for (; end - byte >= 4; ++byte) {
            if (!write(byte)) return static_cast<uint32_t>(byte - bytes);
            if (!write(++byte)) return static_cast<uint32_t>(byte - bytes);
            if (!write(++byte)) return static_cast<uint32_t>(byte - bytes);
            if (!write(++byte)) return static_cast<uint32_t>(byte - bytes);
        }
        for (; byte != end; ++byte)
            if (!write(byte)) break;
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
[[gnu::always_inline]] inline uint32_t WriteInWindowRun(const uint8_t* bytes, uint32_t count,
                                                        uint64_t firstDistance,
                                                        const LoadRequest* request,
                                                        IBufferTarget* target,
                                                        const uint8_t* recordBytes,
                                                        uint64_t* dataSum) {
    const uint32_t fit = BytesBelowTop(firstDistance, request->bufferOffset, count);
    // WriteRun's result is `fit` when the host took every byte that fits, so the first
    // byte that wraps is the one reported as refused.
    return WriteRun(bytes, fit, firstDistance + request->bufferOffset, &request->bufferNumber,
                    target, recordBytes, dataSum);
}

// WriteInWindow for a record across an edge of the window: the run of its bytes that lies
// inside. Out of line: records across an edge are few.
[[gnu::noinline]] uint32_t WriteAcrossEdge(const uint8_t* bytes, uint32_t count, int64_t first,
                                           const LoadRequest* request, IBufferTarget* target,
                                           uint64_t* dataSum) {
    const int64_t sourceStart = request->sourceStart;
    const int64_t length = request->length;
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

// Writes those of bytes[0, count) whose addresses (from `address` on) lie inside the
// request's window, in ascending order. Returns the index of the byte that was refused (by
// the host, or because its offset would wrap), or `count`; a host exception is handled as in
// WriteRun.
[[gnu::always_inline]] inline uint32_t WriteInWindow(const uint8_t* bytes, uint32_t count,
                                                     uint32_t address, const LoadRequest* request,
                                                     IBufferTarget* target, uint64_t* dataSum) {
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
    return WriteAcrossEdge(bytes, count, first, request, target, dataSum);
}

// Address bytes of each accepted record type; 0 for every other type character.
struct TypeTable {
    int8_t addressBytes[256];
    constexpr TypeTable() : addressBytes() {
        Set("0159", 2);
        Set("28", 3);
        Set("37", 4);
    }
    constexpr void Set(const char* types, int8_t bytes) {
        for (; *types != '\0'; ++types) addressBytes[static_cast<unsigned char>(*types)] = bytes;
    }
};
constexpr TypeTable kTypes;

int AddressBytes(char type) { return kTypes.addressBytes[static_cast<unsigned char>(type)]; }

// The sum of the four bytes of an address (those above its width are 0).
uint32_t AddressSum(uint32_t address) {
    return (address & 0xFF) + (address >> 8 & 0xFF) + (address >> 16 & 0xFF) + (address >> 24);
}

// A record of an accepted type whose byte count, address and checksum have been read, and
// the data bytes that could be read.
struct ReadRecord {
    char type;
    uint32_t count;
    uint32_t address;
    uint32_t addressSum;   // of the address bytes
    uint8_t checksum;
    const uint8_t* data;   // the data bytes converted
    uint32_t dataBytes;    // how many the byte count gives
    uint32_t readable;     // how many were converted before the first unreadable field
    uint32_t readableSum;  // their sum
};

// The effects of a read record, in their order: the counters, the writes and the data sum,
// the checksum verdict. Both ways of reading a record end here, so they differ in nothing
// but how the fields were read.
[[gnu::always_inline]] inline int32_t FinishRecord(const char* recordText, const ReadRecord& r,
                                                   const LoadRequest* request,
                                                   IBufferTarget* target,
                                                   int32_t* dataRecordCount,
                                                   int32_t* expectedRecordCount,
                                                   uint64_t* dataSum, IProgressSink* sink,
                                                   CSRecordParser::DeliveredText* kept,
                                                   size_t plainLength) {
    const bool isData = r.type == '1' || r.type == '2' || r.type == '3';
    if (isData)
        ++*dataRecordCount;
    else if (r.type == '5')
        *expectedRecordCount = static_cast<int32_t>(r.address);

    // Every data byte is read and summed, and those inside the window are written, in
    // ascending order up to the first unreadable field or the first refused write. What the
    // host and dataSum see is the same as reading and writing them one by one.
    const uint32_t refused =
        isData ? WriteInWindow(r.data, r.readable, r.address, request, target, dataSum)
               : r.readable;
    if (refused < r.readable) {
        *dataSum += SumOf(r.data, refused + 1);
        CSRecordParser::ReportMessage(sink, IDS_WRITE_BUFFER_FAILED, 0);
        return RECORD_WRITE_FAILED;  // no checksum verdict after a refused write
    }
    *dataSum += r.readableSum;
    if (r.readable < r.dataBytes) return RECORD_MALFORMED;

    const uint64_t accumulator = uint64_t{r.count} + r.addressSum + r.readableSum;
    const uint8_t computed = static_cast<uint8_t>(0xFF - (accumulator & 0xFF));
    if (computed != r.checksum) {
        CSRecordParser::ReportInvalidRecord(recordText, IDS_INVALID_SRECORD, sink, kept,
                                            plainLength);
        return RECORD_INVALID;
    }
    return static_cast<int32_t>(r.dataBytes);
}

// Every argument there and more than the record mark and type before the end of the text.
bool Usable(const char* recordText, const LoadRequest* request, const IBufferTarget* target,
            const int32_t* dataRecordCount, const int32_t* expectedRecordCount,
            int32_t remaining) {
    return recordText != nullptr && request != nullptr && target != nullptr &&
           dataRecordCount != nullptr && expectedRecordCount != nullptr && remaining > 4;
}

// Records with at least this many bytes after the byte count span at least 16 characters
// of fields, the width of one SIMD step; shorter ones (ends, counts, records of a few data
// bytes) are rare and take the field-by-field path.
constexpr uint32_t kWholeRecordFrom = 7;

// Reads the record at `recordText` whole when it is the common one: of an accepted type,
// inside the text (`remaining` characters, more than 4) and made only of hexadecimal digits
// from its byte count to its checksum. Its fields go to `fields` (256 bytes), *r points into
// them; false, and nothing of use in *r, for any other record.
[[gnu::always_inline]] inline bool ReadWholeRecord(const char* recordText, int32_t remaining,
                                                   uint8_t* fields, ReadRecord* r) {
    const int high = Digit(recordText[2]);
    const int low = Digit(recordText[3]);
    const int addressBytes = AddressBytes(recordText[1]);
    if ((high | low) < 0 || addressBytes == 0) return false;
    const uint32_t count = static_cast<uint32_t>(high << 4 | low);
    if (count < kWholeRecordFrom || 4 + 2 * count > static_cast<uint32_t>(remaining))
        return false;
    uint32_t total;
    if (!ReadHexRun(recordText + 2, 2 * count + 2, fields, &total)) return false;
    r->type = recordText[1];
    r->count = count;
    // The byte count and then the address, most significant byte first.
    uint64_t head;
    std::memcpy(&head, fields, sizeof head);
    r->address = static_cast<uint32_t>((__builtin_bswap64(head) << 8) >> (64 - 8 * addressBytes));
    r->addressSum = AddressSum(r->address);
    r->checksum = fields[count];
    r->data = fields + 1 + addressBytes;
    r->dataBytes = count - static_cast<uint32_t>(addressBytes) - 1;
    r->readable = r->dataBytes;
    r->readableSum = total - count - r->addressSum - r->checksum;
    return true;
}

// The record mark `c` at or after `from` in [from, end), or null. Records follow each other
// with a line end between them, so the mark is nearly always among the first few
// characters: those are looked at before a search.
[[gnu::always_inline]] inline const char* FindMark(const char* from, const char* end, char c) {
    for (int k = 0; k < 4; ++k, ++from) {
        if (from == end) return nullptr;
        if (*from == c) return from;
    }
    return static_cast<const char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
}

}  // namespace

bool SetAvx2RunsForTesting(bool allowed) {
    g_avx2Allowed = allowed;
#if defined(TOLVANE_HAVE_AVX2_RUN)
    return g_hasAvx2;
#else
    return false;
#endif
}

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

[[gnu::always_inline]] inline int32_t CSRecordParser::ParseUsableRecord(
    const char* recordText, const LoadRequest* request, IBufferTarget* target,
    int32_t* dataRecordCount, int32_t* expectedRecordCount, int32_t remaining,
    IProgressSink* sink, const char** readTo) {
    // The common record is read whole: every field in one pass. Anything else, and a record
    // that turns out to hold another character, is read field by field, which gives every
    // result and report of a damaged record.
    uint8_t fields[256];  // byte count, address, data, checksum
    ReadRecord r;
    if (remaining > 4 && ReadWholeRecord(recordText, remaining, fields, &r)) {
        *readTo = recordText + 4 + 2 * r.count;
        // The mark, the type and the hexadecimal fields hold no line end.
        return FinishRecord(recordText, r, request, target, dataRecordCount, expectedRecordCount,
                            &dataSum, sink, keptText_, 4 + 2 * r.count);
    }
    return ParseRecordExact(recordText, request, target, dataRecordCount, expectedRecordCount,
                            remaining, sink);
}

int32_t CSRecordParser::ParseRecord(const char* recordText, const LoadRequest* request,
                                    IBufferTarget* target, int32_t* dataRecordCount,
                                    int32_t* expectedRecordCount, int32_t remaining,
                                    IProgressSink* sink) {
    if (!Usable(recordText, request, target, dataRecordCount, expectedRecordCount, remaining))
        return RECORD_MALFORMED;

    const char* readTo = recordText;
    return ParseUsableRecord(recordText, request, target, dataRecordCount, expectedRecordCount,
                             remaining, sink, &readTo);
}

int32_t CSRecordParser::ParseRecordExact(const char* recordText, const LoadRequest* request,
                                         IBufferTarget* target, int32_t* dataRecordCount,
                                         int32_t* expectedRecordCount, int32_t remaining,
                                         IProgressSink* sink) {
    if (!Usable(recordText, request, target, dataRecordCount, expectedRecordCount, remaining))
        return RECORD_MALFORMED;

    uint32_t count;
    if (!ReadByteField(recordText + 2, &count)) return RECORD_MALFORMED;
    if (4 + 2 * count > static_cast<uint32_t>(remaining)) {
        ReportMessage(sink, IDS_FORMAT_ERROR, 0);
        return RECORD_MALFORMED;
    }

    uint32_t checksumField;
    if (!ReadByteField(recordText + 2 + 2 * count, &checksumField)) return RECORD_MALFORMED;
    const uint8_t checksum = static_cast<uint8_t>(checksumField);

    const char type = recordText[1];
    const int addressBytes = AddressBytes(type);
    if (addressBytes == 0) {
        // A type that is not accepted: neither its address nor its data are read.
        ReportInvalidRecord(recordText, IDS_INVALID_SRECORD, sink, keptText_, 0);
        return RECORD_INVALID;
    }
    // No room for the address and the checksum: refused before anything past the record's
    // own characters is read.
    if (count < static_cast<uint32_t>(addressBytes) + 1) {
        ReportMessage(sink, IDS_FORMAT_ERROR, 0);
        return RECORD_MALFORMED;
    }
    uint32_t address;
    if (!ReadField(recordText + 4, 2 * addressBytes, &address)) return RECORD_MALFORMED;

    ReadRecord r;
    r.type = type;
    r.count = count;
    r.address = address;
    r.addressSum = AddressSum(address);
    r.checksum = checksum;
    uint8_t bytes[255];
    r.data = bytes;
    r.dataBytes = count - static_cast<uint32_t>(addressBytes) - 1;
    r.readable = ReadDataFields(recordText + 4 + 2 * addressBytes, r.dataBytes, bytes,
                                &r.readableSum);
    return FinishRecord(recordText, r, request, target, dataRecordCount, expectedRecordCount,
                        &dataSum, sink, keptText_, 0);
}

CSRecordParser::ScanTally CSRecordParser::ScanRecords(const char* start, const char* position,
                                                      const char* end,
                                                      const LoadRequest* request,
                                                      IBufferTarget* target,
                                                      IProgressSink* sink,
                                                      platform::FileBuffer* buffer) {
    ScanTally tally;
    // Nothing before the record being read is looked at again: its memory can go back to
    // the system, for the host's buffer to take, and the load holds only what is ahead.
    uintptr_t releaseAt = buffer != nullptr ? buffer->NextRelease() : UINTPTR_MAX;
    const uint32_t total = static_cast<uint32_t>(end - start);
    // Record marks: the first uppercase "S" ahead; only where none is left, the first
    // lowercase "s". Once no uppercase "S" lies ahead, none ever will, so the uppercase
    // search is not repeated and the scan stays one forward pass.
    bool upperAhead = true;
    // Where the search for the next mark starts: after a record read whole, its end, since
    // the hexadecimal digits up to there hold no mark.
    const char* searchFrom = position;
    while (position < end && tally.lastResult > RECORD_WRITE_FAILED) {
        const char* mark = nullptr;
        if (upperAhead) {
            mark = FindMark(searchFrom, end, 'S');
            upperAhead = mark != nullptr;
        }
        if (mark == nullptr) mark = FindMark(searchFrom, end, 's');
        if (mark == nullptr) break;
        if (reinterpret_cast<uintptr_t>(mark) >= releaseAt) {
            buffer->ReleaseBefore(mark);
            releaseAt = buffer->NextRelease();
        }

        // A record is at most 514 characters long, so clamping changes no outcome and lets
        // files of 2 to 4 GiB load.
        const uint64_t left = static_cast<uint64_t>(end - mark);
        const int32_t remaining = left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
        // ParseRecord without its argument checks, which the scan's arguments always pass.
        const char* readTo = mark;
        const int32_t result =
            ParseUsableRecord(mark, request, target, &tally.dataRecordCount,
                              &tally.expectedRecordCount, remaining, sink, &readTo);
        tally.lastResult = result;
        if (result < 0) tally.success = false;
        ReportProgress(sink, total, static_cast<uint32_t>(mark - start));
        position = result >= 1 ? mark + 2 * result : mark + 1;
        searchFrom = readTo > position ? readTo : position;
        if (result <= RECORD_WRITE_FAILED) break;
        if (result >= 0) ++tally.acceptedCount;
    }
    return tally;
}

}  // namespace tolvane
