// SPDX-License-Identifier: MIT
// Microbenchmarks of the parser's inner pieces, in bytes per second: the field conversion,
// one record at a time against a host whose write is a bounds check and a store, the
// message lookup that every report makes, and the reading of a translation file.
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/record_parser_access.h"
#include "messages/catalogue.h"
#include "messages/message_source.h"
#include "messages/xml_message_source.h"
#include "srecord/srecord_parser.h"
#include "support/srec_writer.h"

namespace tolvane {
namespace {

using Access = CSRecordParserTestAccess;

// --- ReadHexField ---------------------------------------------------------------------

// Fields as the parser hands them over: 2 (byte count, data, checksum), 4, 6 and 8 (address)
// digits, and a byte count with a leading blank.
const char* const kFields[] = {"A7", "1F2e", "00C0DE", "FFFF0000", " 5"};

void BM_ReadHexField(benchmark::State& state) {
    const char* field = kFields[state.range(0)];
    uint32_t value = 0;
    for (auto _ : state) {
        const char* f = field;
        benchmark::DoNotOptimize(f);
        benchmark::DoNotOptimize(ReadHexField(f, &value));
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::strlen(field)));
    state.SetLabel(std::string("\"") + field + "\"");
}
BENCHMARK(BM_ReadHexField)->DenseRange(0, 4);

// --- ParseRecord ----------------------------------------------------------------------

// A host buffer whose write is a bounds check and a store.
class ArrayTarget final : public IBufferTarget {
public:
    int32_t Unused0() override { return 0; }
    int32_t WriteData(const uint8_t* data, const int32_t*, const uint64_t* offset,
                      const uint64_t* byteCount) override {
        if (*offset > sizeof memory_ || *byteCount > sizeof memory_ - *offset) return 0;
        for (uint64_t i = 0; i < *byteCount; ++i) memory_[*offset + i] = data[i];
        return 1;
    }
    int32_t ListBuffers(BufferList*) override { return 0; }

private:
    uint8_t memory_[1 << 16] = {};
};

// One record of `type` (1, 2 or 3) at address 0x1000 with `n` data bytes, and CR LF.
std::string MakeRecord(int type, int n) {
    std::vector<uint8_t> data(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) data[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37 + 11);
    return testing::Record(type, 0x1000, data) + "\r\n";
}

// One record, of the type and data-byte count the benchmark's arguments give, parsed again
// and again under `request`.
void ParseOneRecord(benchmark::State& state, const LoadRequest& request) {
    const int type = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const std::string text = MakeRecord(type, n);
    CSRecordParser parser;
    ArrayTarget target;
    int32_t dataRecords = 0;
    int32_t expected = -1;
    for (auto _ : state) {
        const int32_t result =
            Access::ParseRecord(parser, text.c_str(), &request, &target, &dataRecords, &expected,
                                static_cast<int32_t>(text.size()), nullptr);
        if (result != n) {
            state.SkipWithError("record not accepted");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["data_bytes/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate);
    state.SetLabel("S" + std::to_string(type) + ", " + std::to_string(n) + " data bytes");
}

void BM_ParseRecord(benchmark::State& state) { ParseOneRecord(state, LoadRequest{}); }
BENCHMARK(BM_ParseRecord)->ArgsProduct({{1, 2, 3}, {16, 32}});

// The same records with a window that holds none of their bytes: the parse alone, no
// host calls.
void BM_ParseRecordNoWrites(benchmark::State& state) {
    LoadRequest request{};
    request.length = 0x100;  // below the records' address 0x1000
    ParseOneRecord(state, request);
}
BENCHMARK(BM_ParseRecordNoWrites)->ArgsProduct({{1, 2, 3}, {16, 32}});

// --- LoadMessageText ------------------------------------------------------------------

// Ids: IDS_INVALID_SRECORD (reported for every bad record; ASCII in the catalogue) and
// IDS_PARSING_FILE (Chinese in the catalogue).
void LookUp(benchmark::State& state) {
    const uint32_t id = static_cast<uint32_t>(state.range(0));
    char buffer[260];
    int64_t bytes = 0;
    for (auto _ : state) {
        const int32_t n = LoadMessageText(id, buffer, sizeof buffer);
        if (n == 0) {
            state.SkipWithError("no text");
            break;
        }
        bytes += n;
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(bytes);
}

void BM_LoadMessageText_Catalogue(benchmark::State& state) {
    SetMessageSource(new CMessageSource());
    LookUp(state);
}
BENCHMARK(BM_LoadMessageText_Catalogue)->Arg(IDS_INVALID_SRECORD)->Arg(IDS_PARSING_FILE);

// The same under a GBK locale, where a Chinese text is converted for every lookup.
void BM_LoadMessageText_CatalogueGbk(benchmark::State& state) {
    if (std::setlocale(LC_CTYPE, "zh_CN.GBK") == nullptr) {
        state.SkipWithError("no zh_CN.GBK locale (scripts/setup.sh makes it)");
        return;
    }
    SetMessageSource(new CMessageSource());
    LookUp(state);
    std::setlocale(LC_CTYPE, "C");
}
BENCHMARK(BM_LoadMessageText_CatalogueGbk)->Arg(IDS_INVALID_SRECORD)->Arg(IDS_PARSING_FILE);

// With the shipped English translation loaded, as tolvane-load runs outside a zh locale.
void BM_LoadMessageText_Translation(benchmark::State& state) {
    auto* source = new CXmlMessageSource(TOLVANE_ENGLISH_XML);
    if (source->valid == 0) {
        delete source;
        state.SkipWithError("the English translation did not load");
        return;
    }
    SetMessageSource(source);
    LookUp(state);
    SetMessageSource(new CMessageSource());
}
BENCHMARK(BM_LoadMessageText_Translation)->Arg(IDS_INVALID_SRECORD)->Arg(IDS_PARSING_FILE);

// --- Reading a translation ----------------------------------------------------------

// What Initialize does with a language's file: read it and index its texts, in bytes of the
// file per second.
void BM_ReadTranslation(benchmark::State& state) {
    std::FILE* file = std::fopen(TOLVANE_ENGLISH_XML, "rb");
    if (file == nullptr) {
        state.SkipWithError("no English translation");
        return;
    }
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    for (auto _ : state) {
        CXmlMessageSource source(TOLVANE_ENGLISH_XML);
        if (source.valid == 0) {
            state.SkipWithError("the English translation did not load");
            break;
        }
        benchmark::DoNotOptimize(source.valid);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_ReadTranslation);

}  // namespace
}  // namespace tolvane

BENCHMARK_MAIN();
