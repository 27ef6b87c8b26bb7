#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole-file comparison: tolvane-load against objcopy, srec_cat and the floor of a load,
# on a 168 MB file and its variants, on a series of sizes, and on merges of many inputs.
#
#   bash bench/run.sh [--repeat N] [--data DIR] [--baseline TOOL] [--callgrind] [--no-micro]
#
# Configures and builds a Release tree in build-bench, generates the data files from a fixed
# seed (in DIR, default ${TMPDIR:-/tmp}/tolvane-bench; about 560 MB, reused while the
# generator is unchanged), checks that every tool writes the same image of every file, then
# runs each command N times (default 5; files under 1 MB five times as often), alternating
# the commands (in a shuffled order of each round, the same at every run of the script), and
# prints Markdown tables of medians with their spread over the rounds (lowest to highest),
# ratios (the median of each round's ratio, and their spread) and peak resident memory, with
# the targets, and the load of the machine before and after. Then the same comparison of the
# module and the floor inside one process, the microbenchmarks (unless --no-micro), and with
# --callgrind instruction counts per data byte and per record (steady figures on a busy
# machine). --baseline TOOL adds another tolvane-load (an older build, with its Plugins
# beside it) to the same rounds: its times and peak memory beside today's.
#
# The commands timed:
#   tolvane-load FILE -o OUT --quiet     the command-line host, image written
#   module load                          tolvane-bench-load: the module's whole load (read,
#                                        scan, parse, writes, progress, messages) into a host
#                                        that stores each byte into a flat buffer; no image
#   module load into tolvane-load's      the same into tolvane-load's own buffer
#     buffer
#   floor                                tolvane-floor: the file read the way the module
#                                        reads it and the same WriteData calls into the same
#                                        flat store, with no parsing (see bench/floor_load.h)
#   module load, floor: 16-byte records  the same two on a file of 16 data bytes a record
#   merge of 10 / 10,000 inputs          tolvane-load FILES... -o OUT --quiet: 4 MiB of data
#                                        cut into that many files at ascending addresses
#   -O ihex, -O srec, --crc crc32        the 168 MB file converted to Intel HEX and S-record
#                                        (against objcopy -O ihex / -O srec), and loaded with
#                                        a CRC; only when tolvane-load --help lists the option
#   objcopy -I srec -O binary FILE OUT   binutils
#   srec_cat FILE -o OUT -binary         srecord
#   python: tolvane.load + tobytes()     the Python package of the build tree, run by Debian's
#                                        interpreter: the image in memory, no file written
#   python: bytes(memoryview(...))       the same, the image's bytes copied through its buffer
# Each runs under tolvane-bench-run, which spawns it directly and reports wall-clock time,
# user + system CPU and peak resident memory. The image is removed before every run. All run
# in the C locale, so tolvane-load takes its messages from the English translation.
set -euo pipefail
export LC_ALL=C

repeat=5
data="${TMPDIR:-/tmp}/tolvane-bench"
micro=1
callgrind=0
baseline=""
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) repeat="$2"; shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --baseline) baseline="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift 2 ;;
    --callgrind) callgrind=1; shift ;;
    --no-micro) micro=0; shift ;;
    -h|--help) sed -n '2,44p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
done
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "run.sh: $baseline is not a program" >&2; exit 2; }

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"

