// SPDX-License-Identifier: MIT
// The record parser: one S-record at its fixed field positions, verified, counted, and its
// in-window data bytes written one at a time.
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "messages/catalogue.h"
#include "platform/input_file.h"
#include "srecord/hex_run.h"
#include "srecord/hex_run_steps.h"
#include "srecord/reporting.h"
#include "srecord/srecord_parser.h"

namespace tolvane {

namespace {

bool IsFieldSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the `width` characters at `text` as one field. Fields made of digits only, by far
// the common case, are converted directly; anything else (blanks, NUL bytes, bad digits)
// goes through ReadHexField on a scratch copy, which gives the exact result.
bool ReadField(const char* text, int width, uint32_t* value) {
    uint32_t v = 0;
    for (int k = 0; k < width; ++k) {
        const int d = HexDigit(text[k]);
        if (d < 0) {
            char scratch[9];
            std::memcpy(scratch, text, static_cast<size_t>(width));
            scratch[width] = '\0';
            return ReadHexField(scratch, value) == 0;
        }
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

// ReadField of the two characters at `text`: at most two digits, so a value below 0x100.
bool ReadByteField(const char* text, uint32_t* value) {
    const int high = HexDigit(text[0]);
    const int low = HexDigit(text[1]);
    if ((high | low) >= 0) {
        *value = static_cast<uint32_t>(high << 4 | low);
        return true;
    }
    return ReadField(text, 2, value);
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

// Where a run of data bytes goes: the host, the buffer number, and the data sum that a
// host exception completes.
struct RunTarget {
    IBufferTarget* target;
    const int32_t* bufferNumber;
    uint64_t* dataSum;
};

// Writes bytes[0, count) at the buffer offsets from `firstOffset` on, one WriteData call of
// one byte each. Returns the index of the byte that the host refused, or `count`. Should the
// host throw, the record's bytes from `recordBytes` up to the one it was writing are added to
// the data sum, as reading them one by one would have done. Out of line, with the fewest
// values live across the calls, so that they all stay in registers.
[[gnu::noinline]] uint32_t WriteRun(const uint8_t* bytes, uint32_t count, uint64_t firstOffset,
                                    const RunTarget& to, const uint8_t* recordBytes) {
    const uint64_t one = 1;
    const uint8_t* byte = bytes;
    const uint8_t* const end = bytes + count;
    IBufferTarget* const target = to.target;
    const int32_t* const bufferNumber = to.bufferNumber;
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
        *to.dataSum += SumOf(recordBytes, static_cast<uint32_t>(byte - recordBytes) + 1);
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
    const RunTarget to{target, &request->bufferNumber, dataSum};
    return WriteRun(bytes, fit, firstDistance + request->bufferOffset, to, recordBytes);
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
    uint8_t checksum;
    const uint8_t* data;   // the data bytes converted
    uint32_t dataBytes;    // how many the byte count gives
    uint32_t readable;     // how many were converted before the first unreadable field
    uint32_t readableSum;  // their sum
    uint32_t recordSum;    // of the byte count, the address, those bytes and the checksum
};

// The window of a load as bounds on the addresses of a record's data bytes, for the scan's
// common record: one whose first data byte's address is at least `low` and whose last one's
// is at most `high` lies wholly inside the window, and every one of its bytes has a buffer
// offset below 2^64, so WriteInWindow would write them all in one run from OffsetOf(first).
// Taken once for a whole scan; every other record (across an edge, outside the window, at
// the top of the offsets) goes through WriteInWindow.
class RunWindow {
public:
    explicit RunWindow(const LoadRequest& request) {
        if (request.length < 0) return;  // an empty window: no record takes one run
        // The largest distance past sourceStart that is inside the window and whose offset
        // does not wrap.
        uint64_t most =
            request.length == 0 ? UINT64_MAX : static_cast<uint64_t>(request.length) - 1;
        const uint64_t room = UINT64_MAX - request.bufferOffset;
        if (room < most) most = room;
        if (request.sourceStart >= 0) {
            const uint64_t first = static_cast<uint64_t>(request.sourceStart);
            low_ = first;
            high_ = most >= kAbove || first >= kAbove - most ? kAbove : first + most;
        } else {
            const uint64_t below = uint64_t{0} - static_cast<uint64_t>(request.sourceStart);
            if (most < below) return;  // the window ends below address 0
            low_ = 0;
            high_ = most - below < kAbove ? most - below : kAbove;
        }
        offsetOfZero_ = request.bufferOffset - static_cast<uint64_t>(request.sourceStart);
    }

    bool Holds(uint64_t first, uint64_t last) const { return first >= low_ && last <= high_; }
    // The buffer offset of a byte at `address` that the window holds.
    uint64_t OffsetOf(uint64_t address) const { return address + offsetOfZero_; }

private:
    // Above the address of every data byte (below 2^32 + 2^8): a bound past it is as good
    // as none.
    static constexpr uint64_t kAbove = uint64_t{1} << 33;
    uint64_t low_ = 1;
    uint64_t high_ = 0;  // below low_: none
    uint64_t offsetOfZero_ = 0;  // the buffer offset of address 0, modulo 2^64
};

// The window as bounds for records written in one run, where their bytes go, and the
// hexadecimal steps in force: what every record of a scan is read against, taken once.
struct RecordReader {
    RecordReader(const LoadRequest& request, IBufferTarget* target, uint64_t* dataSum)
        : window(request), to{target, &request.bufferNumber, dataSum},
          readHexRun(ChosenHexRun()) {}
    RunWindow window;
    RunTarget to;
    HexRunFunction readHexRun;
};

// The hexadecimal steps of a record read whole: those in force, through ReadHexRun's choice
// (for single records and the scan's uncommon ones), or one kind inline (for the scan's loop
// over common records, built once for each kind).
struct ChosenSteps {
    HexRunFunction read;
    bool Read(const char* text, uint32_t length, uint8_t* out, uint32_t* sum) const {
        return read(text, length, out, sum);
    }
};
struct Sse2Steps {
    static bool Read(const char* text, uint32_t length, uint8_t* out, uint32_t* sum) {
        return hex_steps::ReadHexRunSse2(text, length, out, sum);
    }
};
#if defined(TOLVANE_HAVE_AVX2_RUN)
struct Avx2Steps {
    __attribute__((target("avx2"))) static bool Read(const char* text, uint32_t length,
                                                     uint8_t* out, uint32_t* sum) {
        return hex_steps::ReadHexRunAvx2(text, length, out, sum);
    }
};
#endif

// WriteInWindow, out of line, for a record read whole that the window does not hold in one
// run: across an edge, outside, or at the top of the offsets.
[[gnu::noinline]] uint32_t WriteInWindowApart(const uint8_t* bytes, uint32_t count,
                                              uint32_t address, const LoadRequest* request,
                                              IBufferTarget* target, uint64_t* dataSum) {
    return WriteInWindow(bytes, count, address, request, target, dataSum);
}

// The effects of a read record, in their order: the counters, the writes and the data sum,
// the checksum verdict. Both ways of reading a record end here, so they differ in nothing
// but how the fields were read, and in that a record read whole is written through
// `reader` (null for one read field by field): in one run where its window holds it.
[[gnu::always_inline]] inline int32_t FinishRecord(const char* recordText, const ReadRecord& r,
                                                   const LoadRequest* request,
                                                   IBufferTarget* target,
                                                   int32_t* dataRecordCount,
                                                   int32_t* expectedRecordCount,
                                                   uint64_t* dataSum, IProgressSink* sink,
                                                   DeliveredText* kept, size_t plainLength,
                                                   const RecordReader* reader) {
    const bool isData = r.type == '1' || r.type == '2' || r.type == '3';
    if (isData)
        ++*dataRecordCount;
    else if (r.type == '5')
        *expectedRecordCount = static_cast<int32_t>(r.address);

    // Every data byte is read and summed, and those inside the window are written, in
    // ascending order up to the first unreadable field or the first refused write. What the
    // host and dataSum see is the same as reading and writing them one by one.
    uint32_t refused = r.readable;
    if (isData) {
        if (reader == nullptr)
            refused = WriteInWindow(r.data, r.readable, r.address, request, target, dataSum);
        else if (r.readable != 0 &&
                 reader->window.Holds(r.address, uint64_t{r.address} + (r.readable - 1)))
            refused = WriteRun(r.data, r.readable, reader->window.OffsetOf(r.address),
                               reader->to, r.data);
        else
            refused = WriteInWindowApart(r.data, r.readable, r.address, request, target, dataSum);
    }
    if (refused < r.readable) {
        *dataSum += SumOf(r.data, refused + 1);
        ReportMessage(sink, IDS_WRITE_BUFFER_FAILED, 0);
        return RECORD_WRITE_FAILED;  // no checksum verdict after a refused write
    }
    *dataSum += r.readableSum;
    if (r.readable < r.dataBytes) return RECORD_MALFORMED;

    // The checksum is FF less the low byte of the sum of the other bytes: with it, the low
    // byte of the record's sum is FF.
    if ((r.recordSum & 0xFF) != 0xFF) {
        ReportInvalidRecord(recordText, IDS_INVALID_SRECORD, sink, kept, plainLength);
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

// The characters of the longest record: mark, type, byte count and 255 bytes.
constexpr int32_t kLongestRecord = 4 + 2 * 255;

// The sum of the byte count and the address bytes: the first 1 + addressBytes (2 to 5)
// bytes of `fields`.
inline uint32_t HeadSum(const uint8_t* fields, int addressBytes) {
#if defined(__SSE2__)
    // One sum of absolute differences over the masked first eight bytes.
    alignas(16) static constexpr uint64_t kHeadMask[5] = {0, 0, 0xFFFFFF, 0xFFFFFFFF,
                                                          0xFFFFFFFFFF};
    const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fields));
    const __m128i mask = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kHeadMask + addressBytes));
    return static_cast<uint32_t>(
        _mm_cvtsi128_si32(_mm_sad_epu8(_mm_and_si128(head, mask), _mm_setzero_si128())));
#else
    uint32_t sum = 0;
    for (int k = 0; k <= addressBytes; ++k) sum += fields[k];
    return sum;
#endif
}

// Reads the record at `recordText` whole when it is the common one: of an accepted type,
// inside the text (`remaining` characters) and made only of hexadecimal digits from its byte
// count to its checksum. Its fields go to `fields` (256 bytes), *r points into them; false,
// and nothing of use in *r, for any other record.
template <typename Steps>
[[gnu::always_inline]] inline bool ReadWholeRecord(const char* recordText, int32_t remaining,
                                                   const Steps& steps, uint8_t* fields,
                                                   ReadRecord* r) {
    if (remaining <= 4) return false;
    const int high = HexDigit(recordText[2]);
    const int low = HexDigit(recordText[3]);
    const int addressBytes = AddressBytes(recordText[1]);
    if ((high | low) < 0 || addressBytes == 0) return false;
    const uint32_t count = static_cast<uint32_t>(high << 4 | low);
    if (count < kWholeRecordFrom || 4 + 2 * count > static_cast<uint32_t>(remaining))
        return false;
    uint32_t total;
    if (!steps.Read(recordText + 2, 2 * count + 2, fields, &total)) return false;
    r->type = recordText[1];
    r->count = count;
    // The byte count and then the address, most significant byte first.
    uint64_t head;
    std::memcpy(&head, fields, sizeof head);
    r->address = static_cast<uint32_t>((__builtin_bswap64(head) << 8) >> (64 - 8 * addressBytes));
    const uint32_t headSum = HeadSum(fields, addressBytes);
    r->checksum = fields[count];
    r->data = fields + 1 + addressBytes;
    r->dataBytes = count - static_cast<uint32_t>(addressBytes) - 1;
    r->readable = r->dataBytes;
    r->readableSum = total - headSum - r->checksum;
    r->recordSum = total;
    return true;
}

// Parses the record at `recordText` when ReadWholeRecord reads it: true, with its result in
// *result and where its hexadecimal digits end in *readTo. False, with nothing done, for any
// other record, which is left to the field-by-field reading.
template <typename Steps>
[[gnu::always_inline]] inline bool ParseWholeRecord(const char* recordText, int32_t remaining,
                                                    const RecordReader& reader, const Steps& steps,
                                                    const LoadRequest* request,
                                                    int32_t* dataRecordCount,
                                                    int32_t* expectedRecordCount,
                                                    IProgressSink* sink, DeliveredText* kept,
                                                    int32_t* result, const char** readTo) {
    uint8_t fields[256];  // byte count, address, data, checksum
    ReadRecord r;
    if (!ReadWholeRecord(recordText, remaining, steps, fields, &r)) return false;
    *readTo = recordText + 4 + 2 * r.count;
    // The mark, the type and the hexadecimal fields hold no line end.
    *result = FinishRecord(recordText, r, request, reader.to.target, dataRecordCount,
                           expectedRecordCount, reader.to.dataSum, sink, kept, 4 + 2 * r.count,
                           &reader);
    return true;
}

// The record mark `c` at or after `from` in [from, end), or null. Records follow each other
// with a line end between them, so the mark is nearly always among the first few
// characters: those are looked at before a search.
[[gnu::always_inline]] inline const char* FindMark(const char* from, const char* end, char c) {
    if (end - from >= 4) {
        for (int k = 0; k < 4; ++k, ++from)
            if (*from == c) return from;
    } else {
        for (; from != end; ++from)
            if (*from == c) return from;
        return nullptr;
    }
    return static_cast<const char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
}

// The scan's common case and what it carries: record after record read whole, each with
// its mark (`markChar`) among the first four characters from `searchFrom` on and before
// `limit`, so that nothing is to be given back before it and the longest record has room
// after it. Anything else is left to the scan's other steps, before any of its effects.
struct CommonRecords {
    const char* searchFrom;  // where the next search starts; moved on past each record
    uintptr_t limit;
    char markChar;
    const char* start;  // of the text, for progress
    uint32_t total;
    const RecordReader* reader;
    const LoadRequest* request;
    IProgressSink* sink;
    DeliveredText* kept;
    int32_t* lastResult;
    int32_t* acceptedCount;
    bool* success;
    int32_t* dataRecordCount;
    int32_t* expectedRecordCount;
};

// Reads common records from run->searchFrom on with the hexadecimal steps `steps`: true when
// a record stops the scan, false at the first record that is not a common one.
template <typename Steps>
[[gnu::always_inline]] inline bool ReadCommonRecords(CommonRecords* run, const Steps& steps) {
    // Copies, so that none is read again after each call into the host.
    const char* searchFrom = run->searchFrom;
    const uintptr_t limit = run->limit;
    const char markChar = run->markChar;
    const char* const start = run->start;
    const uint32_t total = run->total;
    const RecordReader* const reader = run->reader;
    const LoadRequest* const request = run->request;
    IProgressSink* const sink = run->sink;
    DeliveredText* const kept = run->kept;
    int32_t* const dataRecordCount = run->dataRecordCount;
    int32_t* const expectedRecordCount = run->expectedRecordCount;
    int32_t lastResult = *run->lastResult;
    int32_t accepted = 0;
    bool stopped = false;
    while (reinterpret_cast<uintptr_t>(searchFrom) < limit) {
        const char* mark = searchFrom;
        if (mark[0] != markChar && *++mark != markChar && *++mark != markChar &&
            *++mark != markChar)
            break;
        if (reinterpret_cast<uintptr_t>(mark) >= limit) break;
        int32_t result;
        const char* readTo;
        if (!ParseWholeRecord(mark, kLongestRecord, *reader, steps, request, dataRecordCount,
                              expectedRecordCount, sink, kept, &result, &readTo))
            break;
        lastResult = result;
        ReportProgress(sink, total, static_cast<uint32_t>(mark - start));
        if (result >= 0) {
            ++accepted;
        } else {
            *run->success = false;
            if (result <= RECORD_WRITE_FAILED) {
                stopped = true;
                break;
            }
        }
        searchFrom = readTo;
    }
    *run->lastResult = lastResult;
    *run->acceptedCount += accepted;
    run->searchFrom = searchFrom;
    return stopped;
}

// ReadCommonRecords with the steps inline, once for each kind.
[[gnu::noinline, gnu::flatten]] bool ReadCommonRecordsSse2(CommonRecords* run) {
    return ReadCommonRecords(run, Sse2Steps{});
}
#if defined(TOLVANE_HAVE_AVX2_RUN)
[[gnu::noinline, gnu::flatten]] __attribute__((target("avx2"))) bool ReadCommonRecordsAvx2(
    CommonRecords* run) {
    return ReadCommonRecords(run, Avx2Steps{});
}
#endif

}  // namespace

int32_t ReadHexField(const char* field, uint32_t* value) {
    *value = 0;
    while (IsFieldSpace(*field)) ++field;
    for (int k = 0; k < 8 && *field != '\0'; ++k, ++field) {
        const int d = HexDigit(*field);
        if (d < 0) return -1;
        *value = *value * 16 + static_cast<uint32_t>(d);
    }
    return 0;
}

int32_t CSRecordParser::ParseRecord(const char* recordText, const LoadRequest* request,
                                    IBufferTarget* target, int32_t* dataRecordCount,
                                    int32_t* expectedRecordCount, int32_t remaining,
                                    IProgressSink* sink) {
    if (!Usable(recordText, request, target, dataRecordCount, expectedRecordCount, remaining))
        return RECORD_MALFORMED;

    // The common record is read whole: every field in one pass. Anything else, and a record
    // that turns out to hold another character, is read field by field, which gives every
    // result and report of a damaged record.
    const RecordReader reader(*request, target, &dataSum_);
    int32_t result;
    const char* readTo;
    if (ParseWholeRecord(recordText, remaining, reader, ChosenSteps{reader.readHexRun}, request,
                         dataRecordCount, expectedRecordCount, sink, keptText_, &result, &readTo))
        return result;
    return ParseRecordExact(recordText, request, target, dataRecordCount, expectedRecordCount,
                            remaining, sink);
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
    r.checksum = checksum;
    uint8_t bytes[255];
    r.data = bytes;
    r.dataBytes = count - static_cast<uint32_t>(addressBytes) - 1;
    r.readable = ReadDataFields(recordText + 4 + 2 * addressBytes, r.dataBytes, bytes,
                                &r.readableSum);
    r.recordSum = count + AddressSum(address) + r.readableSum + checksum;
    return FinishRecord(recordText, r, request, target, dataRecordCount, expectedRecordCount,
                        &dataSum_, sink, keptText_, 0, nullptr);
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
    const RecordReader reader(*request, target, &dataSum_);
#if defined(TOLVANE_HAVE_AVX2_RUN)
    const bool avx2 = HexRunsInAvx2();
#endif
    // Record marks: the first uppercase "S" ahead; only where none is left, the first
    // lowercase "s". Once no uppercase "S" lies ahead, none ever will, so the uppercase
    // search is not repeated and the scan stays one forward pass.
    bool upperAhead = true;
    // Where the search for the next mark starts: after a record read whole, its end, since
    // the hexadecimal digits up to there hold no mark; after any other, `position`.
    const char* searchFrom = position;
    // Marks at least this far before the end have room for the longest record (and a search
    // of four characters before them), so the records there need no test of the end.
    const uintptr_t roomy = end - start > kLongestRecord
                                ? reinterpret_cast<uintptr_t>(end) - kLongestRecord
                                : 0;
    while (position < end) {
        // The common case, record after record read whole with its mark among the first
        // four characters of the search, before `limit`: nothing to give back before it and
        // room for the longest record after it. Anything else is left to the steps below,
        // before any of its effects.
        CommonRecords run{searchFrom,
                          releaseAt < roomy ? releaseAt : roomy,
                          upperAhead ? 'S' : 's',
                          start,
                          total,
                          &reader,
                          request,
                          sink,
                          keptText_,
                          &tally.lastResult,
                          &tally.acceptedCount,
                          &tally.success,
                          &tally.dataRecordCount,
                          &tally.expectedRecordCount};
#if defined(TOLVANE_HAVE_AVX2_RUN)
        const bool stopped = avx2 ? ReadCommonRecordsAvx2(&run) : ReadCommonRecordsSse2(&run);
#else
        const bool stopped = ReadCommonRecordsSse2(&run);
#endif
        if (stopped) return tally;
        searchFrom = run.searchFrom;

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
        int32_t result;
        const char* readTo;
        if (ParseWholeRecord(mark, remaining, reader, ChosenSteps{reader.readHexRun}, request,
                             &tally.dataRecordCount, &tally.expectedRecordCount, sink, keptText_,
                             &result, &readTo)) {
            // Its end lies past mark + 2 * result and no further than `end`, so the next
            // search starts there, and finds nothing where the text ends.
            tally.lastResult = result;
            ReportProgress(sink, total, static_cast<uint32_t>(mark - start));
            if (result >= 0) {
                ++tally.acceptedCount;
            } else {
                tally.success = false;
                if (result <= RECORD_WRITE_FAILED) break;
            }
            searchFrom = readTo;
            continue;
        }
        result = ParseRecordExact(mark, request, target, &tally.dataRecordCount,
                                  &tally.expectedRecordCount, remaining, sink);
        tally.lastResult = result;
        if (result < 0) tally.success = false;
        ReportProgress(sink, total, static_cast<uint32_t>(mark - start));
        if (result <= RECORD_WRITE_FAILED) break;
        if (result >= 0) ++tally.acceptedCount;
        position = result >= 1 ? mark + 2 * result : mark + 1;
        searchFrom = position;
    }
    return tally;
}

}  // namespace tolvane
