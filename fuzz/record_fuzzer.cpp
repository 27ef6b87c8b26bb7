// SPDX-License-Identifier: MIT
// ParseRecord on arbitrary text, an arbitrary characters-remaining value and a random window,
// held against ParseRecordExact, its field-by-field path, on the same input.
//
// Input: a 32-byte header, then the text; a short input reads as zeros.
//   [0,8) sourceStart  [8,16) bufferOffset  [16,24) length
//   [24,28) remaining: 0 = the whole text; negative as given; else taken modulo size + 1
//   [28] bit 0: the text ends at `remaining` (the NUL stands right there, and the
//        allocation ends after it, so any read past the text is caught); otherwise the
//        text goes on after `remaining`, as it does when the scan clamps the count
//   [29] the 1-based write that the host refuses (0: none)
// For a record made only of hexadecimal digits an independent reading of it predicts the
// result, the writes and their bytes, including the refusal of a byte whose buffer offset
// would pass 2^64 - 1. Then the whole text is scanned, record after record, and held against
// the plain scan that reads every record field by field.
#include <cstdint>
#include <cstring>
#include <memory>

#include "checking_host.h"
#include "base/hex_digit.h"
#include "core/plain_scan.h"
#include "core/record_parser_access.h"
#include "srecord/srecord_parser.h"
#include "support/recording_host.h"

using tolvane::CSRecordParser;
using Access = tolvane::CSRecordParserTestAccess;
using tolvane::LoadRequest;
using tolvane::fuzzing::CheckingHost;
using tolvane::fuzzing::InputReader;
using tolvane::host::HexDigitValue;
using tolvane::testing::RecordingHost;

