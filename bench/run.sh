#!/usr/bin/env bash
# The whole-file comparison: tolvane-load against objcopy, srec_cat and the floor of a load.
#
#   bash bench/run.sh [--repeat N] [--data DIR] [--no-micro]
#
# Configures and builds a Release tree in build-bench, generates the data files from a fixed
# seed (in DIR, default ${TMPDIR:-/tmp}/tolvane-bench; about 520 MB, reused while the
# generator is unchanged), checks that every tool writes the same image, then runs each
# command N times (default 5), alternating the commands round by round, and prints one
# Markdown table of medians, ratios and peak resident memory, with the targets. Then the
# microbenchmarks, unless --no-micro.
#
# The commands timed:
#   tolvane-load FILE -o OUT --quiet     the command-line host, image written
#   module load                          tolvane-bench-load: the module's whole load into
#                                        tolvane-load's buffer, no image (read, scan, parse,
#                                        writes, progress, messages)
#   floor                                tolvane-floor: the same file read the same way and
#                                        the same WriteData calls into the same buffer, with
#                                        no parsing (see bench/floor_load.h)
#   objcopy -I srec -O binary FILE OUT   binutils
#   srec_cat FILE -o OUT -binary         srecord
#   python: tolvane.load + tobytes()     the Python package of the build tree, run by Debian's
#                                        interpreter: the image in memory, no file written
# Time is wall-clock time around each command; CPU is user + system time and peak memory the
# maximum resident set size, both from /usr/bin/time. All run in the C locale, so
# tolvane-load takes its messages from the English translation.
set -euo pipefail
export LC_ALL=C

repeat=5
data="${TMPDIR:-/tmp}/tolvane-bench"
micro=1
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) repeat="$2"; shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --no-micro) micro=0; shift ;;
    -h|--help) sed -n '2,25p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
done

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"

# --- tools ------------------------------------------------------------------------------
need=()
command -v objcopy >/dev/null || need+=(binutils)
command -v srec_cat >/dev/null || need+=(srecord)
[ -x /usr/bin/time ] || need+=(time)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "run.sh: installing ${need[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# --- build ------------------------------------------------------------------------------
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTOLVANE_BUILD_BENCHMARKS=ON >/dev/null
ninja -C "$build" tolvane-load Tolvane tolvane_python tolvane-bench-gen tolvane-floor tolvane-bench-load \
      tolvane_micro >/dev/null
load="$build/tolvane-load"
gen="$build/bench/tolvane-bench-gen"
floor="$build/bench/tolvane-floor"
moduleload="$build/bench/tolvane-bench-load"

# --- data -------------------------------------------------------------------------------
# 64 MiB of random data in S3 records of 32 data bytes, CR LF: 167.8 MB. The small file holds
# a tenth of the data (6.4 MiB, 16.8 MB).
mkdir -p "$data"
big_bytes=$((64 << 20))
small_bytes=$(((64 << 20) / 10 / 32 * 32))
stamp="$data/.stamp"
want="$(sha1sum "$gen" | cut -d' ' -f1) $big_bytes $small_bytes seed=1"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "run.sh: generating data in $data" >&2
  rm -f "$stamp"
  "$gen" "$data/clean.s3" --seed 1 --data-bytes $big_bytes --calls "$data/clean.calls"
  "$gen" "$data/lower.s3" --seed 1 --data-bytes $big_bytes --lowercase
  "$gen" "$data/badsum.s3" --seed 1 --data-bytes $big_bytes --bad-checksums
  "$gen" "$data/small.s3" --seed 1 --data-bytes $small_bytes --calls "$data/small.calls"
  echo "$want" >"$stamp"
fi
out="$data/out"
mkdir -p "$out"

# --- the same job -----------------------------------------------------------------------
"$load" "$data/clean.s3" -o "$out/tolvane.bin" --quiet
objcopy -I srec -O binary "$data/clean.s3" "$out/objcopy.bin"
srec_cat "$data/clean.s3" -o "$out/srec_cat.bin" -binary
"$load" "$data/lower.s3" -o "$out/lower.bin" --quiet
cmp -s "$out/tolvane.bin" "$out/objcopy.bin" || { echo "run.sh: tolvane-load and objcopy differ" >&2; exit 1; }
cmp -s "$out/srec_cat.bin" "$out/objcopy.bin" || { echo "run.sh: srec_cat and objcopy differ" >&2; exit 1; }
cmp -s "$out/lower.bin" "$out/objcopy.bin" || { echo "run.sh: the lowercase image differs" >&2; exit 1; }
# Also compiles the package's Python files once, as an installed package has them.
python=(env -u PYTHONDONTWRITEBYTECODE "PYTHONPATH=$build/python" /usr/bin/python3)
"${python[@]}" -c 'import sys, tolvane; open(sys.argv[2], "wb").write(tolvane.load(sys.argv[1]).tobytes())' \
  "$data/clean.s3" "$out/python.bin"
cmp -s "$out/python.bin" "$out/objcopy.bin" || { echo "run.sh: the Python package's image differs" >&2; exit 1; }
if "$load" "$data/badsum.s3" -o "$out/badsum.bin" --quiet 2>/dev/null; then
  echo "run.sh: tolvane-load accepted the file with wrong checksums" >&2; exit 1
