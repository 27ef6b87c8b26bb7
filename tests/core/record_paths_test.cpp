// SPDX-License-Identifier: MIT
// ParseRecord reads an all-hexadecimal record whole and hands anything else to
// ParseRecordExact, which reads field by field. The two must agree on every input: here
// over random records of every type and length, clean and damaged (bad digits, blanks, NUL
// bytes, bytes above 0x7F, wrong checksums and byte counts, texts cut short), in random
// windows and buffer offsets up to the top of the offsets, with refused writes, with the
// whole-record conversion in AVX2 steps and in SSE2 steps. Each case compares the result,
// everything the host saw in order, the bytes written, both counters and the data sum.
// The scan of a whole text, which reads records whole inline and starts its search for the
// next mark after a record read whole, is held against a plain scan that searches from
// where each record leaves off and reads every record field by field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/plain_scan.h"
#include "core/record_parser_access.h"
#include "srecord/hex_run.h"
#include "srecord/reporting.h"
#include "srecord/srecord_parser.h"
#include "support/catalogue_names.h"
#include "support/recording_host.h"
#include "support/srec_writer.h"

namespace tolvane {
namespace {

using Access = CSRecordParserTestAccess;

using testing::RecordingHost;

struct Case {
    std::string text;      // from the record mark on
    int32_t remaining;
    bool endsAtRemaining;  // the allocation ends right after the NUL at `remaining`
    LoadRequest request{};
    int refuseWrite = 0;
    int32_t dataRecords = 0;
    int32_t expected = -1;
};

class Generator {
public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    Case Next() {
        Case c;
        c.text = Record();
        if (Pick(2) == 0) Damage(&c.text);
        c.text += Pick(3) == 0 ? "\n" : "\r\n";
        if (Pick(2) == 0) c.text += Record();
        const int32_t size = static_cast<int32_t>(c.text.size());
        switch (Pick(6)) {
            case 0: c.remaining = static_cast<int32_t>(Pick(static_cast<uint32_t>(size) + 1)); break;
            case 1: c.remaining = 4 + static_cast<int32_t>(Pick(8)); break;
            default: c.remaining = size; break;
        }
        if (c.remaining > size) c.remaining = size;
        c.endsAtRemaining = Pick(2) == 0;
        Window(&c.request);
        c.refuseWrite = Pick(4) == 0 ? 1 + static_cast<int>(Pick(40)) : 0;
        c.dataRecords = static_cast<int32_t>(Pick(5));
        c.expected = Pick(2) == 0 ? -1 : static_cast<int32_t>(Pick(100));
        return c;
    }

private:
    uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
    uint64_t Wide() { return uint64_t{random_()} << 32 | random_(); }

    // A well-formed record of any type, mostly of accepted ones, with any number of data
    // bytes that fits, in any letter case; now and then one of a type that is not accepted.
    std::string Record() {
        static const int kTypes[] = {0, 1, 2, 3, 3, 3, 1, 2, 5, 7, 8, 9, 4, 6};
        const int type = kTypes[Pick(sizeof kTypes / sizeof kTypes[0])];
        const int addressBytes = testing::AddressBytes(type);
        const size_t most = 255 - static_cast<size_t>(addressBytes) - 1;
        size_t size;
        switch (Pick(4)) {
            case 0: size = Pick(8); break;
            case 1: size = Pick(static_cast<uint32_t>(most) + 1); break;
            default: size = 16 + 16 * Pick(3); break;
        }
        std::vector<uint8_t> data(size);
        for (uint8_t& b : data) b = static_cast<uint8_t>(random_());
        uint64_t address = Pick(3) == 0 ? 0xFFFFFFFFu - Pick(64) : random_();
        testing::RecordStyle style;
        style.letters = static_cast<testing::Letters>(Pick(3));
        style.badChecksum = Pick(5) == 0;
        std::string out;
        testing::AppendRecord(&out, type, address, addressBytes, data.data(), data.size(), style);
        if (Pick(8) == 0) out[1] = "4ASx "[Pick(5)];  // a type character that is no type
        return out;
    }

