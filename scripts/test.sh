#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the whole test suite: the ordinary build, the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and under valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
step() { printf '\n== %s\n' "$*"; }

step "build and test (g++)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_BUILD_TESTS=ON \
  -DTOLVANE_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

step "build and test with AddressSanitizer and UndefinedBehaviorSanitizer (clang)"
CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=ON \
  -DTOLVANE_BUILD_TESTS=ON -DTOLVANE_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

step "the whole suite under valgrind memcheck"
MEMCHECK_JOBS=$jobs bash scripts/memcheck.sh build

step "fuzz targets, about a minute each"
bash fuzz/run-smoke.sh build-fuzz
