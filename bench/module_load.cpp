// SPDX-License-Identifier: MIT
// tolvane-bench-load: the module's whole load (read, scan, parse, writes, progress, messages)
// as a host sees it: the module reached by dlopen, loading into a benchmark host (a flat
// store, or tolvane-load's own buffer), with a sink that only counts. No image is written.
//
//   tolvane-bench-load FILE [--store flat|tool] [--time]
//       one load, into the flat store (the default) or tolvane-load's buffer; --time prints
//       its milliseconds and what the host received.
//   tolvane-bench-load FILE --floor CALLS [--repeat N]
//       N rounds (default 7) in this process, each a module load into the flat store, one
//       into tolvane-load's buffer and a floor load (see floor_load.h) into the flat store,
//       every one into a fresh host, alternating; prints the medians and their ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_host.h"
#include "floor_load.h"
#include "support/loaded_module.h"
#include "tolvane/tolvane.h"

#ifndef TOLVANE_MODULE_PATH
#error "TOLVANE_MODULE_PATH names the module to benchmark"
#endif

namespace {

using tolvane::bench::BenchHost;
using tolvane::bench::Store;

double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct ModuleLoad {
    int32_t result = 0;
    uint64_t dataSum = 0;
    double ms = 0;
};

ModuleLoad LoadWithModule(tolvane::IFileParser* parser, const char* path, BenchHost* host) {
    tolvane::LoadRequest request{};
    ModuleLoad out;
    const auto start = std::chrono::steady_clock::now();
    out.result = parser->LoadFile(path, host->Target(), &request, host->Sink());
    out.ms = Milliseconds(std::chrono::steady_clock::now() - start);
    parser->GetDataSum(&out.dataSum, 0);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    const char* calls = nullptr;
    bool printTime = false;
    Store store = Store::kFlat;
    int repeat = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--time") == 0)
            printTime = true;
        else if (std::strcmp(argv[i], "--store") == 0 && i + 1 < argc &&
                 (std::strcmp(argv[i + 1], "flat") == 0 || std::strcmp(argv[i + 1], "tool") == 0))
            store = std::strcmp(argv[++i], "flat") == 0 ? Store::kFlat : Store::kToolBuffer;
        else if (std::strcmp(argv[i], "--floor") == 0 && i + 1 < argc)
            calls = argv[++i];
        else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (argv[i][0] != '-' && path == nullptr)
            path = argv[i];
        else
            path = nullptr, argc = 0;
    }
    if (path == nullptr) {
        std::fprintf(stderr,
                     "usage: %s FILE [--store flat|tool] [--time] | FILE --floor CALLS [--repeat N]\n",
                     argc > 0 ? argv[0] : "tolvane-bench-load");
        return 2;
    }

    std::unique_ptr<tolvane::testing::LoadedModule> module;
    try {
        module.reset(new tolvane::testing::LoadedModule());
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::unique_ptr<tolvane::IFileParser> parser = module->Create();
    // The language tolvane-load picks outside a zh locale.
    parser->Initialize("English");

    if (calls == nullptr) {
        BenchHost host(0, tolvane::bench::kBufferSize, store);
        const ModuleLoad load = LoadWithModule(parser.get(), path, &host);
        if (printTime)
            std::printf("%.3f ms, result %d, data sum %llu, %llu progress, %llu messages "
                        "(%llu errors), %llu bytes written\n",
                        load.ms, load.result, static_cast<unsigned long long>(load.dataSum),
                        static_cast<unsigned long long>(host.ProgressCount()),
                        static_cast<unsigned long long>(host.MessageCount()),
                        static_cast<unsigned long long>(host.ErrorCount()),
                        static_cast<unsigned long long>(host.WrittenBytes()));
        return load.result == 1 ? 0 : 3;
    }

    std::vector<tolvane::bench::Run> runs;
    if (!tolvane::bench::ReadRuns(calls, &runs)) {
        std::perror(calls);
        return 1;
    }
    std::vector<double> flatMs, toolMs, floorMs;
    for (int round = 0; round < repeat; ++round) {
        for (const Store into : {Store::kFlat, Store::kToolBuffer}) {
            auto host = std::make_unique<BenchHost>(0, tolvane::bench::kBufferSize, into);
            const ModuleLoad load = LoadWithModule(parser.get(), path, host.get());
            (into == Store::kFlat ? flatMs : toolMs).push_back(load.ms);
        }
        {
            auto host = std::make_unique<BenchHost>(0, tolvane::bench::kBufferSize, Store::kFlat);
            const auto start = std::chrono::steady_clock::now();
            if (tolvane::bench::FloorLoad(path, runs, host->Target()) < 0) {
                std::fprintf(stderr, "%s: floor load failed\n", path);
                return 1;
            }
            floorMs.push_back(Milliseconds(std::chrono::steady_clock::now() - start));
        }
    }
    const double m = Median(flatMs), t = Median(toolMs), f = Median(floorMs);
    std::printf("module load %.1f ms, into tolvane-load's buffer %.1f ms, floor %.1f ms; "
                "module load / floor %.2f, into tolvane-load's buffer / floor %.2f "
                "(medians of %d, in process)\n",
                m, t, f, m / f, t / f, repeat);
    return 0;
}