namespace {

constexpr size_t kHeaderSize = 32;

// The byte at hex-digit pair `at`, or -1.
int PairValue(const char* text, size_t at) {
    const int high = HexDigitValue(text[at]);
    const int low = HexDigitValue(text[at + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// For a data record of types 1 to 3 written in plain hexadecimal digits that fits the text,
// checks what the parser did against the record's own bytes.
void CheckDataRecord(const char* text, int32_t remaining, const LoadRequest& request,
                     const CheckingHost& host, int32_t result, int32_t counted) {
    if (remaining <= 4) return;
    const char type = text[1];
    const int addressBytes = type == '1' ? 2 : type == '2' ? 3 : type == '3' ? 4 : 0;
    const int count = PairValue(text, 2);
    if (addressBytes == 0 || count < 0 || 4 + 2 * count > remaining) return;
    if (count < addressBytes + 1) return;
    unsigned sum = 0;
    for (int k = 0; k <= count; ++k) {
        const int byte = PairValue(text, 2 + 2 * size_t(k));
        if (byte < 0) return;
        sum += unsigned(byte);
    }
    uint64_t address = 0;
    for (int k = 0; k < addressBytes; ++k) address = address << 8 | unsigned(PairValue(text, 4 + 2 * size_t(k)));
    const int dataBytes = count - addressBytes - 1;

    TOLVANE_CHECK(counted == 1, "data record counted %d times", counted);
    size_t expected = 0;
    bool wrapped = false;  // an in-window byte whose offset would pass 2^64 - 1: refused
    for (int i = 0; i < dataBytes; ++i) {
        const uint64_t at = address + static_cast<uint64_t>(i);  // below 2^33
        if (static_cast<int64_t>(at) < request.sourceStart || request.length < 0) continue;
        const uint64_t distance = at - static_cast<uint64_t>(request.sourceStart);
        if (request.length > 0 && distance >= static_cast<uint64_t>(request.length)) continue;
        if (distance > UINT64_MAX - request.bufferOffset) {
            wrapped = true;
            break;
        }
        TOLVANE_CHECK(expected < host.log.size(), "in-window byte %d not written", i);
        const uint64_t offset = distance + request.bufferOffset;
        TOLVANE_CHECK(host.log[expected].first == offset, "byte %d written at the wrong offset", i);
        const int byte = PairValue(text, 4 + 2 * size_t(addressBytes) + 2 * size_t(i));
        TOLVANE_CHECK(host.log[expected].second == byte, "byte %d written with the wrong value", i);
        ++expected;
    }
    TOLVANE_CHECK(expected == host.log.size(), "%zu writes for %zu in-window bytes",
                  host.log.size(), expected);
    // Byte count, address, data and checksum add up to FF in their low byte.
    const bool valid = (sum & 0xFF) == 0xFF;
    const int32_t predicted = wrapped ? -2 : valid ? dataBytes : -1;
    TOLVANE_CHECK(result == predicted, "result %d for a record that is %s", result,
                  wrapped ? "refused at the top of the offsets" : valid ? "valid" : "damaged");
}

// Scans the text [text, text + size) with ScanRecords and with the plain scan: the same
// tally, the same host calls in order, the same bytes and data sum.
void CheckScan(const char* text, size_t size, const LoadRequest& request, int refuseWrite) {
    struct Outcome {
        Access::ScanTally tally;
        RecordingHost host;
        uint64_t dataSum;
    };
    auto run = [&](bool plain, Outcome* out) {
        out->host.refuseWrite = refuseWrite;
        CSRecordParser parser;
        out->tally = plain ? tolvane::PlainScan(&parser, text, text + size, &request, &out->host,
                                                &out->host)
                           : Access::ScanRecords(parser, text, text, text + size, &request,
                                                 &out->host, &out->host);
        out->dataSum = Access::DataSum(parser);
    };
    Outcome scan, plain;
    run(false, &scan);
    run(true, &plain);
    const Access::ScanTally& a = scan.tally;
    const Access::ScanTally& b = plain.tally;
    TOLVANE_CHECK(a.lastResult == b.lastResult && a.acceptedCount == b.acceptedCount &&
                      a.success == b.success && a.dataRecordCount == b.dataRecordCount &&
                      a.expectedRecordCount == b.expectedRecordCount,
                  "scan tally (last %d, accepted %d) differs from the plain scan's (%d, %d)",
                  a.lastResult, a.acceptedCount, b.lastResult, b.acceptedCount);
    TOLVANE_CHECK(scan.host.calls == plain.host.calls,
                  "scan made %zu host calls, the plain scan %zu or others", scan.host.calls.size(),
                  plain.host.calls.size());
    TOLVANE_CHECK(scan.host.memory == plain.host.memory && scan.dataSum == plain.dataSum,
                  "scan bytes or data sum differ from the plain scan's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader in(data, size);
    LoadRequest request{};
    request.sourceStart = static_cast<int64_t>(in.Take(8));
    request.bufferOffset = in.Take(8);
    request.length = static_cast<int64_t>(in.Take(8));
    const uint32_t selector = static_cast<uint32_t>(in.Take(4));
    const uint8_t flags = static_cast<uint8_t>(in.Take(1));
    const uint8_t refuse = static_cast<uint8_t>(in.Take(1));
    in.Seek(kHeaderSize);
    request.bufferNumber = 1;

    const size_t textSize = in.restSize();
    int32_t remaining;
    if (selector == 0)
        remaining = textSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(textSize);
    else if (static_cast<int32_t>(selector) < 0)
        remaining = static_cast<int32_t>(selector);
    else
        remaining = static_cast<int32_t>(selector % (textSize + 1));
    const bool endsAtRemaining = (flags & 1) != 0 && remaining >= 0;
    const size_t kept = endsAtRemaining ? static_cast<size_t>(remaining) : textSize;

    std::unique_ptr<char[]> text(new char[kept + 1]);
    if (kept) std::memcpy(text.get(), in.rest(), kept);
    text[kept] = '\0';

    // A host for a lone record of this text that logs its writes.
    auto setUp = [&](CheckingHost& h) {
        h.scanning = true;
        h.refuseWrite = refuse;
        h.keepLog = true;
        h.recordText = text.get();
    };
    CheckingHost host(request, 0);
    setUp(host);
    CSRecordParser parser;
    int32_t dataRecordCount = 0;
    int32_t expectedRecordCount = -1;
    const int32_t result = Access::ParseRecord(parser, text.get(), &request, &host,
                                               &dataRecordCount, &expectedRecordCount, remaining,
                                               &host);

    // The field-by-field path, which ParseRecord leaves to records that are not all
    // hexadecimal digits, gives the same result and effects on every input.
    CheckingHost exactHost(request, 0);
    setUp(exactHost);
    CSRecordParser exactParser;
    int32_t exactDataRecordCount = 0;
    int32_t exactExpectedRecordCount = -1;
    const int32_t exactResult =
        Access::ParseRecordExact(exactParser, text.get(), &request, &exactHost,
                                 &exactDataRecordCount, &exactExpectedRecordCount, remaining,
                                 &exactHost);
    TOLVANE_CHECK(result == exactResult, "result %d, field by field %d", result, exactResult);
    TOLVANE_CHECK(host.log == exactHost.log, "writes differ from the field-by-field path");
    TOLVANE_CHECK(host.errors == exactHost.errors && host.lastMessage == exactHost.lastMessage &&
                      host.refused == exactHost.refused,
                  "reports differ from the field-by-field path");
    TOLVANE_CHECK(dataRecordCount == exactDataRecordCount &&
                      expectedRecordCount == exactExpectedRecordCount &&
                      Access::DataSum(parser) == Access::DataSum(exactParser),
                  "counters or data sum differ from the field-by-field path");

    TOLVANE_CHECK(result >= -3 && result <= 252, "result %d", result);
    TOLVANE_CHECK(dataRecordCount == 0 || dataRecordCount == 1, "count went to %d", dataRecordCount);
    TOLVANE_CHECK(host.recordWrites <= 252, "%u writes for one record", host.recordWrites);
    TOLVANE_CHECK(Access::DataSum(parser) <= 255u * 253u, "data sum %llu for one record",
                  static_cast<unsigned long long>(Access::DataSum(parser)));
    if (result >= 0) {
        TOLVANE_CHECK(host.errors == 0, "accepted record with an error report");
        TOLVANE_CHECK(remaining > 4 && 4 + 2 * result <= remaining, "accepted past the text");
        TOLVANE_CHECK(host.recordWrites <= static_cast<uint32_t>(result), "more writes than bytes");
    }
    // A refused write ends the record at once with -2, and only a refusal does: by the host,
    // or by the module for a byte whose offset would pass 2^64 - 1, which only a request
    // with room for fewer offsets than the addresses can span allows.
    const uint64_t top = (uint64_t{1} << 32) + 251;  // above every data byte's address
    const bool canWrap = request.sourceStart <= static_cast<int64_t>(top) &&
                         top - static_cast<uint64_t>(request.sourceStart) >
                             UINT64_MAX - request.bufferOffset;
    TOLVANE_CHECK(host.refused == 0 || result == -2, "result %d after %u refused writes", result,
                  host.refused);
    TOLVANE_CHECK(result != -2 || host.refused != 0 || canWrap,
                  "result -2 without a refused write");
    // The oracle reads only characters inside the text.
    if (host.refused == 0 && remaining > 0 && static_cast<size_t>(remaining) <= kept)
        CheckDataRecord(text.get(), remaining, request, host, result, dataRecordCount);

    CheckScan(text.get(), kept, request, refuse);
    return 0;
}