fi
rm -f "$out"/*.bin

# --- timing -----------------------------------------------------------------------------
# name|command; every command writes its image (if any) to $out/image.bin and its output to
# /dev/null. The bad-checksum load fails by design (exit 1): only its time counts.
q() { printf '%q' "$1"; }
image="$(q "$out/image.bin")"
jobs=(
  "tolvane-load|$(q "$load") $(q "$data/clean.s3") -o $image --quiet"
  "tolvane-load, lowercase|$(q "$load") $(q "$data/lower.s3") -o $image --quiet"
  "tolvane-load, every checksum wrong|$(q "$load") $(q "$data/badsum.s3") -o $image --quiet"
  "tolvane-load, 16.8 MB file|$(q "$load") $(q "$data/small.s3") -o $image --quiet"
  "module load|$(q "$moduleload") $(q "$data/clean.s3")"
  "floor|$(q "$floor") $(q "$data/clean.s3") $(q "$data/clean.calls")"
  "objcopy -I srec -O binary|objcopy -I srec -O binary $(q "$data/clean.s3") $image"
  "srec_cat -binary|srec_cat $(q "$data/clean.s3") -o $image -binary"
  "python: tolvane.load + tobytes()|${python[*]@Q} -c 'import sys, tolvane; tolvane.load(sys.argv[1]).tobytes()' $(q "$data/clean.s3")"
)
results="$out/results"
: >"$results"
for ((round = 1; round <= repeat; round++)); do
  echo "run.sh: round $round of $repeat" >&2
  for index in "${!jobs[@]}"; do
    command="${jobs[$index]#*|}"
    rm -f "$out/image.bin"
    sync
    start=$EPOCHREALTIME
    eval "/usr/bin/time -f '%M %U %S' -o $(q "$out/rss") $command" >/dev/null 2>&1 || true
    stop=$EPOCHREALTIME
    echo "$index $start $stop $(tail -n 1 "$out/rss")" >>"$results"
  done
done
rm -f "$out/image.bin"

# --- table ------------------------------------------------------------------------------
cores=$(nproc)
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
size_of() { stat -c %s "$1"; }
names=""
for job in "${jobs[@]}"; do names+="${job%%|*}"$'\n'; done

awk -v names="$names" -v repeat="$repeat" -v cores="$cores" -v cpu="$cpu" \
    -v clean="$(size_of "$data/clean.s3")" -v small="$(size_of "$data/small.s3")" \
    -v image=$big_bytes -v kernel="$(uname -r)" '
function median(list,    n, v, i, j, t) {
  n = split(list, v, " ")
  for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] + 0 > t + 0; j--) v[j + 1] = v[j]; v[j + 1] = t }
  return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
function verdict(ok) { return ok ? "met" : "NOT met" }
{ t[$1] = t[$1] " " ($3 - $2); m[$1] = m[$1] " " $4; c[$1] = c[$1] " " ($5 + $6) }
END {
  split(names, name, "\n")
  for (i = 0; i < 9; i++) { s[i] = median(t[i]); r[i] = median(m[i]) / 1024; u[i] = median(c[i]) }
  printf "\nTolvane load benchmark: %d cores (%s), Linux %s; medians of %d runs each, commands alternated.\n", cores, cpu, kernel, repeat
  printf "Files: %.1f MB of S3 records (64 MiB of random data, 32 data bytes a record, CR LF); the same in lowercase; the same with every checksum wrong; %.1f MB with a tenth of the data.\n\n", clean / 1e6, small / 1e6
  printf "| Command | Time (s) | CPU (s) | MB/s of S-record text | Peak memory (MiB) |\n|---|---:|---:|---:|---:|\n"
  for (i = 0; i < 9; i++) {
    size = (i == 3) ? small : clean
    printf "| %s | %.3f | %.2f | %.0f | %.0f |\n", name[i + 1], s[i], u[i], size / 1e6 / s[i], r[i]
  }
  printf "\n| Ratio | Value | Target | |\n|---|---:|---:|---|\n"
  printf "| module load / floor | %.2f | at most 1.3 | %s |\n", s[4] / s[5], verdict(s[4] / s[5] <= 1.3)
  printf "| tolvane-load / objcopy (time) | %.2f | at most 0.62 | %s |\n", s[0] / s[6], verdict(s[0] / s[6] <= 0.62)
  printf "| srec_cat / tolvane-load (speed-up) | %.1f | at least 6 | %s |\n", s[7] / s[0], verdict(s[7] / s[0] >= 6)
  printf "| lowercase / uppercase | %.2f | at most 1.2 | %s |\n", s[1] / s[0], verdict(s[1] / s[0] <= 1.2)
  printf "| every checksum wrong / clean | %.2f | at most 3 | %s |\n", s[2] / s[0], verdict(s[2] / s[0] <= 3)
  printf "| %.0f MB / %.0f MB file | %.1f | 8 to 12 | %s |\n", clean / 1e6, small / 1e6, s[0] / s[3], verdict(s[0] / s[3] >= 8 && s[0] / s[3] <= 12)
  limit = (clean + image) / 1048576 + 32
  printf "| tolvane-load peak memory (MiB) | %.0f | at most %.0f (file + image + 32 MiB) | %s |\n", r[0], limit, verdict(r[0] <= limit)
  printf "| tolvane-load / floor | %.2f | | |\n", s[0] / s[5]
  printf "| python tolvane.load + tobytes() / tolvane-load | %.2f | at most 1.05 | %s |\n", s[8] / s[0], verdict(s[8] / s[0] <= 1.05)
}' "$results"

# The same comparison inside one process, memory reused from round to round: less noisy on
# a busy machine, and without the cost of fresh pages.
echo
"$moduleload" "$data/clean.s3" --floor "$data/clean.calls" --repeat "$((repeat < 7 ? 7 : repeat))"

if [ "$micro" -eq 1 ]; then
  echo
  "$build/bench/tolvane_micro" --benchmark_min_time=0.2
fi