    // One to three characters anywhere after the mark replaced: by a character that is no
    // hexadecimal digit, or by a digit that only changes a value (the byte count included).
    void Damage(std::string* text) {
        static const char kReplacements[] = {'G', 'g', 'Z', ' ', '\t', '\r', '\n', '\0', 'S',
                                             's', '\x80', '\xFF', '0', '9', 'a', 'F', 'f'};
        const uint32_t times = 1 + Pick(3);
        for (uint32_t k = 0; k < times; ++k) {
            const size_t at = 1 + Pick(static_cast<uint32_t>(text->size() - 1));
            (*text)[at] = kReplacements[Pick(sizeof kReplacements)];
        }
    }

    // A window and buffer offset: none, around the record's addresses, past them, empty,
    // and offsets near 2^64 so that some bytes would wrap.
    void Window(LoadRequest* r) {
        switch (Pick(5)) {
            case 0: r->sourceStart = 0; break;
            case 1: r->sourceStart = static_cast<int64_t>(random_()); break;
            case 2: r->sourceStart = static_cast<int64_t>(0xFFFFFFF0u + Pick(32)); break;
            case 3: r->sourceStart = -static_cast<int64_t>(Pick(1000)); break;
            default: r->sourceStart = INT64_MIN; break;
        }
        switch (Pick(5)) {
            case 0: r->length = static_cast<int64_t>(Pick(300)); break;
            case 1: r->length = -1 - static_cast<int64_t>(Pick(5)); break;
            case 2: r->length = static_cast<int64_t>(Wide() >> 1); break;
            default: r->length = 0; break;
        }
        switch (Pick(4)) {
            case 0: r->bufferOffset = Wide(); break;
            case 1: r->bufferOffset = UINT64_MAX - Pick(300) - 0xFFFFFFFFu * Pick(2); break;
            default: r->bufferOffset = Pick(1000); break;
        }
        r->bufferNumber = 3;
    }

