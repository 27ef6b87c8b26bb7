// SPDX-License-Identifier: MIT
// tolvane-floor: the floor of a load as a program of its own (see floor_load.h), for the
// whole-file comparison.
//
//   tolvane-floor FILE CALLS [--time]
//
// --time prints the milliseconds from the open to the release of the text.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_host.h"
#include "floor_load.h"

int main(int argc, char** argv) {
    if (argc < 3 || (argc == 4 && std::strcmp(argv[3], "--time") != 0) || argc > 4) {
        std::fprintf(stderr, "usage: %s FILE CALLS [--time]\n", argv[0]);
        return 2;
    }
    std::vector<tolvane::bench::Run> runs;
    if (!tolvane::bench::ReadRuns(argv[2], &runs)) {
        std::perror(argv[2]);
        return 1;
    }
    tolvane::bench::BenchHost host(0, tolvane::bench::kBufferSize, tolvane::bench::Store::kFlat);
    const auto start = std::chrono::steady_clock::now();
    const long long writes = tolvane::bench::FloorLoad(argv[1], runs, host.Target());
    const auto stop = std::chrono::steady_clock::now();
    if (writes < 0) {
        std::fprintf(stderr, "%s: cannot read or write\n", argv[1]);
        return 1;
    }
    if (argc == 4)
        std::printf("%.3f ms, %lld writes\n",
                    std::chrono::duration<double, std::milli>(stop - start).count(), writes);
    return 0;
}
