#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang and runs each for a bounded time, failing on any
# finding (crash, sanitizer report, broken host contract, timeout, out-of-memory, leak).
#   fuzz/run-smoke.sh [BUILD_DIR]          (default: <repository>/build-fuzz)
# FUZZ_SECONDS (default 60) is the time per target; FUZZ_TARGETS (default "record load xml")
# picks targets. Past findings in fuzz/regressions/<target>/ are replayed first. Corpora
# grow in BUILD_DIR/smoke/<target>/; a finding is saved there as crash-*, timeout-*, ...
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-fuzz}")
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-record load xml}

CXX=${CXX:-clang++} cmake -S "$root" -B "$build" -G Ninja -DTOLVANE_BUILD_FUZZERS=ON \
  -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_WERROR=ON >/dev/null
# shellcheck disable=SC2086
ninja -C "$build" tolvane-fuzz-seeds $(for t in $targets; do printf '%s_fuzzer ' "$t"; done)

smoke=$build/smoke
extra=
[ -d "$root/../shared/corpus" ] && extra=$root/../shared/corpus
"$build/fuzz/tolvane-fuzz-seeds" "$smoke/seeds" $extra

failed=()
for t in $targets; do
  fuzzer=$build/fuzz/${t}_fuzzer
  dict=$root/fuzz/srecord.dict
  [ "$t" = xml ] && dict=$root/fuzz/xml.dict
  work=$smoke/$t
  mkdir -p "$work/corpus"
  rm -f "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$work"/leak-*
  log=$work/log.txt

  if [ -d "$root/fuzz/regressions/$t" ]; then
    echo "== $t: replaying past findings"
    if ! "$fuzzer" -runs=1 "$root"/fuzz/regressions/"$t"/* >"$work/regressions.txt" 2>&1; then
      tail -n 30 "$work/regressions.txt"
      failed+=("$t (past finding)")
      continue
    fi
  fi

  echo "== $t: fuzzing for ${seconds}s"
  status=0
  (cd "$work" && "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -dict="$dict" -print_final_stats=1 -artifact_prefix="$work/" \
     corpus "$smoke/seeds/$t") >"$log" 2>&1 || status=$?
  grep -E '^#[0-9]+.*DONE' "$log" | tail -n 1 || true
  if [ "$status" -ne 0 ] || ls "$work" | grep -qE '^(crash|timeout|oom|leak)-'; then
    grep -vE '^(INFO|#[0-9])' "$log" | tail -n 40
    echo "== $t: FINDING (exit status $status); the input is saved in $work: add it to" \
         "fuzz/regressions/$t/ and a case to tests/hostile/ with the fix" >&2
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz smoke: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz smoke: no findings in $targets"
