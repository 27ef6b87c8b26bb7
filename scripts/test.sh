#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up what is missing, builds, and runs the whole test suite: the ordinary build, the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the threads test under
# ThreadSanitizer, the suite under valgrind, the fuzz targets for about a minute each, and
# the translation reader against libxml2 over the xml corpus that the fuzzing grew.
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

step "the module, the threads test and the input check under ThreadSanitizer (clang)"
# Only what runs threads: the module under the threads test, and the host's input check of
# large merges.
CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVANE_SANITIZE=thread -DTOLVANE_BUILD_TESTS=ON -DTOLVANE_WERROR=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target Tolvane threads_test host_library_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -R '^threads_test$' --output-on-failure
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/tools/host_library_test --gtest_filter='InputCheck.*' \
  --gtest_brief=1

step "the whole suite under valgrind memcheck"
MEMCHECK_JOBS=$jobs bash scripts/memcheck.sh build

step "fuzz targets, about a minute each"
bash fuzz/run-smoke.sh build-fuzz

step "the translation reader against libxml2 over the xml fuzz corpus just grown"
TOLVANE_XML_CORPUS=build-fuzz/smoke/xml/corpus \
  build/tests/language/translation_reader_differential_test --gtest_filter='*Corpora*' --gtest_brief=1