# --- tools ------------------------------------------------------------------------------
need=()
command -v objcopy >/dev/null || need+=(binutils)
command -v srec_cat >/dev/null || need+=(srecord)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ "$callgrind" -eq 0 ] || command -v valgrind >/dev/null || need+=(valgrind)
if [ ${#need[@]} -gt 0 ]; then
  echo "run.sh: installing ${need[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# --- build ------------------------------------------------------------------------------
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTOLVANE_BUILD_BENCHMARKS=ON >/dev/null
ninja -C "$build" tolvane-load Tolvane tolvane_python tolvane-bench-gen tolvane-floor \
      tolvane-bench-load tolvane-bench-run tolvane_micro >/dev/null
load="$build/tolvane-load"
gen="$build/bench/tolvane-bench-gen"
floor="$build/bench/tolvane-floor"
moduleload="$build/bench/tolvane-bench-load"
runner="$build/bench/tolvane-bench-run"

# What this tolvane-load can do beyond the binary image.
help_text="$("$load" --help 2>&1 || true)"
has_option() { grep -q -- "$1" <<<"$help_text"; }

# --- data -------------------------------------------------------------------------------
# 64 MiB of random data in S3 records of 32 data bytes, CR LF: 167.8 MB; the same in lower
# case and with every checksum wrong; 16.8 MB with a tenth of the data. The size series:
# 4000, 80000, 800000 and 8000000 data bytes make files of 10, 200, 2000 and 20000 kB, and
# the 167.8 MB file is its last step.
mkdir -p "$data"
big_bytes=$((64 << 20))
small_bytes=$(((64 << 20) / 10 / 32 * 32))
series_bytes=(4000 80000 800000 8000000)
series_names=("10 kB" "200 kB" "2 MB" "20 MB")
stamp="$data/.stamp"
want="$(sha1sum "$gen" | cut -d' ' -f1) $big_bytes $small_bytes ${series_bytes[*]} seed=1"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "run.sh: generating data in $data" >&2
  rm -f "$stamp"
  "$gen" "$data/clean.s3" --seed 1 --data-bytes $big_bytes --calls "$data/clean.calls"
  "$gen" "$data/lower.s3" --seed 1 --data-bytes $big_bytes --lowercase
  "$gen" "$data/badsum.s3" --seed 1 --data-bytes $big_bytes --bad-checksums
  "$gen" "$data/small.s3" --seed 1 --data-bytes $small_bytes --calls "$data/small.calls"
  for bytes in "${series_bytes[@]}"; do
    "$gen" "$data/size$bytes.s3" --seed 1 --data-bytes "$bytes" --calls "$data/size$bytes.calls"
  done
  echo "$want" >"$stamp"
fi
# Files added since, each group with a stamp of its own, so that the files above are not
# made again: 32 MiB in records of 16 data bytes (100.7 MB), and 4 MiB of data cut into 10
# and into 10,000 files at ascending addresses (each with the header and the S7 record).
bytes16=$((32 << 20))
want16="$(sha1sum "$gen" | cut -d' ' -f1) $bytes16 per-record=16 seed=1"
if [ ! -f "$data/.stamp16" ] || [ "$(cat "$data/.stamp16")" != "$want16" ]; then
  echo "run.sh: generating the 16-byte-record file in $data" >&2
  rm -f "$data/.stamp16"
  "$gen" "$data/clean16.s3" --seed 1 --data-bytes $bytes16 --per-record 16 --calls "$data/clean16.calls"
  echo "$want16" >"$data/.stamp16"
fi
merge_bytes=$((4 << 20))
merge_counts=(10 10000)
wantm="$(sha1sum "$gen" | cut -d' ' -f1) $merge_bytes ${merge_counts[*]} seed=1"
if [ ! -f "$data/.stamp-merge" ] || [ "$(cat "$data/.stamp-merge")" != "$wantm" ]; then
  echo "run.sh: generating the merge inputs in $data" >&2
  rm -f "$data/.stamp-merge"
  "$gen" "$data/merge.s3" --seed 1 --data-bytes $merge_bytes
  for n in "${merge_counts[@]}"; do
    rm -rf "$data/merge$n"
    mkdir -p "$data/merge$n"
    awk -v n="$n" -v dir="$data/merge$n" '
      NR == 1 { head = $0; next }
      /^S[789]/ { tail = $0; next }
      { record[++r] = $0 }
      END {
        for (k = 0; k < n; k++) {
          f = sprintf("%s/%05d.s3", dir, k)
          print head > f
          for (i = int(k * r / n) + 1; i <= int((k + 1) * r / n); i++) print record[i] > f
          print tail > f
          close(f)
        }
      }' "$data/merge.s3"
  done
  echo "$wantm" >"$data/.stamp-merge"
fi
merge_files() { printf '%s\n' "$data/merge$1"/*.s3; }
out="$data/out"
mkdir -p "$out"

# --- the same job -----------------------------------------------------------------------
same() {  # same FILE: tolvane-load, objcopy and srec_cat write one image of FILE
  "$load" "$1" -o "$out/tolvane.bin" --quiet
  objcopy -I srec -O binary "$1" "$out/objcopy.bin"
  srec_cat "$1" -o "$out/srec_cat.bin" -binary
  cmp -s "$out/tolvane.bin" "$out/objcopy.bin" || { echo "run.sh: $1: tolvane-load and objcopy differ" >&2; exit 1; }
  cmp -s "$out/srec_cat.bin" "$out/objcopy.bin" || { echo "run.sh: $1: srec_cat and objcopy differ" >&2; exit 1; }
  if [ -n "$baseline" ]; then
    "$baseline" "$1" -o "$out/baseline.bin" --quiet
    cmp -s "$out/baseline.bin" "$out/objcopy.bin" || { echo "run.sh: $1: the baseline differs" >&2; exit 1; }
  fi
}
same "$data/clean.s3"
for bytes in "${series_bytes[@]}"; do same "$data/size$bytes.s3"; done
same "$data/clean16.s3"
objcopy -I srec -O binary "$data/merge.s3" "$out/objcopy.bin"
for n in "${merge_counts[@]}"; do
  mapfile -t inputs < <(merge_files "$n")
  "$load" "${inputs[@]}" -o "$out/tolvane.bin" --quiet
  cmp -s "$out/tolvane.bin" "$out/objcopy.bin" || { echo "run.sh: the merge of $n inputs differs from objcopy's image" >&2; exit 1; }
done
if has_option --output-format; then
  # Text images as objcopy writes them: Intel HEX byte for byte; an S-record image (whose
  # header and record types are tolvane-load's own) loads back to the same bytes.
  "$load" "$data/clean.s3" -O ihex -o "$out/tolvane.hex" --quiet
  objcopy -I srec -O ihex "$data/clean.s3" "$out/objcopy.hex"
  cmp -s "$out/tolvane.hex" "$out/objcopy.hex" || echo "run.sh: note: tolvane-load's Intel HEX differs from objcopy's" >&2
  "$load" "$data/clean.s3" -O srec -o "$out/tolvane.srec" --quiet
  objcopy -I srec -O binary "$out/tolvane.srec" "$out/tolvane.bin"
  objcopy -I srec -O binary "$data/clean.s3" "$out/objcopy.bin"
  cmp -s "$out/tolvane.bin" "$out/objcopy.bin" || { echo "run.sh: tolvane-load's S-record image loads to other bytes" >&2; exit 1; }
  rm -f "$out"/*.hex "$out"/*.srec
fi
"$load" "$data/lower.s3" -o "$out/lower.bin" --quiet
objcopy -I srec -O binary "$data/clean.s3" "$out/objcopy.bin"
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
# key|file|command; every command writes its image (if any) to $out/image.bin. The
# bad-checksum load fails by design (exit 1): only its time counts.
q() { printf '%q' "$1"; }
image="$out/image.bin"
i="$(q "$image")"
jobs=(
  "load|$data/clean.s3|$(q "$load") $(q "$data/clean.s3") -o $i --quiet"
  "lower|$data/lower.s3|$(q "$load") $(q "$data/lower.s3") -o $i --quiet"
  "badsum|$data/badsum.s3|$(q "$load") $(q "$data/badsum.s3") -o $i --quiet"
  "small|$data/small.s3|$(q "$load") $(q "$data/small.s3") -o $i --quiet"
  "module|$data/clean.s3|$(q "$moduleload") $(q "$data/clean.s3")"
  "moduletool|$data/clean.s3|$(q "$moduleload") $(q "$data/clean.s3") --store tool"
  "floor|$data/clean.s3|$(q "$floor") $(q "$data/clean.s3") $(q "$data/clean.calls")"
  "module16|$data/clean16.s3|$(q "$moduleload") $(q "$data/clean16.s3")"
  "floor16|$data/clean16.s3|$(q "$floor") $(q "$data/clean16.s3") $(q "$data/clean16.calls")"
  "objcopy|$data/clean.s3|objcopy -I srec -O binary $(q "$data/clean.s3") $i"
  "srec_cat|$data/clean.s3|srec_cat $(q "$data/clean.s3") -o $i -binary"
  "python|$data/clean.s3|${python[*]@Q} -c 'import sys, tolvane; tolvane.load(sys.argv[1]).tobytes()' $(q "$data/clean.s3")"
  "pyview|$data/clean.s3|${python[*]@Q} -c 'import sys, tolvane; bytes(memoryview(tolvane.load(sys.argv[1])))' $(q "$data/clean.s3")"
)
[ -z "$baseline" ] || jobs+=("baseline|$data/clean.s3|$(q "$baseline") $(q "$data/clean.s3") -o $i --quiet")
for n in "${merge_counts[@]}"; do
  # Timed once a round (the file named is the 10 MB text that the inputs were cut from).
  files=""
  while IFS= read -r f; do files+=" $(q "$f")"; done < <(merge_files "$n")
  jobs+=("merge$n|$data/merge.s3|$(q "$load")$files -o $i --quiet")
  [ -z "$baseline" ] || jobs+=("baselinemerge$n|$data/merge.s3|$(q "$baseline")$files -o $i --quiet")
done
if has_option --output-format; then
  jobs+=("ihex|$data/clean.s3|$(q "$load") $(q "$data/clean.s3") -O ihex -o $i --quiet"
         "objcopyihex|$data/clean.s3|objcopy -I srec -O ihex $(q "$data/clean.s3") $i"
         "srec|$data/clean.s3|$(q "$load") $(q "$data/clean.s3") -O srec -o $i --quiet"
         "objcopysrec|$data/clean.s3|objcopy -I srec -O srec $(q "$data/clean.s3") $i")
fi
has_option --crc && jobs+=("crc|$data/clean.s3|$(q "$load") $(q "$data/clean.s3") -o $i --quiet --crc crc32")
for bytes in "${series_bytes[@]}"; do
  file="$data/size$bytes.s3"
  f="$(q "$file")"
  jobs+=("load$bytes|$file|$(q "$load") $f -o $i --quiet"
         "objcopy$bytes|$file|objcopy -I srec -O binary $f $i"
         "srec_cat$bytes|$file|srec_cat $f -o $i -binary")
  [ -z "$baseline" ] || jobs+=("baseline$bytes|$file|$(q "$baseline") $f -o $i --quiet")
done

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
load_before=$(loadavg)
results="$out/results"
: >"$results"
for ((round = 1; round <= repeat; round++)); do
  echo "run.sh: round $round of $repeat" >&2
  # Files under 1 MB take milliseconds: five runs of each per round, still alternating.
  # The commands in an order of the round's own (the same for every run of the script): on a
  # machine whose fresh memory costs what the last command gave back, no command follows the
  # same one in every round.
  mapfile -t order < <(seq 0 $((${#jobs[@]} - 1)) |
    awk -v seed="$round" 'BEGIN { srand(seed) } { print rand() "\t" $0 }' | sort -n | cut -f2)
  for ((pass = 1; pass <= 5; pass++)); do
    for index in "${order[@]}"; do
      job=${jobs[index]}
      key=${job%%|*}
      rest=${job#*|}
      file=${rest%%|*}
      command=${rest#*|}
      [ "$pass" -eq 1 ] || [ "$(stat -c %s "$file")" -lt 1000000 ] || continue
      rm -f "$image"
      eval "$(q "$runner") --out $(q "$out/run") $command"
      echo "$key $(cat "$out/run") $round" >>"$results"
    done
  done
done
rm -f "$image" "$out/run"
load_after=$(loadavg)

# --- tables -----------------------------------------------------------------------------
cores=$(nproc)
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
size_of() { stat -c %s "$1"; }
sizes=""
for bytes in "${series_bytes[@]}"; do sizes+="$bytes=$(size_of "$data/size$bytes.s3") "; done

awk -v repeat="$repeat" -v cores="$cores" -v cpu="$cpu" -v kernel="$(uname -r)" \
    -v clean="$(size_of "$data/clean.s3")" -v small="$(size_of "$data/small.s3")" \
    -v clean16="$(size_of "$data/clean16.s3")" -v mergen="${merge_counts[*]}" \
    -v image=$big_bytes -v sizes="$sizes" -v names="$(IFS='|'; echo "${series_names[*]}")" \
    -v baseline="$baseline" -v before="$load_before" -v after="$load_after" '
function sorted(list, v,    n, i, j, x) {
  n = split(list, v, " ")
  for (i = 2; i <= n; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] + 0 > x + 0; j--) v[j + 1] = v[j]; v[j + 1] = x }
  return n
}
function median(list,    n, v) { n = sorted(list, v); return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }
function lowest(list,    n, v) { n = sorted(list, v); return v[1] }
function highest(list,    n, v) { n = sorted(list, v); return v[n] }
# A figure and its spread over the runs: "median (lowest-highest)", each printed with format f.
function spread(list, f, scale) {
  return sprintf(f " (" f "-" f ")", median(list) / scale, lowest(list) / scale, highest(list) / scale)
}
function verdict(ok) { return ok ? "met" : "NOT met" }
function ms(k) { return median(t[k]) }
function mib(k) { return median(m[k]) / 1024 }
function has(k) { return t[k] != "" }
# The ratio of two commands in each round (of the medians of their runs in that round): their
# median, and "(lowest-highest)" in rs.
function ratio(a, b,    r, list) {
  list = ""
  for (r = 1; r <= repeat; r++)
    if (tr[a, r] != "" && tr[b, r] != "") list = list " " median(tr[a, r]) / median(tr[b, r])
  rs = sprintf("(%.2f-%.2f)", lowest(list), highest(list))
  return median(list)
}
function target(name, value, limit, text, ok) {
  printf "| %s | %.2f %s | %s | %s |\n", name, value, rs, text, verdict(ok)
}
{ t[$1] = t[$1] " " $2; c[$1] = c[$1] " " ($3 + $4); m[$1] = m[$1] " " $5; tr[$1, $7] = tr[$1, $7] " " $2 }
END {
  printf "\nTolvane load benchmark: %d cores (%s), Linux %s; medians of %d rounds (files under 1 MB: 5 runs a round), commands alternated, the lowest and highest in brackets. Load average before %s, after %s.\n", cores, cpu, kernel, repeat, before, after
  printf "Files: %.1f MB of S3 records (64 MiB of random data, 32 data bytes a record, CR LF); the same in lowercase; the same with every checksum wrong; %.1f MB with a tenth of the data; %.1f MB of 16 data bytes a record (32 MiB).\n\n", clean / 1e6, small / 1e6, clean16 / 1e6
  printf "| Command | Time (s) | CPU (s) | MB/s of S-record text | Peak memory (MiB) |\n|---|---:|---:|---:|---:|\n"
  n = split("load|lower|badsum|small|module|moduletool|floor|module16|floor16|objcopy|srec_cat|python|pyview|crc|ihex|objcopyihex|srec|objcopysrec", key, "|")
  split("tolvane-load|tolvane-load, lowercase|tolvane-load, every checksum wrong|tolvane-load, 16.8 MB file|module load|module load into tolvane-load'"'"'s buffer|floor|module load, 16-byte records|floor, 16-byte records|objcopy -I srec -O binary|srec_cat -binary|python: tolvane.load + tobytes()|python: bytes(memoryview(tolvane.load))|tolvane-load --crc crc32|tolvane-load -O ihex|objcopy -I srec -O ihex|tolvane-load -O srec|objcopy -I srec -O srec", label, "|")
  if (baseline != "") { key[++n] = "baseline"; label[n] = "baseline tolvane-load" }
  for (i = 1; i <= n; i++) {
    if (!has(key[i])) continue
    size = key[i] == "small" ? small : key[i] ~ /16$/ ? clean16 : clean
    printf "| %s | %s | %.2f | %.0f | %s |\n", label[i], spread(t[key[i]], "%.3f", 1000), median(c[key[i]]), size / 1e3 / ms(key[i]), spread(m[key[i]], "%.0f", 1024)
  }

  printf "\nSize series (times in ms; peak memory in MiB):\n\n"
  head = "| File | tolvane-load | objcopy | srec_cat | tolvane-load / objcopy | peak tolvane-load | peak objcopy | peak srec_cat |"
  rule = "|---|---:|---:|---:|---:|---:|---:|---:|"
  if (baseline != "") { head = head " baseline | peak baseline |"; rule = rule "---:|---:|" }
  print head; print rule
  ns = split(sizes, s, " "); split(names, nm, "|")
  for (i = 1; i <= ns + 1; i++) {
    if (i <= ns) { split(s[i], kv, "="); b = kv[1]; file = kv[2]; name = nm[i] } else { b = ""; file = clean; name = sprintf("%.0f MB", clean / 1e6) }
    l = (i <= ns) ? "load" b : "load"
    r[i] = ratio(l, "objcopy" b); rsp[i] = rs
    line = sprintf("| %s (%.0f bytes) | %s | %s | %s | %.2f %s | %.1f | %.1f | %.1f |", name, file, spread(t[l], "%.2f", 1), spread(t["objcopy" b], "%.2f", 1), spread(t["srec_cat" b], "%.2f", 1), r[i], rs, mib(l), mib("objcopy" b), mib("srec_cat" b))
    if (baseline != "") {
      line = line sprintf(" %s | %.1f |", spread(t["baseline" b], "%.2f", 1), mib("baseline" b))
      peakok = peakok + (mib(l) <= mib("baseline" b) ? 0 : 1)
    }
    print line
  }

  nm2 = split(mergen, mc, " ")
  printf "\nMerges: 4 MiB of data cut into files at ascending addresses, all given to one tolvane-load (times in ms; peak memory in MiB):\n\n"
  head = "| Inputs | tolvane-load | peak memory |"; rule = "|---:|---:|---:|"
  if (baseline != "") { head = head " baseline | peak baseline |"; rule = rule "---:|---:|" }
  print head; print rule
  for (i = 1; i <= nm2; i++) {
    k = "merge" mc[i]
    line = sprintf("| %d | %s | %s |", mc[i], spread(t[k], "%.1f", 1), spread(m[k], "%.1f", 1024))
    if (baseline != "") {
      line = line sprintf(" %s | %.1f |", spread(t["baselinemerge" mc[i]], "%.1f", 1), mib("baselinemerge" mc[i]))
      peakok = peakok + (mib(k) <= mib("baselinemerge" mc[i]) ? 0 : 1)
    }
    print line
  }
  few = "merge" mc[1]; many = "merge" mc[nm2]
  perinput = (median(m[many]) - median(m[few])) * 1024 / (mc[nm2] - mc[1])

  printf "\n| Ratio | Value (lowest-highest round) | Target | |\n|---|---:|---:|---|\n"
  rs = rsp[ns + 1]; target(sprintf("tolvane-load / objcopy, %.0f MB", clean / 1e6), r[ns + 1], 0, "at most 0.50", r[ns + 1] <= 0.50)
  rs = rsp[3]; target("tolvane-load / objcopy, 2 MB", r[3], 0, "at most 0.80", r[3] <= 0.80)
  rs = rsp[1]; target("tolvane-load / objcopy, 10 kB", r[1], 0, "at most 1.30", r[1] <= 1.30)
  v = ratio("module", "floor"); target("module load / floor, 32-byte records", v, 0, "at most 1.10", v <= 1.10)
  v = ratio("module16", "floor16"); target("module load / floor, 16-byte records", v, 0, "at most 1.20", v <= 1.20)
  rs = sprintf("(%.3f-%.3f)", lowest(t[many]) / 1000, highest(t[many]) / 1000)
  printf "| merge of %d inputs, seconds | %.3f %s | at most 0.100 | %s |\n", mc[nm2], ms(many) / 1000, rs, verdict(ms(many) <= 100)
  printf "| merge: peak memory an input (%d against %d inputs), bytes | %.0f | at most 2048 | %s |\n", mc[nm2], mc[1], perinput, verdict(perinput <= 2048)
  v = ratio("lower", "load"); target("lowercase / uppercase", v, 0, "at most 1.1", v <= 1.1)
  v = ratio("badsum", "load"); target("every checksum wrong / clean", v, 0, "at most 1.5", v <= 1.5)
  v = ratio("load", "small"); target(sprintf("%.0f MB / %.0f MB file", clean / 1e6, small / 1e6), v, 0, "8 to 11", v >= 8 && v <= 11)
  v = ratio("srec_cat", "load"); target("srec_cat / tolvane-load (speed-up)", v, 0, "at least 6", v >= 6)
  if (has("ihex")) { v = ratio("ihex", "objcopyihex"); target("tolvane-load -O ihex / objcopy -O ihex", v, 0, "at most 0.6", v <= 0.6) }
  if (has("srec")) { v = ratio("srec", "objcopysrec"); target("tolvane-load -O srec / objcopy -O srec", v, 0, "at most 0.6", v <= 0.6) }
  if (has("crc")) { v = ratio("crc", "load"); target("tolvane-load --crc crc32 / without", v, 0, "at most 1.10", v <= 1.10) }
  limit = (clean + image) / 1048576 + 32
  printf "| tolvane-load peak memory (MiB) | %.0f | at most %.0f (file + image + 32 MiB) | %s |\n", mib("load"), limit, verdict(mib("load") <= limit)
  if (baseline != "") printf "| peak memory against the baseline, every size and merge | %s | no higher | %s |\n", peakok ? peakok " higher" : "none higher", verdict(!peakok)
  v = ratio("moduletool", "floor"); printf "| module load into tolvane-load'"'"'s buffer / floor | %.2f %s | | |\n", v, rs
  v = ratio("load", "floor"); printf "| tolvane-load / floor | %.2f %s | | |\n", v, rs
  v = ratio("python", "load"); target("python tolvane.load + tobytes() / tolvane-load", v, 0, "at most 1.10", v <= 1.10)
  v = ratio("pyview", "python"); target("python bytes(memoryview(image)) / tobytes()", v, 0, "at most 1.00", v <= 1.00)
}' "$results"

# The module and the floor inside one process, memory fresh for every load: no process
# start, less noise on a busy machine.
echo
"$moduleload" "$data/clean.s3" --floor "$data/clean.calls" --repeat "$((repeat < 7 ? 7 : repeat))"
echo
"$moduleload" "$data/clean16.s3" --floor "$data/clean16.calls" --repeat "$((repeat < 7 ? 7 : repeat))"

if [ "$callgrind" -eq 1 ]; then
  # Instructions are the same on a busy machine: the host's store per data byte, the
  # module's work per record, on the 2 MB file.
  file="$data/size800000.s3"
  records=$((800000 / 32))
  valgrind --tool=callgrind --callgrind-out-file="$out/callgrind" \
    "$moduleload" "$file" --store tool >/dev/null 2>&1
  echo
  callgrind_annotate --threshold=100 "$out/callgrind" 2>/dev/null | awk -v bytes=800000 -v records=$records '
    /^ *[0-9,]+ / {
      n = $1; gsub(",", "", n)
      if ($0 ~ /PROGRAM TOTALS/) total = n
      else if ($0 ~ /HostBuffer::WriteData/) store += n
      else if ($0 ~ /HostBuffer::WriteOther|SparseBuffer::/) slow += n
      else if ($0 ~ /Tolvane\.so\]/) module += n
    }
    END {
      printf "callgrind, 2 MB file (%d data bytes, %d records), module load into tolvane-load'"'"'s buffer:\n", bytes, records
      printf "  the host'"'"'s one-byte store: %.1f instructions a data byte (%.2f more out of line)\n", store / bytes, slow / bytes
      printf "  the module: %.0f instructions a record (%.1f a data byte)\n", module / records, module / bytes
      printf "  the whole process: %.1f million instructions\n", total / 1e6
    }'
fi

if [ "$micro" -eq 1 ]; then
  echo
  "$build/bench/tolvane_micro" --benchmark_min_time=0.2
fi
