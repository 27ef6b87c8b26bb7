#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every S-record file listed in the shared corpus's INDEX.tsv through tolvane-load:
# no crash and no hang, and wherever objcopy decodes a file and the load succeeds the two
# images are identical. Lists the files on which Tolvane and objcopy disagree, with the
# module's first error message. Exits 77 (skipped) when the corpus is not there.
#   corpus.sh TOOL CORPUS_DIR WORKDIR
set -u
tool=$1 corpus=$2 work=$3
if [ ! -f "$corpus/INDEX.tsv" ]; then
    echo "SKIP: no peer corpus at $corpus (no INDEX.tsv there); configure with" \
         "-DTOLVANE_PEER_CORPUS=<folder> to run it"
    exit 77
fi
rm -rf "$work" && mkdir -p "$work" || exit 1
export LC_ALL=C.UTF-8
limit=$((256 << 20))  # images larger than this are not compared (objcopy writes them whole)

failures=0 files=0 index_agrees=0 objcopy_wrong=0 same=0 refused=0 accepted_only=0 both_refused=0 uncompared=0
report=$work/report.tsv
printf 'file\ttolvane\tobjcopy\tnote\n' >"$report"

# ranges_hash IMAGE MAP: the sha256 of the written ranges of an image, concatenated, and
# their count; MAP is tolvane-load's --map listing (the image starts at the first range).
ranges_hash() {
    local first="" start end count=0
    while read -r start end; do
        [ -z "$first" ] && first=$start
        tail -c +$((start - first + 1)) "$1" | head -c $((end - start + 1))
        count=$((count + 1))
    done < <(sed -n 's/^ *\(0x[0-9A-F]*\)-\(0x[0-9A-F]*\) .*bytes$/\1 \2/p' "$2") | sha256sum | cut -d' ' -f1
}

while IFS=$'\t' read -r path _ _ _ types _ anomalies _ _ _ _ _ data ranges min max overlap hash; do
    file=$corpus/$path
    [ -f "$file" ] || { echo "FAIL: $path is listed but missing"; failures=$((failures + 1)); continue; }
    files=$((files + 1))
    # Images too large to compare are not written at all.
    span=$(( ${max/#-/0} - ${min/#-/0} ))
    image=(-o "$work/tolvane.bin")
    [ "$span" -gt "$limit" ] && image=(--no-image)
    timeout 60 "$tool" "$file" "${image[@]}" --quiet --map --language English \
        >"$work/out.txt" 2>"$work/err.txt" </dev/null
    status=$?
    if [ "$status" -ge 124 ] || [ "$status" -gt 1 ]; then
        echo "FAIL: $path: tolvane-load exited with $status (124: timeout, 128+: signal)"
        sed 's/^/    /' "$work/err.txt" | head -5
        failures=$((failures + 1))
        continue
    fi
    # Errors come as FILE:LINE: message, or FILE: message for the whole file.
    first_error=$(grep -m1 -F "$file:" "$work/err.txt" | cut -c$((${#file} + 2))- |
                  sed 's/^[0-9]*: //; s/^ //' | cut -c1-70)

    if [ "$span" -gt "$limit" ]; then
        uncompared=$((uncompared + 1))
        printf '%s\t%s\t-\tnot compared: image of %d bytes\n' "$path" "$status" "$span" >>"$report"
        continue
    fi
    rm -f "$work/objcopy.bin"
    timeout 60 objcopy -I srec -O binary "$file" "$work/objcopy.bin" 2>"$work/objcopy.txt" </dev/null
    oc=$?
    # The corpus index holds a hash of each file's decoded ranges: a second oracle.
    indexed=unknown
    if [ "$status" = 0 ] && [ -n "$hash" ] && [ "$data" != 0 ]; then
        got_ranges=$(grep -c '^ *0x[0-9A-F]*-0x[0-9A-F]* .*bytes$' "$work/out.txt")
        if [ "$(ranges_hash "$work/tolvane.bin" "$work/out.txt")" = "$hash" ] && [ "$got_ranges" = "$ranges" ]; then
            indexed=agrees
            index_agrees=$((index_agrees + 1))
        else
            indexed=differs
        fi
    fi
    if [ "$indexed" = differs ] && [ "$overlap" = 0 ]; then
        echo "FAIL: $path: the written ranges differ from the corpus index's"
        failures=$((failures + 1))
    fi
    if [ "$status" = 0 ] && [ "$oc" = 0 ]; then
        if cmp -s "$work/tolvane.bin" "$work/objcopy.bin"; then
            same=$((same + 1))
            printf '%s\t0\t0\tsame image\n' "$path" >>"$report"
        elif [ "$indexed" = agrees ]; then
            # objcopy misplaces bytes of some files whose records come out of address order.
            objcopy_wrong=$((objcopy_wrong + 1))
            printf '%s\t0\t0\tobjcopy image differs; Tolvane agrees with the index\n' "$path" >>"$report"
        else
            echo "FAIL: $path: the image differs from objcopy's ($(cmp "$work/tolvane.bin" "$work/objcopy.bin" 2>&1 | head -1))"
            failures=$((failures + 1))
            printf '%s\t0\t0\tIMAGES DIFFER\n' "$path" >>"$report"
        fi
    elif [ "$status" = 1 ] && [ "$oc" = 0 ]; then
        refused=$((refused + 1))
        printf '%s\t1\t0\trefused by Tolvane: %s [%s; %s]\n' "$path" "$first_error" "$types" "$anomalies" >>"$report"
    elif [ "$status" = 0 ]; then
        accepted_only=$((accepted_only + 1))
        printf '%s\t0\t%s\trefused by objcopy: %s\n' "$path" "$oc" "$(head -1 "$work/objcopy.txt" | cut -c1-70)" >>"$report"
    else
        both_refused=$((both_refused + 1))
        printf '%s\t1\t%s\trefused by both: %s\n' "$path" "$oc" "$first_error" >>"$report"
    fi
done < <(grep -v '^#' "$corpus/INDEX.tsv" | tail -n +2)

echo "corpus: $files files: $same same image as objcopy, $objcopy_wrong differ from objcopy's" \
    "image but agree with the index, $refused refused by Tolvane only," \
    "$accepted_only refused by objcopy only, $both_refused refused by both, $uncompared not compared;" \
    "$index_agrees loaded files match the ranges and hash of the corpus index"
grep -v $'\tsame image$' "$report" | column -t -s $'\t' 2>/dev/null || grep -v $'\tsame image$' "$report"
echo "report: $report"
[ "$failures" = 0 ]