    std::mt19937 random_;
};

struct Outcome {
    int32_t result;
    std::vector<std::string> calls;
    std::map<uint64_t, uint8_t> memory;
    int32_t dataRecords;
    int32_t expected;
    uint64_t dataSum;
};

using Path = decltype(&Access::ParseRecord);

Outcome Parse(const Case& c, Path path) {
    // The text as the scan holds it: NUL-terminated, and either ending at `remaining` or
    // going on past it; copied exactly so that a read past the allocation is caught.
    const size_t kept = c.endsAtRemaining ? static_cast<size_t>(c.remaining) : c.text.size();
    std::unique_ptr<char[]> text(new char[kept + 1]);
    std::memcpy(text.get(), c.text.data(), kept);
    text[kept] = '\0';

    RecordingHost host;
    static const std::map<std::string, std::string> names = testing::CatalogueNames();
    host.names = names;
    host.refuseWrite = c.refuseWrite;
    CSRecordParser parser;
    Access::DataSum(parser) = 7;
    Outcome out;
    out.dataRecords = c.dataRecords;
    out.expected = c.expected;
    out.result = path(parser, text.get(), &c.request, &host, &out.dataRecords, &out.expected,
                      c.remaining, &host);
    out.calls = std::move(host.calls);
    out.memory = std::move(host.memory);
    out.dataSum = Access::DataSum(parser);
    return out;
}

bool Light() {
    const char* light = std::getenv("TOLVANE_TEST_LIGHT");
    return light != nullptr && *light != '\0' && *light != '0';
}

// Runs `body` with the whole-record conversion in AVX2 steps (where the processor has them)
// and then in SSE2 steps.
template <typename Body>
void WithEachConversion(Body body) {
    const bool avx2 = SetAvx2RunsForTesting(true);  // whether the processor has AVX2
    for (const bool allowed : {true, false}) {
        if (allowed && !avx2) continue;  // a processor without AVX2: SSE2 only
        SCOPED_TRACE(allowed ? "AVX2 steps" : "SSE2 steps");
        SetAvx2RunsForTesting(allowed);
        body();
    }
    SetAvx2RunsForTesting(true);
}

TEST(RecordPaths, WholeRecordAndFieldByFieldAgree) {
    WithEachConversion([] {
        Generator generator(20260101);
        const int cases = Light() ? 3000 : 60000;
        int accepted = 0;
        for (int n = 0; n < cases; ++n) {
            const Case c = generator.Next();
            const Outcome whole = Parse(c, &Access::ParseRecord);
            const Outcome exact = Parse(c, &Access::ParseRecordExact);
            const bool same = whole.result == exact.result && whole.calls == exact.calls &&
                              whole.memory == exact.memory &&
                              whole.dataRecords == exact.dataRecords &&
                              whole.expected == exact.expected && whole.dataSum == exact.dataSum;
            ASSERT_TRUE(same) << "case " << n << ": \"" << c.text.substr(0, 80)
                              << "\" remaining " << c.remaining << ", results " << whole.result
                              << " and " << exact.result << ", " << whole.calls.size() << " and "
                              << exact.calls.size() << " host calls, sums " << whole.dataSum
                              << " and " << exact.dataSum;
            if (whole.result >= 0) ++accepted;
        }
        // Both kinds of record were met: the generator is not all damage.
        EXPECT_GT(accepted, cases / 10);
        EXPECT_LT(accepted, cases - cases / 10);
    });
}

struct ScanOutcome {
    Access::ScanTally tally;
    std::vector<std::string> calls;
    std::map<uint64_t, uint8_t> memory;
    uint64_t dataSum;
};

// Scans `text` with ScanRecords and with the plain scan, and compares everything: the tally,
// every host call in order, the bytes written and the data sum.
void ExpectSameScan(const std::string& text, const LoadRequest& request, int refuseWrite,
                    int n) {
    static const std::map<std::string, std::string> names = testing::CatalogueNames();
    auto run = [&](bool plain) {
        const std::unique_ptr<char[]> copy(new char[text.size() + 1]);
        std::memcpy(copy.get(), text.data(), text.size());
        copy[text.size()] = '\0';
        RecordingHost host;
        host.names = names;
        host.refuseWrite = refuseWrite;
        CSRecordParser parser;
        ScanOutcome out;
        const char* const start = copy.get();
        const char* const end = start + text.size();
        out.tally = plain ? PlainScan(&parser, start, end, &request, &host, &host)
                          : Access::ScanRecords(parser, start, start, end, &request, &host,
                                                &host);
        out.calls = std::move(host.calls);
        out.memory = std::move(host.memory);
        out.dataSum = Access::DataSum(parser);
        return out;
    };
    const ScanOutcome fast = run(false);
    const ScanOutcome plain = run(true);
    const bool same = fast.tally.lastResult == plain.tally.lastResult &&
                      fast.tally.acceptedCount == plain.tally.acceptedCount &&
                      fast.tally.success == plain.tally.success &&
                      fast.tally.dataRecordCount == plain.tally.dataRecordCount &&
                      fast.tally.expectedRecordCount == plain.tally.expectedRecordCount &&
                      fast.calls == plain.calls && fast.memory == plain.memory &&
                      fast.dataSum == plain.dataSum;
    ASSERT_TRUE(same) << "text " << n << " (" << text.size() << " characters): \""
                      << text.substr(0, 120) << "\", " << fast.calls.size() << " and "
                      << plain.calls.size() << " host calls, accepted "
                      << fast.tally.acceptedCount << " and " << plain.tally.acceptedCount;
}

TEST(RecordPaths, ScanAgreesWithPlainScan) {
    WithEachConversion([] {
        Generator generator(20261222);
        std::mt19937 random(7);
        static const char* const kBetween[] = {"\r\n", "\n", "", "  \r\n", "xSx", "s", "$$]",
                                               "S", "\r\nS", "\0"};
        const int texts = Light() ? 150 : 3000;
        for (int n = 0; n < texts; ++n) {
            // Up to 12 records, clean and damaged, with line ends or stray marks between.
            std::string text;
            const Case first = generator.Next();
            const int records = 1 + static_cast<int>(random() % 12);
            for (int k = 0; k < records; ++k) {
                text += generator.Next().text;
                text += kBetween[random() % (sizeof kBetween / sizeof kBetween[0])];
            }
            ExpectSameScan(text, first.request, first.refuseWrite, n);
            if (::testing::Test::HasFatalFailure()) return;
        }
    });
}

// Long texts, mostly of the common data record (S1 to S3, 16 or 32 bytes, one line end
// between), which the scan reads one after another without looking for the end of the text:
// with damaged and other records among them, with stray marks and more than three characters
// between records, in either letter case, in windows that hold some records, cut others and
// leave out the rest, and ending anywhere, so that records meet the last 514 characters at
// every distance.
TEST(RecordPaths, LongScansOfCommonRecordsAgreeWithPlainScan) {
    WithEachConversion([] {
        Generator generator(20261226);
        std::mt19937 random(11);
        static const char* const kBetween[] = {"\r\n", "\r\n", "\r\n", "\n", "", "   \r\n",
                                               "xSx\r\n", "s", "S"};
        const int texts = Light() ? 40 : 600;
        for (int n = 0; n < texts; ++n) {
            std::string text;
            const Case first = generator.Next();
            const bool lower = random() % 4 == 0;
            const int records = 4 + static_cast<int>(random() % 60);
            const uint64_t base = random() % 3 == 0   ? 0xFFFFFF00u
                                  : random() % 2 == 0 ? random() % 64
                                                      : random() % 0x10000;
            uint64_t address = base;
            for (int k = 0; k < records; ++k) {
                if (random() % 6 == 0) {
                    text += generator.Next().text;  // damaged, short, long or of another type
                } else {
                    const int type = 1 + static_cast<int>(random() % 3);
                    std::vector<uint8_t> data(random() % 2 == 0 ? 16 : 32);
                    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
                    testing::RecordStyle style;
                    style.letters = lower ? testing::Letters::kLower : testing::Letters::kUpper;
                    style.badChecksum = random() % 16 == 0;
                    testing::AppendRecord(&text, type, address & (type == 1 ? 0xFFFF : 0xFFFFFFFF),
                                          testing::AddressBytes(type), data.data(), data.size(),
                                          style);
                    address += data.size();
                }
                text += kBetween[random() % (sizeof kBetween / sizeof kBetween[0])];
            }
            if (random() % 2 == 0) text.resize(random() % (text.size() + 1));
            // Besides the generator's windows, ones whose edges (the start, the end, the top
            // of the offsets) fall among the records' own addresses, by a byte or more.
            LoadRequest request = first.request;
            const uint64_t span = address - base + 1;
            auto among = [&] { return static_cast<int64_t>(base + random() % span); };
            switch (random() % 4) {
                case 0: break;
                case 1:
                    request.sourceStart = among() - static_cast<int64_t>(random() % 2);
                    request.length = static_cast<int64_t>(random() % span);
                    request.bufferOffset = random() % 4096;
                    break;
                case 2:
                    request.sourceStart = static_cast<int64_t>(base) - static_cast<int64_t>(random() % 80);
                    request.length = static_cast<int64_t>(random() % span);
                    request.bufferOffset = random() % 4096;
                    break;
                default:
                    request.sourceStart = static_cast<int64_t>(base) - static_cast<int64_t>(random() % 80);
                    request.length = random() % 2 == 0 ? 0 : static_cast<int64_t>(span + random() % 64);
                    request.bufferOffset = UINT64_MAX - static_cast<uint64_t>(among() - request.sourceStart);
                    break;
            }
            ExpectSameScan(text, request, first.refuseWrite != 0 ? 10 * first.refuseWrite : 0,
                           n);
            if (::testing::Test::HasFatalFailure()) return;
        }
    });
}

}  // namespace
}  // namespace tolvane
