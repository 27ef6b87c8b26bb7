#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every ctest test of a build directory under valgrind memcheck and fails on any
# memory error or definite/indirect leak.
#   scripts/memcheck.sh BUILD_DIR [ctest arguments, e.g. -R pattern]
# Tests that are scripts are followed into the programs they start, except system tools
# (/usr, /bin). Tests labelled "build" (the package tests, which run compilers and CMake) are
# left out, and so are those labelled "no-memcheck": the Python package's tests, whose
# interpreter under valgrind is slow and reports its own allocator (the sanitizer build runs
# them instead). Long tests run a lighter mode (TOLVANE_TEST_LIGHT=1). Parallelism follows
# MEMCHECK_JOBS (default 2). Valgrind writes one report per process, to
# BUILD_DIR/Testing/Temporary/memcheck/<pid>.log.
set -euo pipefail

build=${1:?usage: memcheck.sh BUILD_DIR [ctest arguments]}
shift
build=$(cd "$build" && pwd)
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 2; }
[ -f "$build/CTestTestfile.cmake" ] || { echo "memcheck: no tests in $build" >&2; exit 2; }

logs=$build/Testing/Temporary/memcheck
rm -rf "$logs"
mkdir -p "$logs"
# The shells that run test scripts leak a little of their own; nothing of ours is there.
cat >"$logs/system-tools.supp" <<'SUPPRESSIONS'
{
   shell-and-system-tool-leaks
   Memcheck:Leak
   ...
   obj:/usr/bin/*
}
{
   dynamic-loader-strncmp-reads-whole-words-of-rpath-strings
   Memcheck:Addr8
   fun:strncmp
   fun:is_dst
   ...
}
SUPPRESSIONS
options=(
  --error-exitcode=99
  "--suppressions=$logs/system-tools.supp"
  # Tests that replace operator new keep their own; valgrind checks the malloc beneath.
  --soname-synonyms=somalloc=nouserintercepts
  "--log-file=$logs/%p.log"
  --leak-check=full
  --show-leak-kinds=definite,indirect
  --errors-for-leak-kinds=definite,indirect
  --track-origins=yes
  --trace-children=yes
  '--trace-children-skip=/usr/*,/bin/*'
  --num-callers=30
)

export TOLVANE_TEST_LIGHT=1
set +e +o pipefail
(cd "$build" && ctest -T memcheck \
   --overwrite MemoryCheckCommand="$(command -v valgrind)" \
   --overwrite "MemoryCheckCommandOptions=${options[*]}" \
   --label-exclude '^(build|no-memcheck)$' -j "${MEMCHECK_JOBS:-2}" --timeout 900 \
   --output-on-failure "$@") 2>&1 |
  grep -v -e 'DartConfiguration.tcl' -e 'MemCheck log files' -e 'MemoryChecker.<#>.log' -e 'Cannot find memory tester output file'
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || status=1
set -e -o pipefail

# A leak or error that did not change a test's exit status (a child whose status a test
# script ignored) still fails the run.
defects=$(grep -lE 'ERROR SUMMARY: [1-9]|definitely lost: [1-9]|indirectly lost: [1-9]' \
            "$logs"/*.log 2>/dev/null || true)
if [ -n "$defects" ]; then
  echo "memcheck: defects reported:" >&2
  for log in $defects; do
    echo "--- $log: $(grep -m1 'Command:' "$log" | sed 's/^==[0-9]*== //')" >&2
    grep -E 'Invalid|uninitialised|lost in loss record|ERROR SUMMARY' "$log" | head -20 >&2
  done
  status=1
fi
echo "memcheck: $(ls "$logs" | wc -l) processes checked"
[ "$status" -eq 0 ] && echo "memcheck: no memory error and no leak"
exit "$status"
