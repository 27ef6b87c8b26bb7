#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End-to-end cases of tolvane-load, run through the built binary. One group per ctest test:
#   cli_test.sh GROUP TOOL GEN_SREC NOT_A_MODULE FAKE_MODULE WORKDIR
# Expected images are written out by hand below or produced by objcopy, never by our code.
set -u
group=$1 tool=$2 gen=$3 not_module=$4 fake_module=$5 work=$6
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
export LC_ALL=C  # plain stderr lines; the module's texts vary with the language, not checked

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run ARGS...: runs the tool; sets $status, stdout in out.txt, stderr in err.txt.
run() {
    "$tool" "$@" >out.txt 2>err.txt
    status=$?
}

# check NAME STATUS REGEX: the last run exited with STATUS and its output matches REGEX.
check() {
    local name=$1 want=$2 pattern=$3
    if [ "$status" != "$want" ]; then
        fail "$name: exit status $status, expected $want"
        sed 's/^/    /' out.txt err.txt
        return 1
    fi
    if [ -n "$pattern" ] && ! grep -Eq -- "$pattern" out.txt err.txt; then
        fail "$name: no line matches /$pattern/"
        sed 's/^/    /' out.txt err.txt
        return 1
    fi
    return 0
}

# bytes "11 22 ...": those bytes on stdout.
bytes() {
    local b
    for b in $1; do printf "\\x$b"; done
}

# pattern "DE AD" COUNT: the pattern repeated to COUNT bytes.
pattern() {
    local escaped="" b
    for b in $1; do escaped+="\\x$b"; done
    local -a p=($1)
    # shellcheck disable=SC2046
    printf "$escaped%.0s" $(seq $(($2 / ${#p[@]} + 1))) | head -c "$2"
}

# same_image NAME EXPECTED ACTUAL
same_image() {
    if ! cmp -s "$2" "$3"; then
        fail "$1: the image differs from the expected one"
        echo "    expected:"; od -An -tx1 "$2" | head -8
        echo "    actual:"; od -An -tx1 "$3" 2>/dev/null | head -8
        return 1
    fi
}

# same_sparse_image NAME EXPECTED ACTUAL: same_image for images of GiBs, read only where
# either file holds data (SEEK_DATA), so that their holes cost nothing.
same_sparse_image() {
    /usr/bin/python3 - "$2" "$3" <<'PY' && return 0
import os, sys
a, b = (os.open(path, os.O_RDONLY) for path in sys.argv[1:3])
size = os.fstat(a).st_size
if os.fstat(b).st_size != size:
    sys.exit(1)
for fd in (a, b):
    at = 0
    while at < size:
        try:
            start = os.lseek(fd, at, os.SEEK_DATA)
        except OSError:  # no data from here on
            break
        at = os.lseek(fd, start, os.SEEK_HOLE)
        for part in range(start, at, 1 << 20):
            count = min(1 << 20, at - part)
            if os.pread(a, count, part) != os.pread(b, count, part):
                sys.exit(1)
PY
    fail "$1: the image differs from the expected one"
    return 1
}

# leftovers DIR: temporary files the tool left behind (none may remain).
leftovers() { find "$1" -maxdepth 1 -name '.*.??????' | wc -l; }

# Two S1 records, 11 22 33 44 at 0x10 and 55 66 at 0x20; checksums worked out by hand:
# 07+00+10+11+22+33+44 = C1, FF-C1 = 3E; 05+00+20+55+66 = E0, FF-E0 = 1F.
printf 'S00600004844521B\nS1070010112233443E\nS105002055661F\nS9030000FC\n' >two.s19

group_differential() {
    # Generated files of every data type, record lengths, gaps, orders and line ends, from
    # fixed seeds; objcopy decodes each one as the oracle.
    local -a cases=(
        "type=1 records=200 min=1 max=32 gap=20"
        "type=1 records=600 min=16 max=16 lower=1 shuffle=1"
        "type=1 records=100 min=0 max=252 gap=30 maxgap=300"
        "type=2 base=0x10000 records=500 min=16 max=16 gap=5 eol=crlf"
        "type=2 base=0xFF0000 records=400 min=1 max=64 gap=50 shuffle=1"
        "type=3 base=0x08000000 records=300 min=1 max=250 gap=10 shuffle=1"
        "type=3 base=0xFFFF0000 records=200 min=32 max=32 eol=crlf count=0"
        "type=3 base=0x20000000 records=2000 min=4 max=48 gap=2 maxgap=100000"
        "type=3 records=1 min=1 max=1"
        "type=3 base=0x1000 records=6000 min=1 max=4 gap=60 shuffle=1"
    )
    local seed=0 options
    for options in "${cases[@]}"; do
        seed=$((seed + 1))
        # shellcheck disable=SC2086
        "$gen" out=gen$seed.srec seed=$seed $options || { fail "gen_srec $options"; continue; }
        # objcopy reads upper case only; a lower-case file is decoded from its upper-case twin.
        tr 'a-z' 'A-Z' <gen$seed.srec >upper$seed.srec
        objcopy -I srec -O binary upper$seed.srec oracle$seed.bin || { fail "objcopy $options"; continue; }
        run gen$seed.srec -o image$seed.bin
        check "differential [$options]" 0 "" || continue
        same_image "differential [$options]" oracle$seed.bin image$seed.bin || continue
        # The data sum covers the data bytes of every record: the image's bytes (no
        # overlaps, gaps 00) plus the S0 header's.
        local header sum
        header=$(head -1 gen$seed.srec | tr -d '\r' | cut -c9- | sed 's/..$//')
        sum=$( (od -An -v -tu1 oracle$seed.bin; for ((i = 0; i < ${#header}; i += 2)); do
            echo $((16#${header:i:2})); done) | awk '{for (i = 1; i <= NF; i++) s += $i} END {printf "0x%016X\n", s}')
        grep -q "Data sum: *$sum" out.txt || fail "differential [$options]: data sum, expected $sum: $(grep 'Data sum' out.txt)"
    done

    # The shipped example files, too (examples/host is a folder).
    local example name
    for example in "$examples"/*; do
        [ -f "$example" ] || continue
        name=$(basename "$example")
        tr 'a-z' 'A-Z' <"$example" >upper.srec
        objcopy -I srec -O binary upper.srec "oracle-$name.bin" || { fail "objcopy $name"; continue; }
        run "$example" -o "image-$name.bin"
        check "example $name" 0 "" && same_image "example $name" "oracle-$name.bin" "image-$name.bin"
    done
}

group_window() {
    # ARGS | EXPECTED IMAGE (bytes, or a command that writes them)
    local -a cases=(
        "|11 22 33 44 00 00 00 00 00 00 00 00 00 00 00 00 55 66"
        "--start 0x12|33 44 00 00 00 00 00 00 00 00 00 00 00 00 55 66"
        "--start 0x10 --length 4|11 22 33 44"
        "--start 0x10 --length 8 --fill FF|11 22 33 44 FF FF FF FF"
        "--start 0x10 --offset 2 --length 6 --fill A5|11 22 33 44 A5 A5"
        "--start 0x0C --length 20 --fill 123456|12 34 56 12 11 22 33 44 56 12 34 56 12 34 56 12 34 56 12 34"
        # --fill alone: the data's extent, gaps in the pattern's phase from offset 0.
        "--fill DEADBEEF|11 22 33 44 DE AD BE EF DE AD BE EF DE AD BE EF 55 66"
        "--fill 123456|11 22 33 44 56 12 34 56 12 34 56 12 34 56 12 34 55 66"
        "--buffer 7 --fill FF --length 0x22|FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 11 22 33 44 FF FF FF FF FF FF FF FF FF FF FF FF 55 66"
        "--start 0x21 --offset 0x100 --size 0x102|66"
    )
    local entry args want
    for entry in "${cases[@]}"; do
        args=${entry%%|*} want=${entry#*|}
        bytes "$want" >expected.bin
        # shellcheck disable=SC2086
        run two.s19 -o image.bin $args
        check "window [$args]" 0 "" && same_image "window [$args]" expected.bin image.bin
    done

    # A fill of several chunks and a remainder (5000 bytes of a 2-byte pattern), the data
    # laid over it at 0x10 and 0x20.
    pattern "00 FF" 5000 >expected.bin
    bytes "11 22 33 44" | dd of=expected.bin bs=1 seek=16 conv=notrunc status=none
    bytes "55 66" | dd of=expected.bin bs=1 seek=32 conv=notrunc status=none
    run two.s19 -o image.bin --length 5000 --fill 00FF
    check "window [--length 5000 --fill 00FF]" 0 "" &&
        same_image "window [--length 5000 --fill 00FF]" expected.bin image.bin

    # A 3-byte pattern over several pages, from an offset that is no page boundary: the
    # pattern runs on unbroken from the offset, in pages with data and pages without.
    pattern "12 34 56" $((0x10010)) >expected.bin
    bytes "11 22 33 44" | dd of=expected.bin bs=1 seek=0 conv=notrunc status=none
    bytes "55 66" | dd of=expected.bin bs=1 seek=16 conv=notrunc status=none
    run two.s19 -o image.bin --start 0x10 --offset 0x10002 --length 0x10010 --fill 123456 --size 0x30000
    check "window [3-byte fill over pages]" 0 "" &&
        same_image "window [3-byte fill over pages]" expected.bin image.bin

    # A window over a generated S3 file at 0x08000000 matches objcopy's image of the file
    # cut to the same addresses.
    "$gen" out=flash.srec seed=7 type=3 base=0x08000000 records=400 min=16 max=32 gap=10
    objcopy -I srec -O binary flash.srec flash_oracle.bin
    dd if=flash_oracle.bin of=expected.bin bs=1 skip=$((0x100)) count=$((0x800)) status=none
    run flash.srec -o image.bin --start 0x08000100 --length 0x800
    check "window [S3 --start 0x08000100 --length 0x800]" 0 "" &&
        same_image "window [S3 --start 0x08000100 --length 0x800]" expected.bin image.bin
    # --no-image reports and writes nothing.
    rm -f image.bin
    run two.s19 -o image.bin --no-image --map
    check "no image" 0 "Image: +not written \\(--no-image\\); it would be 18 bytes" && [ ! -e image.bin ] ||
        fail "no image: an image was written"
    # --map shows the merged ranges with their addresses.
    run two.s19 -o image.bin --map
    check "map" 0 "0x00000010-0x00000013 +4 bytes" && check "map" 0 "0x00000020-0x00000021 +2 bytes" &&
        check "map" 0 "2 ranges, 6 bytes"
}

group_exit_status() {
    mkdir -p folder locked_dir
    mkfifo fifo.s19
    # Its writer waits for the case that reads it; a generous guard ends it otherwise.
    timeout 300 sh -c 'cat two.s19 > fifo.s19' &
    printf 'S00600004844521B\nS1070010112233443F\nS9030000FC\n' >bad_checksum.s19
    cp two.s19 unreadable.s19 && chmod 000 unreadable.s19
    cp two.s19 locked.s19
    # ARGS | STATUS | REGEX
    local -a cases=(
        "two.s19 -o ok.bin|0|Result: +two.s19: loaded"
        "bad_checksum.s19 -o bad.bin|1|Result: +bad_checksum.s19: NOT loaded"
        "missing.s19|2|missing.s19: No such file or directory"
        "folder|2|folder: is a directory"
        # A FIFO is read whole first, as standard input is (its writer below).
        "fifo.s19 -o fifo.bin|0|Result: +fifo.s19: loaded"
        "|2|no input file given"
        "two.s19 --no-such-option|2|no-such-option"
        "two.s19 --start 12Q|2|'12Q' is not a number"
        "two.s19 --fill XYZ|2|'XYZ' is not a fill pattern"
        "two.s19 --fill FFFFFFFFFF|2|is not a fill pattern"
        "two.s19 --buffer 0x80000000|2|is not a 32-bit number"
        "two.s19 --size 0|2|--size must be at least 1"
        "two.s19 --size 16 --offset 16|2|past the end of the buffer"
        "two.s19 --size 16 --offset 8 --length 9|2|past the end of the buffer"
        "two.s19 --offset 4 --fill FF|2|--fill with a non-zero --offset needs --length"
        "two.s19 -o two.s19|2|two.s19: is the input file"
        "two.s19 -o ok.bin --module ./no-such-module.so|3|cannot load the module ./no-such-module.so"
        "two.s19 -o ok.bin --module $not_module|3|exports no CreateFileParser"
        "--version|0|version 1\\.0\\.0\\.0.*Open File"
        "--help|0|Exit status: 0 loaded"
        # A data byte at 0x20 lies past a 0x18-byte buffer: refused, so the load fails.
        "two.s19 -o past.bin --size 0x18|1|Written: +4 bytes in buffer 0, 1 write refused"
    )
    # The fake module's rare paths: no parser object; a message box during the load.
    TOLVANE_FAKE_MODULE=null run two.s19 -o ok.bin --module "$fake_module"
    check "exit status [no parser object]" 3 "CreateFileParser gave no parser object"
    TOLVANE_FAKE_MODULE=box run two.s19 -o box.bin --module "$fake_module"
    check "exit status [message box]" 1 "^\\[message box\\] Open File Exception$"
    [ -e box.bin ] && fail "a load with a message box left an image"
    # A box for each of two inputs: each refusal has its reason, none is called wordless.
    cp two.s19 box2.s19
    TOLVANE_FAKE_MODULE=box run two.s19 box2.s19 -o box.bin --module "$fake_module"
    check "exit status [message box, two inputs]" 1 "^\\[message box\\] Open File Exception$"
    grep -q 'gave no reason' err.txt && fail "a refusal with a message box called one without a word"
    # A refusal without a word: what changed since the check is named with the path.
    cp two.s19 cut.s19
    TOLVANE_FAKE_MODULE=truncate run cut.s19 -o cut.bin --module "$fake_module"
    check "exit status [changed under the read]" 1 \
        "^tolvane-load: cut.s19: changed size while being read \\($(stat -c %s two.s19) -> 0 bytes\\)$"
    cp two.s19 gone.s19
    TOLVANE_FAKE_MODULE=remove run gone.s19 -o gone.bin --module "$fake_module" -q
    check "exit status [vanished]" 1 "^tolvane-load: gone.s19: vanished while being read$"
    # The message language follows the locale asked for, when it is installed: zh_CN.GBK is
    # (scripts/setup.sh), zh_CN.UTF-8 is not made, and plain ASCII cannot show Chinese texts.
    LC_ALL= LC_MESSAGES= LANG=zh_CN.GBK run two.s19 -n
    check "language [zh_CN.GBK]" 0 "Result: +two.s19: loaded" &&
        grep -q "^Parsing file" err.txt && fail "language [zh_CN.GBK]: English texts"
    if ! locale -a 2>/dev/null | grep -qiE '^zh_CN\.utf-?8$'; then
        LC_ALL= LC_MESSAGES= LANG=zh_CN.UTF-8 run two.s19 -n
        check "language [zh_CN.UTF-8, not installed]" 0 "^Parsing file\\.\\.\\.$"
    fi
    LC_ALL= LC_MESSAGES=de_DE.UTF-8 LANG=zh_CN.UTF-8 run two.s19 -n
    check "language [de_DE]" 0 "^Parsing file\\.\\.\\.$"
    # Only the character type and the messages follow the locale: the picture's numbers
    # keep their decimal point where the locale writes a comma (de_DE, scripts/setup.sh),
    # and the picture is the one the C locale gives.
    if LC_ALL=de_DE.UTF-8 locale -k decimal_point 2>/dev/null | grep -qF 'decimal_point=","'; then
        LC_ALL=C run two.s19 -n -q --map-svg point.svg
        LC_ALL=de_DE.UTF-8 run two.s19 -n -q --map-svg comma.svg
        check "locale [de_DE, numbers]" 0 "" && ! cmp -s point.svg comma.svg &&
            fail "locale [de_DE, numbers]: another picture: $(diff point.svg comma.svg | grep '^>' | head -2)"
    else
        echo "locale [de_DE, numbers]: the de_DE.UTF-8 locale is not there (scripts/setup.sh makes it); not checked"
    fi
    # Language names match the translations without regard to case; an unknown one gets a
    # warning with the list, and English.
    local asked
    for asked in English english ENGLISH Klingon; do
        run two.s19 -n --language "$asked"
        check "language [$asked]" 0 "^Parsing file\\.\\.\\.$"
        if [ "$asked" = Klingon ]; then
            check "language [$asked]" 0 "^tolvane-load: warning: no translation named 'Klingon' \\(available: Chinese, English\\); English is used$"
        elif grep -q "warning" err.txt; then
            fail "language [$asked]: a warning for a known name"
        fi
    done
    run two.s19 -n --language chinese
    check "language [chinese]" 0 ""
    grep -q "Parsing file\\|warning" err.txt && fail "language [chinese]: not the built-in texts"
    # A translation the module refuses (which it does without a word, keeping the texts in
    # force): a warning that names the file, and English, as for a name with no translation;
    # with English refused too, the built-in texts, said so. The tree: a copy of the module
    # beside its Language folder.
    local tree=$PWD/tree kind
    mkdir -p tree/Plugins tree/Language/English tree/Language/German
    cp "$(dirname "$tool")/Plugins/Tolvane.so" tree/Plugins/
    local -a refused=(
        "empty|: >|it is empty"
        "over 64 MiB|truncate -s 67108865|it is over 64 MiB"
        "bad UTF-8|printf '<?xml version=\"1.0\"?><resource><string id=\"12\" value=\"\\xC3\\x28\"/></resource>' >|it is not a translation the module reads"
        "entity blow-up|printf '<!DOCTYPE resource [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]><resource>&h;</resource>' >|it is not a translation the module reads"
    )
    local entry write reason
    for entry in "${refused[@]}"; do
        IFS='|' read -r kind write reason <<<"$entry"
        cp "$(dirname "$0")/../../Language/English/TolvaneEnglish.xml" tree/Language/English/
        rm -f tree/Language/German/TolvaneGerman.xml
        eval "$write tree/Language/German/TolvaneGerman.xml"
        run two.s19 -n --module tree/Plugins/Tolvane.so --language German
        check "refused translation [$kind]" 0 "^tolvane-load: warning: the module did not take the translation $tree/Language/German/TolvaneGerman.xml: $reason.*; English is used$" &&
            check "refused translation [$kind]" 0 "^Parsing file\\.\\.\\.$"
        rm -f tree/Language/English/TolvaneEnglish.xml
        eval "$write tree/Language/English/TolvaneEnglish.xml"
        run two.s19 -n --module tree/Plugins/Tolvane.so --language English
        check "refused English [$kind]" 0 "^tolvane-load: warning: the module did not take the translation $tree/Language/English/TolvaneEnglish.xml: $reason.*; the built-in Chinese texts are used$"
    done
    if [ "$(id -u)" != 0 ]; then  # root reads any file
        cases+=("unreadable.s19|2|unreadable.s19: Permission denied")
    fi
    local entry args want pattern
    for entry in "${cases[@]}"; do
        args=${entry%%|*} entry=${entry#*|} want=${entry%%|*} pattern=${entry#*|}
        # shellcheck disable=SC2086
        run $args
        check "exit status [$args]" "$want" "$pattern"
    done
    [ -e past.bin ] && fail "a refused write left an image"
    [ -e bad.bin ] && fail "a failed load left an image"
    [ -e missing.bin ] && fail "a missing input left an image"

    # A file that another process holds under an exclusive lock is refused before the module
    # runs; one that other readers hold under a shared lock is not.
    if command -v flock >/dev/null; then
        exec 9<locked.s19
        flock -x 9
        run locked.s19 -o locked.bin
        check "exit status [locked]" 2 "locked.s19: is locked by another process"
        exec 9<&-
        exec 9<locked.s19
        flock -s 9
        run locked.s19 -o shared.bin
        if [ "$status" = 2 ] || grep -q "locked by another process" err.txt; then
            fail "exit status [shared lock]: the check refused a file other readers hold"
            sed 's/^/    /' out.txt err.txt
        fi
        # The module reads under a shared lock too: the load goes through.
        check "exit status [shared lock]" 0 "Result: +locked.s19: loaded"
        exec 9<&-
    fi
}

group_output() {
    # The default image name replaces the extension, in the input's folder.
    mkdir -p dir.d
    cp two.s19 dir.d/firmware.s19 && cp two.s19 dir.d/noext
    run dir.d/firmware.s19 && check "default name" 0 "" && [ -f dir.d/firmware.bin ] ||
        fail "default name: no dir.d/firmware.bin"
    run dir.d/noext && check "default name" 0 "" && [ -f dir.d/noext.bin ] ||
        fail "default name: no dir.d/noext.bin"

    # Paths that cannot take an image: refused before the load, nothing left behind.
    run two.s19 -o /dev/full
    check "output /dev/full" 2 "/dev/full: is a character device"
    [ -c /dev/full ] || fail "/dev/full is no longer a device"
    run two.s19 -o missing/folder/image.bin
    check "output in a missing folder" 2 "cannot create a file in missing/folder"
    [ -e missing ] && fail "output in a missing folder: something was created"
    run two.s19 -o dir.d
    check "output is a folder" 2 "dir.d: is a directory"

    # A failed load leaves an existing image as it was and no temporary file.
    mkdir -p keep
    echo "previous image" >keep/image.bin
    cp keep/image.bin previous.bin
    printf 'S1070010112233443F\n' >bad.s19
    run bad.s19 -o keep/image.bin
    check "failed load keeps the image" 1 "" && cmp -s previous.bin keep/image.bin ||
        fail "failed load: the existing image changed"
    [ "$(leftovers keep)" = 0 ] || fail "failed load: a temporary file was left"

    # A write that fails part way (a file-size limit of 1 KiB, a 64 KiB image) keeps the
    # existing image and removes the temporary file.
    "$gen" out=big.srec seed=3 type=3 records=2048 min=32 max=32
    (ulimit -f 1 && "$tool" big.srec -o keep/image.bin >out.txt 2>err.txt)
    status=$?
    check "write failure" 4 "cannot write .*keep/image.bin: File too large" &&
        cmp -s previous.bin keep/image.bin || fail "write failure: the existing image changed"
    [ "$(leftovers keep)" = 0 ] || fail "write failure: a temporary file was left"

    # A successful load replaces the image, keeping its permissions.
    chmod 640 keep/image.bin
    run two.s19 -o keep/image.bin
    check "replace" 0 "" && [ "$(stat -c %a keep/image.bin)" = 640 ] ||
        fail "replace: mode $(stat -c %a keep/image.bin), expected 640"
    bytes "11 22 33 44 00 00 00 00 00 00 00 00 00 00 00 00 55 66" >expected.bin
    same_image "replace" expected.bin keep/image.bin
    # Only permission bits pass to the new image, never set-user or set-group bits.
    chmod 6755 keep/image.bin
    run two.s19 -o keep/image.bin
    check "set-id bits dropped" 0 "" && [ "$(stat -c %a keep/image.bin)" = 755 ] ||
        fail "set-id bits dropped: mode $(stat -c %a keep/image.bin), expected 755"

    # A reader that goes away (SIGPIPE) leaves no temporary file behind.
    "$gen" out=pipe.srec seed=4 type=3 records=200000 min=32 max=32
    ("$tool" pipe.srec -o keep/image.bin 2>&1 | head -c 1 >/dev/null)
    [ "$(leftovers keep)" = 0 ] || fail "SIGPIPE: a temporary file was left"

    # A window or length that takes no data byte fails, with a warning, and leaves an
    # existing image as it was; without one, a file with no data gives an empty image.
    local args
    cp keep/image.bin before.bin
    for args in "--start 0x100000" "--start 0x30" "--length 0x10" "--start 0x14 --length 12" \
                "--start 0x100000 -n"; do
        # shellcheck disable=SC2086
        run two.s19 -o keep/image.bin $args
        check "empty window [$args]" 1 "warning: no data byte of two.s19 lies inside the window" &&
            cmp -s before.bin keep/image.bin || fail "empty window [$args]: the image changed"
        grep -q "^Result: .*: loaded" out.txt || fail "empty window [$args]: no loaded verdict"
    done
    [ "$(leftovers keep)" = 0 ] || fail "empty window: a temporary file was left"
    # With a fill and a length the window's image is the fill pattern: written, with a warning.
    run two.s19 -o filled.bin --start 0x14 --length 12 --fill FF
    check "empty window, filled" 0 "warning: no data byte of two.s19 lies inside the window; the image holds the fill pattern alone" &&
        [ "$(od -An -tx1 filled.bin | tr -d ' \n')" = "$(printf 'ff%.0s' $(seq 12))" ] ||
        fail "empty window, filled: not 12 bytes of FF"

    # The same through the durable commit.
    rm -f keep/image.bin
    run two.s19 -o keep/image.bin --sync
    check "replace with --sync" 0 ""
    same_image "replace with --sync" expected.bin keep/image.bin
    [ "$(leftovers keep)" = 0 ] || fail "replace with --sync: a temporary file was left"

    # A file with no data records gives an empty image (objcopy writes none at all).
    printf 'S00600004844521B\nS9030000FC\n' >nodata.s19
    for args in "" "--fill FF"; do
        rm -f nodata.bin
        # shellcheck disable=SC2086
        run nodata.s19 -o nodata.bin $args
        check "no data [$args]" 0 "Image: +nodata.bin, 0 bytes" && [ -f nodata.bin ] &&
            [ ! -s nodata.bin ] || fail "no data [$args]: expected an empty nodata.bin"
    done
    run nodata.s19 -o nodata.bin --start 0
    check "no data [--start 0]" 1 "warning: no data byte of nodata.s19 lies inside the window"
}

group_error_lines() {
    # Faults on known lines: each is shown as FILE:LINE: message, with what is wrong. Where a
    # peer reports the same fault, its line number must agree: srec_cat says "FILE: 3: ...",
    # objcopy "FILE:3: ...", and grep -n finds the record shown on that line. Lines are
    # counted as grep -n counts them, CR CR LF as one line end; a file that ends its lines with
    # CR alone (which grep sees as one line) counts each CR. Checksums by hand:
    # 07+00+10+11+22+33+44 = C1, FF-C1 = 3E; 05+00+20+55+66 = E0, FF-E0 = 1F.
    local -a cases=(
        # name|file text (printf)|line|message|peers that report it
        "checksum|S00600004844521B\nS1070010112233443E\nS105002055661E\nS9030000FC\n|3|Invalid S-record: checksum 1E, should be 1F|srec_cat objcopy grep"
        "CR LF|S1070010112233443E\r\nS105002055661E\r\nS9030000FC\r\n|2|Invalid S-record: checksum 1E, should be 1F|srec_cat objcopy grep"
        "CR CR LF|S00600004844521B\r\r\nS1070010112233443E\r\r\nS105002055661E\r\r\nS9030000FC\r\r\n|3|Invalid S-record: checksum 1E, should be 1F|objcopy grep"
        "CR alone|S1070010112233443E\rS105002055661E\rS9030000FC\r|2|Invalid S-record: checksum 1E, should be 1F|"
        "lower case|s1070010112233443e\ns105002055661e\ns9030000fc\n|2|Invalid S-record: checksum 1E, should be 1F|"
        "bad digit|S1070010112233443E\nS1070010112G33443E\nS9030000FC\n|2|'G' in the data where a hexadecimal digit should be (character 12); the rest of the file is not read|srec_cat objcopy"
        "past the end|S1070010112233443E\nS1130000000102|2|S-record file format error: byte count 13 needs 42 characters, 14 are left in the file|srec_cat"
        "count|S00600004844521B\nS1070010112233443E\nS5030005F7\nS9030000FC\n|3|The number of data records read does not match the count stated in the file: the file states 5 data records, 1 were read|srec_cat"
        "S4|S1070010112233443E\nS4030000FC\nS9030000FC\n|2|Invalid S-record: record type S4 is not accepted|"
        # A byte count larger than its line: what the module meets on the next line is not
        # named. 12 bytes after "S120", 13 on the CR LF line; 5 after "S106".
        "past the line|S1070010112233443E\nS120000011223344556677889911\nS105002055661F\nS105002055661F\nS9030000FC\n|2|the byte count says 0x20 bytes, the line holds 12; the rest of the file is not read|srec_cat objcopy grep"
        "one byte past the line|S1070010112233443E\nS106002055661F\nS105003055660F\nS9030000FC\n|2|the byte count says 0x06 bytes, the line holds 5; the rest of the file is not read|srec_cat objcopy grep"
        "past the line and the file|S1070010112233443E\r\nS1200000112233445566778899AA11\r\nS9030000FC\r\n|2|S-record file format error: the byte count says 0x20 bytes, the line holds 13; the rest of the file is not read|srec_cat grep"
        # Text before the records, where srec_cat also fails; it skips lines that do not
        # begin with S, as the module does not.
        "text|Some text\nS1070010112233443E\nS9030000FC\n|1|plain text, not a record; the rest of the file is not read; end text before the records with \$\$] to have it skipped|srec_cat grep"
        "a mark inside text|hello world\n# See the notes\nS1070010112233443E\nS9030000FC\n|2|plain text, not a record; the rest of the file is not read; end text before the records with \$\$] to have it skipped|grep"
    )
    local entry name text line message peers peer got
    mkdir -p sub
    for entry in "${cases[@]}"; do
        IFS='|' read -r name text line message peers <<<"$entry"
        # shellcheck disable=SC2059
        printf "$text" >sub/fault.s19
        run sub/fault.s19 -n --language English
        check "$name" 1 "" || continue
        grep -qxF "sub/fault.s19:$line: $message" err.txt ||
            { fail "$name: no line 'sub/fault.s19:$line: $message'"; sed 's/^/    /' err.txt; }
        for peer in $peers; do
            case $peer in
            srec_cat) got=$(srec_cat sub/fault.s19 -o /dev/null 2>&1 | grep -v warning |
                            sed -n 's/^srec_cat: [^:]*: \([0-9]*\): .*/\1/p' | head -1) ;;
            objcopy) got=$(objcopy -I srec -O binary sub/fault.s19 peer.bin 2>&1 |
                           sed -n 's/^objcopy: [^:]*:\([0-9]*\): .*/\1/p' | head -1) ;;
            grep) got=$(grep -nF -- "$(grep -A1 -xF "sub/fault.s19:$line: $message" err.txt |
                                       sed -n '2s/^    //p')" sub/fault.s19 | cut -d: -f1 | head -1) ;;
            esac
            [ "$got" = "$line" ] || fail "$name: $peer reports line '$got', we report $line"
        done
    done

    # A termination record before the last record: a warning on the line of the record after
    # it, where srec_cat warns that "termination record should be last" (at the record after
    # each termination record; the last one is ours). objcopy says nothing. The file loads.
    local -a warnings=(
        # name|file text (printf)|line|warning
        "termination before the last record|S00600004844521B\nS1070010112233443E\nS9030000FC\nS105002055661F\nS105002055661F\n|4|the termination record is not the last one: S9 at line 3, 2 records after it"
        "the last of two termination records|S1070010112233443E\r\nS70500000000FA\r\nS105002055661F\r\nS804000000FB\r\n\r\nS105002055661F\r\n|6|the termination record is not the last one: S8 at line 4, 1 record after it"
    )
    local warning
    for entry in "${warnings[@]}"; do
        IFS='|' read -r name text line warning <<<"$entry"
        # shellcheck disable=SC2059
        printf "$text" >sub/fault.s19
        run sub/fault.s19 -n --language English
        check "$name" 0 "" || continue
        grep -qxF "sub/fault.s19:$line: warning: $warning" err.txt ||
            { fail "$name: no line 'sub/fault.s19:$line: warning: $warning'"; sed 's/^/    /' err.txt; }
        grep -q 'ends without a termination record' err.txt && fail "$name: said to have none"
        got=$(srec_cat sub/fault.s19 -o /dev/null 2>&1 |
              sed -n 's/^srec_cat: [^:]*: \([0-9]*\): warning: termination record should be last$/\1/p' | tail -1)
        [ "$got" = "$line" ] || fail "$name: srec_cat reports line '$got', we report $line"
    done

    # An S6 count written by srec_cat, which uses S6 beyond 65,535 records: every data record
    # is loaded, and the count matches them: the file loads, with a warning on its line.
    if command -v srec_cat >/dev/null; then
        srec_cat -generate 0 0x10000 -repeat-string Tolvane -o s6.srec -obs=1 -enable=data-count
        line=$(grep -n '^S6' s6.srec | cut -d: -f1)
        run s6.srec -n --map --language English
        check "S6 count" 0 "" &&
            grep -qxF "s6.srec:$line: warning: S6 record count 65536 matches the data records; loaded, though the module refuses S6 records" err.txt ||
            fail "S6 count: no explanation on line $line"
        grep -q '^  0x00000000-0x0000FFFF  *65536 bytes$' out.txt || fail "S6 count: not every data byte loaded"
        # With another record refused, the S6 gets the plain message like the other one. Line
        # 6 holds address 4, "a" of "Tolvane": 04+00+04+61 = 69, FF-69 = 96.
        sed 's/^S1040004\(..\)..$/S1040004\1FF/' s6.srec >s6bad.srec
        run s6bad.srec -n --language English
        grep -qxF "s6bad.srec:$line: Invalid S-record: record type S6 is not accepted" err.txt ||
            fail "S6 with another refusal: the S6 not shown as a plain refusal"
        grep -qxF 's6bad.srec:6: Invalid S-record: checksum FF, should be 96' err.txt ||
            fail "S6 with another refusal: the checksum on line 6 not shown"
        grep -q 'S6 record counts' err.txt && fail "S6 with another refusal: explained as if alone"
    else
        fail "srec_cat is not installed (scripts/setup.sh installs srecord)"
    fi
}

group_error_cap() {
    # 30 records with a wrong checksum, one a line: the first 20 bad records are shown, each
    # as FILE:LINE: message with the record's text indented below it, and the rest counted.
    # With no record accepted the parse ends with two messages about the whole file.
    : >errors.s19
    local i
    for ((i = 0; i < 30; i++)); do printf 'S1070010112233443F\r\n' >>errors.s19; done
    run errors.s19 -o errors.bin
    check "error cap" 1 "10 bad records not shown \\(30 in all; first at line 1\\)"
    local shown
    shown=$(grep '^errors.s19:[0-9]*: ' err.txt | grep -vc ': warning: ')
    [ "$shown" = 20 ] || fail "error cap: $shown error lines shown, expected 20"
    # The file has no S9: a warning on its last line.
    grep -qx 'errors.s19:30: warning: the file ends without a termination record (S7, S8 or S9)' \
        err.txt || fail "error cap: no warning for the missing termination record"
    # 07+00+10+11+22+33+44 = C1, FF-C1 = 3E; lines 1 to 20 in order.
    for i in 1 2 20; do
        grep -qx "errors.s19:$i: .*: checksum 3F, should be 3E" err.txt ||
            fail "error cap: no checksum error on line $i"
    done
    grep -q '^errors.s19:21: ' err.txt && fail "error cap: a 21st bad record shown"
    [ "$(grep -c '^errors.s19: ' err.txt)" = 2 ] || fail "error cap: expected 2 messages about the file"
    # Not on a terminal: no progress bar, one line per message.
    grep -q $'\r' err.txt && fail "error cap: a carriage return (progress bar) on a non-terminal"
    [ "$(grep -c '^    S1070010112233443F$' err.txt)" = 20 ] ||
        fail "error cap: expected 20 echoed records on lines of their own"
    # Two million progress reports and 50 error messages that concern no record, from the
    # fake module: 20 shown, the rest counted; no bar off a terminal.
    TOLVANE_FAKE_MODULE=flood run two.s19 -o flood.bin --module "$fake_module"
    check "flood" 0 "30 more error messages not shown \\(50 in all\\)"
    [ "$(grep -c '^two.s19: flooded$' err.txt)" = 20 ] || fail "flood: expected 20 error lines"
    # --quiet keeps the errors and drops the status messages and the summary.
    run errors.s19 -o errors.bin --quiet
    check "quiet" 1 "errors.s19: not loaded"
    [ "$(grep -vc '^errors.s19:\|^    S1\|^tolvane-load: ' err.txt)" = 0 ] || fail "quiet: status messages shown"
    [ -s out.txt ] && fail "quiet: a summary was printed"
}

# Three small inputs for the merges, checksums by hand: 11 22 33 44 at 0 (07+11+22+33+44 = B1,
# FF-B1 = 4E) after a header "HDR"; 55 66 at 8 (05+08+55+66 = C8, FF-C8 = 37); 55 66 at 2,
# over the first one's 33 44 (05+02+55+66 = C2, FF-C2 = 3D).
merge_inputs() {
    printf 'S00600004844521B\nS1070000112233444E\nS9030000FC\n' >boot.s19
    printf 'S1050008556637\nS9030008F4\n' >app.s19
    printf 'S105000255663D\nS9030000FC\n' >over.s19
}

group_merge() {
    merge_inputs
    # Each file in turn into one image, as srec_cat A B -o - -binary (both start at 0).
    run boot.s19 app.s19 -o flash.bin
    check "merge" 0 "Image: +flash.bin, 10 bytes" || return
    srec_cat boot.s19 app.s19 -o srec_cat.bin -binary 2>/dev/null
    same_image "merge" srec_cat.bin flash.bin
    # A verdict and data sum a file; the module sums the header's bytes too:
    # 11+22+33+44 + 48+44+52 = 188; 55+66 = BB.
    grep -qx 'Result:   boot.s19: loaded, data sum 0x0000000000000188, 4 bytes' out.txt &&
        grep -qx 'Result:   app.s19: loaded, data sum 0x00000000000000BB, 2 bytes' out.txt ||
        fail "merge: no verdict and sum for each file"
    # The image rules apply to everything: a window with a fill, as srec_cat -fill.
    run boot.s19 app.s19 -o window.bin --start 0 --length 16 --fill FF
    check "merge in a window" 0 "" &&
        srec_cat boot.s19 app.s19 -fill 0xFF 0 16 -o srec_cat.bin -binary 2>/dev/null &&
        same_image "merge in a window" srec_cat.bin window.bin
    # Two files that write the same address: an error naming both and the first address, no
    # image, the old one kept.
    cp flash.bin kept.bin
    run boot.s19 over.s19 -o flash.bin
    check "overlap" 1 "^tolvane-load: boot.s19 and over.s19 both write address 0x00000002 \(2 bytes in all\); --overlap later lets the later file win$"
    same_image "overlap: the old image kept" kept.bin flash.bin
    [ "$(leftovers .)" = 0 ] || fail "overlap: a temporary file was left"
    # --overlap later: the later file wins, as srec_cat -multiple, and a warning counts the bytes.
    run boot.s19 over.s19 -o later.bin --overlap later
    check "overlap later" 0 "^tolvane-load: warning: boot.s19 and over.s19 both write address 0x00000002 \(2 bytes in all\); over.s19 wins \(--overlap later\)$" &&
        srec_cat boot.s19 over.s19 -multiple -o srec_cat.bin -binary 2>/dev/null &&
        same_image "overlap later" srec_cat.bin later.bin
    run boot.s19 over.s19 -o later.bin --overlap sometimes
    check "overlap: a bad value" 2 ""
    # One input that fails fails the job.
    printf 'S1050008556636\n' >bad.s19
    run boot.s19 bad.s19 -o flash.bin
    check "one input fails" 1 "^Result:   bad.s19: NOT loaded"
    same_image "one input fails: the old image kept" kept.bin flash.bin
    # Several inputs need -o; the same input twice writes the same bytes twice: a note.
    run boot.s19 app.s19
    check "several inputs, no -o" 2 "several inputs make one image: name it with -o"
    [ -e boot.bin ] && fail "several inputs, no -o: an image was written"
    run boot.s19 boot.s19 -o twice.bin
    check "the same input twice" 0 "^tolvane-load: note: boot.s19 and boot.s19 both write the same 4 bytes from address 0x00000000$"
    run boot.s19 app.s19 -o app.s19
    check "the image over an input" 2 "app.s19: is an input file; name another image with -o"
    # A merge large enough for its inputs to be checked on several threads: srec_cat's image;
    # a FIFO among them still reaches its writer, which waits for it; a bad input late in the
    # list is named as one alone is, and the one the image would go over too.
    local i many=()
    for i in $(seq 0 299); do
        printf 'S104%04X%02X%02X\nS9030000FC\n' "$i" $((i % 7)) \
            $((0xFF - ((4 + (i >> 8) + (i & 255) + i % 7) & 0xFF))) >"many$i.s19"
        many+=("many$i.s19")
    done
    printf 'S105030055663C\nS9030000FC\n' >far.s19
    mkfifo many.fifo
    timeout 300 sh -c 'cat far.s19 > many.fifo' &
    # A writer let through and left without a reader leaves the tool waiting for another.
    timeout 60 "$tool" "${many[@]}" many.fifo -o many.bin >out.txt 2>err.txt
    status=$?
    check "a merge of 301 inputs" 0 "Result: +many.fifo: loaded" &&
        srec_cat "${many[@]}" far.s19 -o srec_cat.bin -binary 2>/dev/null &&
        same_image "a merge of 301 inputs" srec_cat.bin many.bin
    wait
    local -a bad=(". is a directory, not a regular file"
                  "missing.s19 No such file or directory"
                  "many7.s19 is an input file; name another image with -o")
    for i in "${bad[@]}"; do
        run "${many[@]:0:150}" "${i%% *}" "${many[@]:150}" -o many7.s19
        check "a merge of 301 inputs, ${i%% *} among them" 2 "^tolvane-load: ${i%% *}: ${i#* }$"
    done
}

group_facts() {
    merge_inputs
    # --info against srec_info on a file with a header, a count and an entry address.
    run "$examples/app_stm32.srec" --info -o info.bin
    check "info" 0 "" || return
    [ -e info.bin ] && fail "info: an image was written"
    local want got
    want=$(srec_info "$examples/app_stm32.srec" | sed -n 's/^Header: //p')
    got=$(sed -n 's/^Header: *\(".*"\) (line 1)$/\1/p' out.txt)
    [ -n "$got" ] && [ "$got" = "$want" ] || fail "info: header $got, srec_info says $want"
    want=$(srec_info "$examples/app_stm32.srec" | sed -n 's/^Execution Start Address: /0x/p')
    got=$(sed -n 's/^Entry: *\(0x[0-9A-F]*\) (S7, line 21)$/\1/p' out.txt)
    [ -n "$got" ] && [ "$got" = "$want" ] || fail "info: entry $got, srec_info says $want"
    want=$(srec_info "$examples/app_stm32.srec" | sed -n 's/^\(Data:\)\? *\([0-9A-F]*\) - \([0-9A-F]*\)$/0x\2-0x\3/p')
    got=$(sed -n 's/^  \(0x[0-9A-F]*-0x[0-9A-F]*\) .*bytes$/\1/p' out.txt)
    [ -n "$got" ] && [ "$got" = "$want" ] || fail "info: ranges $got, srec_info says $want"
    # app_stm32.srec: 18 S3 records, counted by its S5 on line 20.
    grep -qx 'Records:   21: S0 1, S3 18, S5 1, S7 1' out.txt &&
        grep -qx 'Count:     S5 at line 20: 18 data records, as read' out.txt &&
        grep -qx 'Line ends: LF' out.txt || fail "info: records, count or line ends"
    # CR CR LF line ends are named so, and count one line each, as in the error lines.
    printf 'S00600004844521B\r\r\nS1070000112233444E\r\r\nS9030000FC\r\r\n' >crcrlf.s19
    run crcrlf.s19 --info
    check "info [CR CR LF]" 0 "^Line ends: CR CR LF$" &&
        check "info [CR CR LF]" 0 "^Entry: +0x0000 \(S9, line 3\)$"
    # A file without a termination record: a warning in both modes, as srec_info gives.
    printf 'S00600004844521B\r\nS1070000112233444E\r\n' >noend.s19
    local mode
    for mode in --info -n; do
        run noend.s19 $mode
        check "no termination record ($mode)" 0 "^noend.s19:2: warning: the file ends without a termination record \(S7, S8 or S9\)$"
    done
    srec_info noend.s19 2>&1 | grep -q "warning: no execution start address record" ||
        fail "no termination record: srec_info does not warn"

    # --json: one document on stdout, read back by Python's json module.
    run boot.s19 app.s19 -o flash.bin --json
    check "json" 0 "" || return
    /usr/bin/python3 -m json.tool out.txt >/dev/null || fail "json: not one JSON document"
    /usr/bin/python3 - out.txt <<'PY' || fail "json: wrong figures"
import json, sys
d = json.load(open(sys.argv[1]))
boot, app = d["files"]
assert boot["path"] == "boot.s19" and boot["loaded"] is True, boot
assert boot["data_sum"] == 0x188 and boot["bytes_written"] == 4, boot
assert boot["ranges"] == [{"start": 0, "end": 4}], boot["ranges"]
assert app["data_sum"] == 0xBB and app["ranges"] == [{"start": 8, "end": 10}], app
assert boot["errors"] == [] and boot["warnings"] == [], boot
assert d["overlaps"] == [], d["overlaps"]
assert d["image"]["path"] == "flash.bin" and d["image"]["written"] is True, d["image"]
assert d["image"]["size"] == 10 and d["exit_status"] == 0, d
PY
    # Errors with their lines; an overlap; no image.
    printf 'S00600004844521B\nS1070000112233444E\nS1050008556636\nS9030000FC\n' >bad.s19
    run bad.s19 over.s19 -o flash.bin --json
    check "json with errors" 1 "" || return
    /usr/bin/python3 - out.txt <<'PY' || fail "json with errors: wrong figures"
import json, sys
d = json.load(open(sys.argv[1]))
bad = d["files"][0]
assert bad["loaded"] is False and bad["bad_records"] == 1, bad
assert bad["errors"][0] == {"line": 3, "message": "Invalid S-record: checksum 36, should be 37",
                            "record": "S1050008556636"}, bad["errors"]
assert bad["errors"][1]["line"] is None, bad["errors"]
assert d["overlaps"] == [{"earlier": "bad.s19", "later": "over.s19", "first": 2, "bytes": 2, "different_bytes": 2}], d
assert d["image"]["written"] is False and d["exit_status"] == 1, d
PY
    # With the image on stdout the document goes to stderr, and nothing else goes there.
    "$tool" bad.s19 -o - --json >out.txt 2>err.txt
    status=$?
    check "json on stderr" 1 "" || return
    /usr/bin/python3 - err.txt <<'PY' || fail "json on stderr: not the document alone"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["files"][0]["errors"][0]["line"] == 3, d
PY
    # Whatever the job has to say goes into that document, never on a line of its own: bad
    # records past the cap, an overlap, an unknown language, a window without data, a gap in
    # the image, a refusal without a word, --quiet's verdict. Each case: its arguments, and
    # a Python test of the document (d) that stderr holds, whole.
    : >errors.s19
    local i
    for ((i = 0; i < 30; i++)); do printf 'S1070010112233443F\r\n' >>errors.s19; done
    printf 'S30900000000112233444C\nS30910000000556677882C\nS70500000000FA\n' >wide.srec
    cp boot.s19 cut.s19
    local -a documents=(
        "errors.s19|d['files'][0]['bad_records'] == 30 and d['files'][0]['errors_not_shown'] == 10"
        "boot.s19 over.s19|d['overlaps'] == [{'earlier': 'boot.s19', 'later': 'over.s19', 'first': 2, 'bytes': 2, 'different_bytes': 2}]"
        "boot.s19 over.s19 --overlap later|len(d['overlaps']) == 1 and d['exit_status'] == 0"
        "boot.s19 --language Klingon|d['warnings'] == [\"no translation named 'Klingon' (available: Chinese, English); English is used\"]"
        "boot.s19 --start 0x1000|d['warnings'] == ['no data byte of boot.s19 lies inside the window; no image written']"
        "boot.s19 app.s19 --start 8|d['files'][0]['warnings'] == [{'line': None, 'message': 'no data byte of boot.s19 lies inside the window'}]"
        "wide.srec|'its largest gap, 268435452 bytes' in d['warnings'][0]"
        "bad.s19 -q|d['files'][0]['loaded'] is False and d['exit_status'] == 1"
        "cut.s19 --module $fake_module|d['files'][0]['errors'] == [{'line': None, 'message': 'changed size while being read ($(stat -c %s boot.s19) -> 0 bytes)'}]"
        "boot.s19 --module $fake_module|d['files'][0]['errors'] == [{'line': None, 'message': '[message box] Open File Exception'}]"
    )
    local entry args test
    for entry in "${documents[@]}"; do
        args=${entry%%|*} test=${entry#*|}
        cp boot.s19 cut.s19
        local mode=truncate
        [ "${args#boot.s19 --module}" != "$args" ] && mode=box
        # shellcheck disable=SC2086
        TOLVANE_FAKE_MODULE=$mode "$tool" $args -o - --json >/dev/null 2>err.txt
        /usr/bin/python3 -c "import json, sys; d = json.load(open('err.txt')); sys.exit(0 if $test else 1)" ||
            { fail "json on stderr [$args]: not one document that holds it"; sed 's/^/    /' err.txt | head -5; }
    done
    # --info --json: the facts in the document.
    run "$examples/app_stm32.srec" --info --json
    /usr/bin/python3 - out.txt <<'PY' || fail "info json: wrong facts"
import json, sys
d = json.load(open(sys.argv[1]))
info = d["files"][0]["info"]
assert info["header"] == "app.srec" and info["entry_address"] == 0x080000C1, info
assert info["records_by_type"] == {"S0": 1, "S3": 18, "S5": 1, "S7": 1}, info
assert info["count_record"] == {"type": "S5", "count": 18, "line": 20, "matches": True}, info
assert d["image"] is None, d
PY
}

group_signals() {
    # Every signal whose default action ends the process, sent during a long pre-fill (an image
    # of 256 GiB of FF, --length, many seconds) once the new image is open: the process dies by that signal
    # (status 128 + its number) and leaves no new file. Where files can be unnamed the image
    # has no name until it is in place, and no signal is caught at all; with the preloaded
    # library that refuses unnamed files, as some file systems do, the image is a named
    # temporary file that the signal cleanup removes. No core files; the sanitizers' own fault
    # handlers stand aside, as they would take these signals first. env --default-signal
    # undoes the shell's ignoring of SIGINT and SIGQUIT in background jobs.
    ulimit -c 0
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0:handle_sigtrap=0"
    mkdir -p sig
    echo "previous image" >sig/image.bin
    local signal number pid status preload caught kind
    local no_unnamed
    no_unnamed=$(dirname "$not_module")/no_unnamed_files.so
    local -a signals=(HUP INT QUIT ILL TRAP ABRT BUS FPE USR1 SEGV USR2 PIPE ALRM TERM STKFLT
                      XCPU VTALRM PROF IO PWR SYS RTMIN RTMIN+5)
    # Valgrind (the light mode's run) keeps the highest real-time signal for itself.
    [ -n "${TOLVANE_TEST_LIGHT:-}" ] || signals+=(RTMAX)
    for preload in "" "$no_unnamed"; do
        kind=${preload:+ (named)}
        for signal in "${signals[@]}"; do
            number=$(kill -l "$signal")
            env --default-signal ${preload:+LD_PRELOAD=$preload} "$tool" two.s19 --fill FF \
                --size 256G --length 256G -o sig/image.bin -q >out.txt 2>err.txt &
            pid=$!
            await_temporary "$pid"
            # SIGHUP, SIGINT, SIGTERM and SIGUSR1 (bits 0, 1, 14, 9): caught only for a named
            # file. Valgrind catches every signal itself.
            caught=$(sed -n 's/^SigCgt:\t//p' "/proc/$pid/status" 2>/dev/null)
            if [ -z "${TOLVANE_TEST_LIGHT:-}" ] && [ -n "$caught" ]; then
                caught=$(((16#$caught & 0x4203) != 0))
                [ "$caught" = "$([ -n "$preload" ] && echo 1 || echo 0)" ] ||
                    fail "signal $signal$kind: signal handlers $([ "$caught" = 1 ] && echo installed || echo missing)"
            fi
            kill -s "$signal" "$pid"
            wait "$pid"
            status=$?
            [ "$status" = $((128 + number)) ] ||
                fail "signal $signal$kind: exit status $status, expected $((128 + number))"
            [ "$(leftovers sig)" = 0 ] || { fail "signal $signal$kind: a temporary file was left"; rm -f sig/.??*; }
            [ "$(cat sig/image.bin)" = "previous image" ] || fail "signal $signal$kind: the image changed"
        done
        # A signal ignored from the start (nohup) stays ignored. HUP, sent first, is taken
        # before TERM: had the cleanup taken HUP over, the process would end by it (status 129).
        env --default-signal --ignore-signal=HUP ${preload:+LD_PRELOAD=$preload} "$tool" two.s19 \
            --fill FF --size 256G --length 256G -o sig/image.bin -q >out.txt 2>err.txt &
        pid=$!
        await_temporary "$pid"
        kill -s HUP "$pid"
        kill -s TERM "$pid"
        wait "$pid"
        status=$?
        [ "$status" = 143 ] || fail "ignored HUP$kind: exit status $status, expected 143 (by TERM)"
        [ "$(leftovers sig)" = 0 ] || { fail "ignored HUP$kind: a temporary file was left"; rm -f sig/.??*; }
        [ "$(cat sig/image.bin)" = "previous image" ] || fail "ignored HUP$kind: the image changed"
    done
}

# Waits, 60 s at most (a bound, not a timing assumption), until process $1 has its new image
# open in sig/ (unnamed, or a named temporary file) or has ended.
await_temporary() {
    local i folder
    folder=$(pwd -P)/sig/
    for ((i = 0; i < 6000; i++)); do
        ls -l "/proc/$1/fd" 2>/dev/null | grep -qF -- " -> $folder" && break
        kill -0 "$1" 2>/dev/null || break
        sleep 0.01
    done
}

group_names() {
    # Output names of 248 to 255 bytes: the temporary name beside them stays a valid name.
    # Also one of two-byte characters, whose temporary name must not end inside one.
    bytes "11 22 33 44 00 00 00 00 00 00 00 00 00 00 00 00 55 66" >expected.bin
    local length name
    for length in 247 248 251 255; do
        name=$(printf 'n%.0s' $(seq $((length - 4)))).bin
        run two.s19 -o "$name"
        check "name of $length bytes" 0 "" && same_image "name of $length bytes" expected.bin "$name"
    done
    name=$(printf '\xc3\xa9%.0s' $(seq 124))xxx.bin
    run two.s19 -o "$name"
    check "name of 255 bytes in UTF-8" 0 "" && same_image "name of 255 bytes in UTF-8" expected.bin "$name"
    [ "$(leftovers .)" = 0 ] || fail "long names: a temporary file was left"
    name=$(printf 'n%.0s' $(seq 252)).bin
    run two.s19 -o "$name"
    check "name of 256 bytes" 2 "File name too long"

    # Escape sequences from a record and from a file name reach the terminal as text: the
    # lines that carry them, byte for byte, and no ESC or CSI byte anywhere.
    local evil=$'evil\e[2J\e[41mname.s19'
    printf 'S1070010112233443F\x9b2J\x1b[41mX\nS105002055661F\n' >"$evil"
    run "$evil" -n --language English
    check "escapes" 1 ""
    grep -Fxq '    S1070010112233443F\x9B2J\x1B[41mX' err.txt ||
        fail "escapes: the echoed record is not shown escaped"
    grep -Fxq 'evil\x1B[2J\x1B[41mname.s19:1: Invalid S-record: checksum 3F, should be 3E' err.txt ||
        fail "escapes: the file name before an error line is not shown escaped"
    grep -Fxq 'Result:   evil\x1B[2J\x1B[41mname.s19: NOT loaded' out.txt ||
        fail "escapes: the file name in the summary is not shown escaped"
    run "$evil.missing" -n
    check "escapes" 2 ""
    grep -Fxq 'tolvane-load: evil\x1B[2J\x1B[41mname.s19.missing: No such file or directory' err.txt ||
        fail "escapes: the file name in an error is not shown escaped"
    # In a UTF-8 locale its characters pass, C1 controls in UTF-8 do not.
    local utf=$'caf\xc3\xa9\xc2\x9b2J.s19'
    cp "$evil" "$utf"
    LC_ALL=C.UTF-8 run "$utf" -n --language English
    grep -Fxq $'Result:   caf\xc3\xa9\\xC2\\x9B2J.s19: NOT loaded' out.txt ||
        fail "escapes: a UTF-8 name is not shown as it should be"
    LC_ALL=C.UTF-8 run "$utf.missing" -n
    grep -Fxq $'tolvane-load: caf\xc3\xa9\\xC2\\x9B2J.s19.missing: No such file or directory' err.txt ||
        fail "escapes: a UTF-8 name in an error is not shown as it should be"
    if LC_ALL=C grep -q $'[\x1b\x9b]' out.txt err.txt; then fail "escapes: an ESC or CSI byte was printed"; fi
}

group_gap_fill() {
    # --fill alone against objcopy --gap-fill, on generated files with gaps of every size.
    local -a cases=(
        "type=1 records=200 min=1 max=32 gap=20|FF"
        "type=2 base=0x10000 records=300 min=16 max=16 gap=30 maxgap=70000|A5"
        "type=3 base=0x08000000 records=300 min=1 max=250 gap=10 shuffle=1|00"
    )
    local entry options fill seed=20
    for entry in "${cases[@]}"; do
        options=${entry%%|*} fill=${entry#*|} seed=$((seed + 1))
        # shellcheck disable=SC2086
        "$gen" out=gap$seed.srec seed=$seed $options || { fail "gen_srec $options"; continue; }
        objcopy -I srec -O binary --gap-fill 0x$fill gap$seed.srec oracle$seed.bin ||
            { fail "objcopy --gap-fill [$options]"; continue; }
        # A buffer of 256 MiB holds every case; a smaller pre-fill keeps valgrind runs short.
        run gap$seed.srec -o image$seed.bin --fill "$fill" --size 256M
        check "gap fill [$options --fill $fill]" 0 "" &&
            same_image "gap fill [$options --fill $fill]" oracle$seed.bin image$seed.bin
    done
    # The fill of a buffer of any size takes no time beyond the image's bytes: a buffer of
    # 2^63 - 1 bytes (whose fill a chunk at a time would take years) gives the same image.
    # The timeout is a hang guard only. Patterns of 1 to 4 bytes keep their phase from
    # offset 0: two.s19 has 11 22 33 44 at 0x10 and 55 66 at 0x20.
    local -a phases=(
        "FF|11 22 33 44 $(echo FF FF FF FF FF FF FF FF FF FF FF FF) 55 66"
        "A1B2|11 22 33 44 $(echo A1 B2 A1 B2 A1 B2 A1 B2 A1 B2 A1 B2) 55 66"
        "A1B2C3|11 22 33 44 $(echo C3 A1 B2 C3 A1 B2 C3 A1 B2 C3 A1 B2) 55 66"
        "DEADBEEF|11 22 33 44 $(echo DE AD BE EF DE AD BE EF DE AD BE EF) 55 66"
    )
    for entry in "${phases[@]}"; do
        fill=${entry%%|*}
        bytes "${entry#*|}" >expected.bin
        for size in 64K 64G 0x7FFFFFFFFFFFFFFF; do
            rm -f image.bin
            timeout 300 "$tool" two.s19 -o image.bin --fill "$fill" --size "$size" >out.txt 2>err.txt
            status=$?
            check "gap fill [--fill $fill --size $size]" 0 "" &&
                same_image "gap fill [--fill $fill --size $size]" expected.bin image.bin
        done
    done
    "$gen" out=huge.srec seed=31 type=3 base=0x08000000 records=300 min=1 max=40 gap=9 maxgap=3000
    objcopy -I srec -O binary --gap-fill 0x5A huge.srec huge_oracle.bin
    timeout 300 "$tool" huge.srec -o - --fill 5A --size 0x7FFFFFFFFFFFFFFF 2>err.txt >huge.bin
    status=$?
    check "gap fill [a generated file, --size 2^63 - 1, -o -]" 0 "" &&
        same_image "gap fill [a generated file, --size 2^63 - 1, -o -]" huge_oracle.bin huge.bin
}

group_crc() {
    # Stored right after contiguous data, the CRC-32 is what srec_cat's -crc32-l-e and
    # -crc32-b-e put there: the same image byte for byte.
    local -a cases=(
        "type=1 records=40 min=16 max=16 gap=0"
        "type=3 base=0x08000000 records=300 min=1 max=64 gap=0"
    )
    local options seed=40 end order
    for options in "${cases[@]}"; do
        seed=$((seed + 1))
        # shellcheck disable=SC2086
        "$gen" out=crc$seed.srec seed=$seed $options || { fail "gen_srec $options"; continue; }
        end=$(srec_info crc$seed.srec 2>/dev/null | awk '/^Data:/ {print $NF}')
        end=$(printf '0x%X' $((0x$end + 1)))
        for order in l b; do
            srec_cat crc$seed.srec -crc32-$order-e "$end" -o oracle.srec 2>/dev/null &&
                objcopy -I srec -O binary oracle.srec oracle.bin ||
                { fail "srec_cat -crc32-$order-e [$options]"; continue; }
            rm -f image.bin
            [ $order = l ] && run crc$seed.srec -o image.bin --crc crc32 --crc-at "$end"
            [ $order = b ] && run crc$seed.srec -o image.bin --crc crc32 --crc-at "$end" --crc-endian big
            check "crc-at [$options, $order]" 0 "CRC \(crc32\): 0x[0-9A-F]{8} stored at" &&
                same_image "crc-at [$options, $order]" oracle.bin image.bin
        done
        # The stored checksum is part of a text image and of what a verify compares.
        local format
        run crc$seed.srec -o image.bin --crc crc32 --crc-at "$end"
        for format in ihex srec; do
            rm -f image.txt text.bin
            run crc$seed.srec -o image.txt -O $format --crc crc32 --crc-at "$end"
            check "crc-at -O $format [$options]" 0 "" &&
                objcopy -I $format -O binary image.txt text.bin &&
                same_image "crc-at -O $format [$options]" image.bin text.bin
        done
        run crc$seed.srec --crc crc32 --crc-at "$end" --verify image.bin
        check "crc-at, verify [$options]" 0 "Verify: "
        cp image.bin flipped.bin
        printf '\x5A' | dd of=flipped.bin bs=1 seek=$(($(stat -c %s image.bin) - 1)) conv=notrunc status=none
        run crc$seed.srec --crc crc32 --crc-at "$end" --verify flipped.bin
        check "crc-at, verify a changed checksum [$options]" 1 "1 bytes? differ"
    done
    # Into a gap and past the image, after the fill: two.s19 has 11 22 33 44 at 0x10 and
    # 55 66 at 0x20; CRC-16/CCITT-FALSE of the 20 bytes from 0x10 to 0x24 worked out by
    # Python's binascii.crc_hqx, which computes that CRC.
    local crc16
    crc16=$(python3 -c "import binascii; print('%04X' % binascii.crc_hqx(bytes.fromhex('11223344' + 'FF' * 12 + '5566FFFF'), 0xFFFF))")
    bytes "11 22 33 44 $(echo FF FF FF FF FF FF FF FF FF FF FF FF) 55 66 FF FF ${crc16:0:2} ${crc16:2:2}" >expected.bin
    run two.s19 -o image.bin --fill FF --crc crc16-ccitt --crc-at 0x24 --crc-endian big
    check "crc-at past the image" 0 "" && same_image "crc-at past the image" expected.bin image.bin
    # Bad options and data over the checksum: exit 2 (1 for the data), no image, an existing
    # one kept.
    local -a bad=(
        "2|--crc crc64|unknown checksum 'crc64'"
        "2|--crc-at 0x20|--crc-at needs --crc"
        "2|--crc crc32 --crc-at 0xZZ|--crc-at: "
        "2|--crc crc32 --crc-endian middle|not a --crc-endian order"
        "2|--crc crc32 --check|--crc works on the image the files make: not with --check"
        "2|--verify two.s19 --info|--verify works on the image the files make: not with --info"
        "1|--crc crc32 --crc-at 0x1E|data records write the checksum's bytes \(0x00000020\)"
        "1|--crc crc32 --crc-at 0x8|lies below the image's first address"
    )
    local entry want rest text
    for entry in "${bad[@]}"; do
        want=${entry%%|*} rest=${entry#*|}
        options=${rest%%|*} text=${rest#*|}
        echo old >kept.bin
        # shellcheck disable=SC2086
        run two.s19 -o kept.bin $options
        check "crc [$options]" "$want" "$text" &&
            [ "$(cat kept.bin)" = old ] || fail "crc [$options]: the old image was not kept"
    done
}

group_verify() {
    # The verdict on dumps of a generated file with gaps, changed here and there, agrees with
    # srec_cmp's on the file's own bytes (0: equal, 2: they differ; ours 0 and 1).
    "$gen" out=v.srec seed=50 type=3 base=0x08000000 records=200 min=1 max=40 gap=12 ||
        { fail "gen_srec"; return; }
    objcopy -I srec -O binary --gap-fill 0xFF v.srec good.bin || { fail "objcopy"; return; }
    local size
    size=$(stat -c %s good.bin)
    # Dumps: the same bytes; the first and the last byte (data both) changed; cut short.
    cp good.bin same.bin
    python3 -c "
d = bytearray(open('good.bin', 'rb').read())
for name, at in (('first', 0), ('last', len(d) - 1)):
    e = bytearray(d)
    e[at] ^= 0xFF
    open(name + '.bin', 'wb').write(e)
"
    head -c $((size - 3)) good.bin >short.bin
    local name want theirs
    for name in same first last short; do
        srec_cmp v.srec $name.bin -binary -offset 0x08000000 -crop -within v.srec >/dev/null 2>&1
        theirs=$?
        want=$([ $theirs = 0 ] && echo 0 || echo 1)
        run v.srec --verify $name.bin
        check "verify [$name] (srec_cmp: $theirs)" "$want" "Verify: "
    done
    [ -e v.bin ] && fail "verify: an image was written without -o"
    # Bytes a gap holds in the dump count only with a fill.
    # two.s19: 11 22 33 44 at 0x10, 55 66 at 0x20; a dump from 0x10 with a gap of 12 bytes.
    bytes "11 22 33 44 $(echo 00 00 00 00 00 00 00 00 00 00 00 00) 55 66" >twodump.bin
    run two.s19 --verify twodump.bin
    check "verify [gap ignored]" 0 "equals the inputs \(6 bytes compared\)"
    run two.s19 --verify twodump.bin --fill FF
    check "verify [gap with --fill]" 1 "0x00000014-0x0000001F: 12 bytes differ, first: file FF, device 00"
    # --dump-at: the dump begins below the image.
    { bytes "AA AA"; cat twodump.bin; } >lower.bin
    run two.s19 --verify lower.bin --dump-at 0x0E
    check "verify [--dump-at]" 0 "equals the inputs"
    run two.s19 --verify lower.bin
    check "verify [--dump-at missing]" 1 "0x00000010-0x00000013: 4 bytes differ, first: file 11, device AA"
    head -c 17 twodump.bin >cut.bin
    run two.s19 --verify cut.bin
    check "verify [short dump]" 1 "0x00000021-0x00000021: 1 byte is not in the dump"
    # More than 20 runs: 20 shown, then a count; the same in JSON.
    python3 -c "import sys; sys.stdout.buffer.write(bytes((i * 7) & 0xFF for i in range($size)))" >noise.bin
    run v.srec --verify noise.bin
    check "verify [20 shown]" 1 "and [0-9]+ ranges more" &&
        [ "$(grep -c 'differ, first' out.txt)" = 20 ] || fail "verify: not 20 runs shown"
    run v.srec --verify noise.bin --json
    check "verify [json]" 1 '"verify":' &&
        python3 -c "import json,sys; v=json.load(open('out.txt'))['verify']; sys.exit(not (len(v['differences']) == 20 and not v['equal']))" ||
        fail "verify [json]: the document's verify member"
    # -o too: the image is written, and the verdict holds.
    run two.s19 --verify cut.bin -o written.bin
    check "verify [-o]" 1 "" && [ -s written.bin ] || fail "verify [-o]: no image"
    # Bad options: exit 2, nothing written, an existing image kept.
    local entry options text
    for entry in "--verify missing.bin|missing.bin: No such file" "--dump-at 0x10|--dump-at needs --verify" \
                 "--verify twodump.bin --dump-at 0xQQ|--dump-at: "; do
        options=${entry%%|*} text=${entry#*|}
        echo old >kept.bin
        # shellcheck disable=SC2086
        run two.s19 -o kept.bin $options
        check "verify [$options]" 2 "$text" &&
            [ "$(cat kept.bin)" = old ] || fail "verify [$options]: the old image was not kept"
    done
}

# srec TYPE ADDRESS DATA: one record with its byte count and checksum (hex digits).
srec() {
    local body=$2$3 sum i
    sum=$((${#body} / 2 + 1))
    for ((i = 0; i < ${#body}; i += 2)); do sum=$((sum + 0x${body:i:2})); done
    printf 'S%s%02X%s%02X\n' "$1" $((${#body} / 2 + 1)) "$body" $((~sum & 0xFF))
}

group_empty_records() {
    # Data records without a data byte count for objcopy --gap-fill: the image reaches from
    # the lowest record to the highest, empty ones too. objcopy is the oracle, with --pad-to
    # for a window of a fixed length from 0 (where the lowest record lies at 0). An empty
    # record inside another record's data is left out: objcopy drops the data after it.
    # RECORDS (TYPE:ADDRESS:DATA ...) | options.
    local -a cases=(
        "1:0000:00112233445566778899AABBCCDDEEFF 1:0020:|"
        "1:0020: 1:0000:00112233445566778899AABBCCDDEEFF|"
        "1:0000: 1:0010:00112233445566778899AABBCCDDEEFF|"
        "1:0000:00112233445566778899AABBCCDDEEFF 1:0010:|"
        "1:0000:0011 1:0005: 1:0008:AABB|"
        "1:0008:AABB 1:0003: 1:0030: 1:0020:CC|"
        "2:012300:A1A2A3 2:012345:|"
        "3:08000100:B1B2B3B4 3:08000000:|"
        "1:0000: 1:0020:|"
        "1:0020:|"
        "1:0000:AABB 1:0020:|--pad-to 0x40"
        "1:0000: 1:0010:AABB|--pad-to 0x40"
    )
    local entry records options record type address data
    for entry in "${cases[@]}"; do
        records=${entry%%|*} options=${entry#*|}
        : >empty.srec
        for record in $records; do
            IFS=: read -r type address data <<<"$record"
            srec "$type" "$address" "$data" >>empty.srec
        done
        srec 9 0000 "" >>empty.srec
        rm -f oracle.bin image.bin
        # shellcheck disable=SC2086
        objcopy -I srec -O binary --gap-fill 0xA5 $options empty.srec oracle.bin ||
            { fail "objcopy [$records $options]"; continue; }
        if [ -n "$options" ]; then
            run empty.srec -o image.bin --fill A5 --start 0 --length "${options#--pad-to }"
        else
            run empty.srec -o image.bin --fill A5
        fi
        check "empty records [$records $options]" 0 "" &&
            same_image "empty records [$records $options]" oracle.bin image.bin
    done
    # Without --fill objcopy leaves them out, and so does the image.
    printf '%s' "$(srec 1 0020 "")" >empty.srec
    srec 1 0000 0011 >>empty.srec
    objcopy -I srec -O binary empty.srec oracle.bin
    run empty.srec -o image.bin
    check "empty records [no fill]" 0 "" && same_image "empty records [no fill]" oracle.bin image.bin
}

group_streams() {
    # The report on a full or closed standard output is an error, as coreutils make it.
    # ARGS | STATUS with stdout on /dev/full | STATUS with stdout closed
    local -a cases=(
        "two.s19 -o full.bin|4|4"
        "two.s19 -o full.bin --map -q|4|4"
        "two.s19 -n|4|4"
        "bad.s19 -o bad.bin|1|1"
        "--version|4|4"
        "--help|4|4"
        "two.s19 -o full.bin -q|0|0"
    )
    printf 'S1070010112233443F\n' >bad.s19
    local entry args full closed
    for entry in "${cases[@]}"; do
        args=${entry%%|*} entry=${entry#*|} full=${entry%%|*} closed=${entry#*|}
        # shellcheck disable=SC2086
        "$tool" $args >/dev/full 2>err.txt
        status=$?
        [ "$status" = "$full" ] || fail "stdout /dev/full [$args]: exit status $status, expected $full"
        if [ "$full" = 4 ] && ! grep -q "cannot write to standard output: No space left on device" err.txt; then
            fail "stdout /dev/full [$args]: no write error shown"
        fi
        # Valgrind (the light mode's run) opens its log file in place of a closed stdout.
        [ -n "${TOLVANE_TEST_LIGHT:-}" ] && continue
        # shellcheck disable=SC2086
        "$tool" $args >&- 2>err.txt
        status=$?
        [ "$status" = "$closed" ] || fail "stdout closed [$args]: exit status $status, expected $closed"
        if [ "$closed" = 4 ] && ! grep -q "cannot write to standard output: Bad file descriptor" err.txt; then
            fail "stdout closed [$args]: no write error shown"
        fi
    done
    # A closed stdout or stderr is never taken by the image: it holds only the image's bytes.
    bytes "11 22 33 44 00 00 00 00 00 00 00 00 00 00 00 00 55 66" >expected.bin
    "$tool" two.s19 -o closed.bin >&- 2>&-
    same_image "stdout and stderr closed" expected.bin closed.bin
}

group_memory() {
    # Memory that runs out outside the module (2^20 one-byte records at every other address:
    # the list of ranges alone takes 16 MiB) ends with exit status 5 and "out of memory
    # while ...", never an abort, and leaves no temporary file. The limits run from where
    # the job fits to where the module cannot load: each run ends in one of the documented
    # ways, and some run in the series meets the host's shortage. The sanitizers and
    # valgrind reserve far more address space than any such limit.
    if [ -n "${TOLVANE_SANITIZED:-}" ] || [ -n "${TOLVANE_TEST_LIGHT:-}" ]; then
        echo "memory: skipped under sanitizers and valgrind"
        return
    fi
    # Each job in turn: the image, the JSON document (a million ranges), and a merge, whose
    # second file's writes are noted range by range while the module runs; a host exception
    # reaching the module would show as its "Open File Exception" box.
    "$gen" out=ones.srec type=2 records=1048576 min=1 max=1 gap=100 maxgap=1
    mkdir -p oom
    local job limit outcome seen5
    for job in "-o oom/image.bin" "-n --json" "ones.srec -o oom/image.bin --overlap later"; do
        seen5=0
        for limit in 200000 120000 100000 90000 80000 70000 60000 50000 40000; do
            # shellcheck disable=SC2086
            (ulimit -v $limit && "$tool" ones.srec $job -q >out.txt 2>err.txt)
            status=$?
            case $status in
                0) outcome=ok ;;
                5) grep -q "^tolvane-load: out of memory while [a-z]" err.txt && outcome=ok seen5=1 ;;
                1) grep -q "^error: " err.txt && outcome=ok ;;  # the module's own allocation
                3) grep -q "cannot load the module" err.txt && outcome=ok ;;
                *) outcome= ;;
            esac
            grep -q "Open File Exception" err.txt && outcome=
            # Nothing is derived from what could not be kept: a file that ends with S8 never
            # gets the warning that it has no termination record.
            grep -q "termination record" err.txt && outcome=
            [ "$outcome" = ok ] || { fail "[$job] ulimit -v $limit: exit status $status"; sed 's/^/    /' err.txt; }
            [ "$(leftovers oom)" = 0 ] || { fail "[$job] ulimit -v $limit: a temporary file was left"; rm -f oom/.??*; }
        done
        [ "$seen5" = 1 ] || fail "[$job] no limit from 200000 to 40000 KiB ended with exit status 5"
    done
    # Memory that runs out at the start of a run of 300 inputs (reading the options, the
    # module, the input check on its threads): never an abort either, at any limit between
    # where nothing starts and where the job fits.
    local i many=()
    for i in $(seq 0 299); do
        printf 'S104%04X%02X%02X\nS9030000FC\n' "$i" 0 $((0xFF - ((4 + (i >> 8) + (i & 255)) & 0xFF))) >"oom/m$i.s19"
        many+=("oom/m$i.s19")
    done
    local aborted=""
    for limit in $(seq 8000 20 20000); do
        (ulimit -v $limit && "$tool" "${many[@]}" -o oom/many.bin -q >out.txt 2>err.txt)
        status=$?
        case $status in
            0|3) ;;
            5) grep -q "^tolvane-load: out of memory while [a-z]" err.txt || aborted+=" $limit:5" ;;
            *) aborted+=" $limit:$status" ;;
        esac
    done
    [ -z "$aborted" ] || fail "300 inputs: ended otherwise than documented at (KiB:status)$aborted"
    [ "$(leftovers oom)" = 0 ] || fail "300 inputs: a temporary file was left"
}

group_sparse() {
    # Data at 0 and at 256 MiB: the image's gap is a hole on disk, its bytes are objcopy's,
    # and the warning names the gap and how to cut it. Checksums by hand: 09+11+22+33+44 =
    # B3, FF-B3 = 4C; 09+10+55+66+77+88 = 1D3, FF-D3 = 2C.
    printf 'S30900000000112233444C\nS30910000000556677882C\nS70500000000FA\n' >wide.srec
    objcopy -I srec -O binary wide.srec oracle.bin || { fail "objcopy wide.srec"; return; }
    local args
    for args in "" "--fill 00"; do
        rm -f image.bin
        # shellcheck disable=SC2086
        run wide.srec -o image.bin $args
        check "sparse [$args]" 0 "warning: the image is 268435460 bytes for 8 data bytes; its largest gap, 268435452 bytes, runs from 0x00000004 to 0x0FFFFFFF; to cut it, give --start 0x10000000 for the data above it, or --start 0x00000000 --length 0x4 for the data below it" &&
            same_image "sparse [$args]" oracle.bin image.bin
        local blocks size
        read -r blocks size < <(stat -c '%b %s' image.bin)
        [ "$size" = 268435460 ] || fail "sparse [$args]: size $size"
        [ $((blocks * 512)) -lt $((1 << 20)) ] ||
            fail "sparse [$args]: $((blocks * 512)) bytes on disk for a 256 MiB image of 8 data bytes"
    done
    # Data at 0 and at the top of the 32-bit addresses: a gap of 4 GiB, a hole again, and
    # objcopy's bytes. Checksum by hand: 09+FF+FF+FF+00+55+66+77+88 = 4C0, FF-C0 = 3F.
    printf 'S30900000000112233444C\nS309FFFFFF00556677883F\nS70500000000FA\n' >gibs.srec
    objcopy -I srec -O binary gibs.srec gibs_oracle.bin || { fail "objcopy gibs.srec"; return; }
    run gibs.srec -o gibs.bin
    check "sparse [4 GiB gap]" 0 "warning: the image is 4294967044 bytes for 8 data bytes" &&
        same_sparse_image "sparse [4 GiB gap]" gibs_oracle.bin gibs.bin
    read -r blocks size < <(stat -c '%b %s' gibs.bin)
    [ $((blocks * 512)) -lt $((1 << 20)) ] ||
        fail "sparse [4 GiB gap]: $((blocks * 512)) bytes on disk for 8 data bytes"
    rm -f gibs.bin gibs_oracle.bin
    # With a length the user sets the size: no warning.
    run wide.srec -o image.bin --length 0x10000004
    check "sparse [--length]" 0 "" && same_image "sparse [--length]" oracle.bin image.bin
    grep -q "largest gap" err.txt && fail "sparse [--length]: a gap warning for a size the user chose"
    # A dense image is written whole, zeros and all: the same bytes as objcopy's.
    "$gen" out=dense.srec seed=9 type=3 records=3000 min=16 max=64 gap=5 maxgap=20000
    objcopy -I srec -O binary dense.srec dense_oracle.bin
    run dense.srec -o dense.bin
    check "dense" 0 "" && same_image "dense" dense_oracle.bin dense.bin
    grep -q "largest gap" err.txt && fail "dense: a gap warning"
}

group_pipes() {
    # "-" for standard input and output gives the bytes the file path gives.
    "$gen" out=piped.srec seed=11 type=3 base=0x08000000 records=500 min=1 max=64 gap=10
    run piped.srec -o reference.bin
    check "pipes [file to file]" 0 "" || return
    local name
    "$tool" - -o stdin.bin <piped.srec >out.txt 2>err.txt
    status=$?
    check "pipes [- to file]" 0 "Result: +standard input: loaded" &&
        same_image "pipes [- to file]" reference.bin stdin.bin
    for name in - /dev/stdout; do
        "$tool" piped.srec -o "$name" 2>err.txt | cat >stdout.bin
        status=${PIPESTATUS[0]}
        check "pipes [file to $name]" 0 "Image: +standard output, " &&
            same_image "pipes [file to $name]" reference.bin stdout.bin
    done
    cat piped.srec | "$tool" - -o - 2>err.txt | cat >both.bin
    status=${PIPESTATUS[1]}
    check "pipes [- to -]" 0 "Result: +standard input: loaded" &&
        same_image "pipes [- to -]" reference.bin both.bin
    # A name of standard output takes the image as a stream whatever stands behind it: a
    # regular file (written through, not replaced by another), a deleted file, a memory file.
    for name in /dev/stdout /dev/fd/1 /proc/self/fd/1; do
        : >regular.bin
        local inode
        inode=$(stat -c %i regular.bin)
        "$tool" piped.srec -o "$name" >regular.bin 2>err.txt
        status=$?
        check "pipes [a file as $name]" 0 "Image: +standard output, " &&
            same_image "pipes [a file as $name]" reference.bin regular.bin
        [ "$(stat -c %i regular.bin)" = "$inode" ] || fail "pipes [a file as $name]: the file was replaced"
        exec 3>deleted.bin
        rm deleted.bin
        "$tool" piped.srec -o "$name" >&3 2>err.txt
        status=$?
        cat "/proc/$$/fd/3" >deleted_copy.bin
        exec 3>&-
        check "pipes [a deleted file as $name]" 0 "Image: +standard output, " &&
            same_image "pipes [a deleted file as $name]" reference.bin deleted_copy.bin
        /usr/bin/python3 - "$tool" piped.srec "$name" memfd.bin 2>err.txt <<'PY'
import os, subprocess, sys
tool, source, name, copy = sys.argv[1:]
fd = os.memfd_create("image")
status = subprocess.run([tool, source, "-o", name, "-q"], stdout=fd).returncode
size = os.fstat(fd).st_size
open(copy, "wb").write(os.pread(fd, size, 0))
sys.exit(status)
PY
        status=$?
        check "pipes [a memory file as $name]" 0 "" &&
            same_image "pipes [a memory file as $name]" reference.bin memfd.bin
    done
    # The image never goes over an input, not through the streams either: standard input
    # that is the file named with -o, standard output that is an input (appended to).
    cp two.s19 same.s19
    local -a cases=(
        "- -o same.s19|<|same.s19: is the input file; name another image with -o"
        "same.s19 -o -|>>|standard output: is the input file; name another image with -o"
        "same.s19 -o /dev/stdout|>>|/dev/stdout: is the input file; name another image with -o"
        "piped.srec same.s19 -o -|>>|standard output: is an input file; name another image with -o"
        "piped.srec - -o same.s19|<|same.s19: is an input file; name another image with -o"
        "- -o -|<>|standard output: is the input file; name another image with -o"
    )
    local entry args redirect want
    for entry in "${cases[@]}"; do
        IFS='|' read -r args redirect want <<<"$entry"
        : >out.txt
        # shellcheck disable=SC2086
        case $redirect in
            "<") "$tool" -q $args <same.s19 >out.txt 2>err.txt ;;
            ">>") "$tool" -q $args >>same.s19 2>err.txt ;;
            "<>") "$tool" -q $args <same.s19 1<>same.s19 2>err.txt ;;
        esac
        status=$?
        check "pipes [$args $redirect same.s19]" 2 "^tolvane-load: $want\$"
        cmp -s two.s19 same.s19 || { fail "pipes [$args $redirect same.s19]: the input changed"; cp two.s19 same.s19; }
    done
    # A gap of 256 MiB reaches a pipe as zeros.
    printf 'S30900000000112233444C\nS30910000000556677882C\nS70500000000FA\n' >wide.srec
    objcopy -I srec -O binary wide.srec wide_oracle.bin
    "$tool" wide.srec -o - -q 2>err.txt | cat >wide.bin
    status=${PIPESTATUS[0]}
    check "pipes [sparse to -]" 0 "" && same_image "pipes [sparse to -]" wide_oracle.bin wide.bin
    # Standard input as one of several inputs, once.
    "$gen" out=second.srec seed=12 type=3 base=0x09000000 records=50 min=16 max=16
    run piped.srec second.srec -o merged_reference.bin
    check "pipes [two files]" 0 ""
    "$tool" piped.srec - -o merged.bin <second.srec >out.txt 2>err.txt
    status=$?
    check "pipes [file and -]" 0 "standard input" &&
        same_image "pipes [file and -]" merged_reference.bin merged.bin
    "$tool" - - -o twice.bin <piped.srec >out.txt 2>err.txt
    status=$?
    check "pipes [- twice]" 2 "standard input \\(-\\) can be read only once"
    # Errors from standard input have their lines too.
    printf 'S1070010112233443E\nS1070010112233443F\n' | "$tool" - -n >out.txt 2>err.txt
    status=$?
    check "pipes [errors of -]" 1 "^standard input:2: "
    # A failed load sends nothing down the pipe.
    printf 'S1070010112233443F\n' | "$tool" - -o - 2>err.txt | cat >failed.bin
    status=${PIPESTATUS[1]}
    check "pipes [failed load to -]" 1 "" && [ ! -s failed.bin ] ||
        fail "pipes [failed load to -]: $(wc -c <failed.bin) bytes on stdout"

    # Refusals: no image name for -, a terminal as stdout, a closed stdin. A FIFO or <(...)
    # named as the file is read whole first, as - is.
    "$tool" - <piped.srec >out.txt 2>err.txt
    status=$?
    check "pipes [- without -o]" 2 "standard input \\(-\\) has no name to make the image's from; give -o IMAGE, -o - or -n"
    "$tool" - -n <piped.srec >out.txt 2>err.txt
    status=$?
    check "pipes [- -n]" 0 "Result: +standard input: loaded"
    mkfifo pipe.fifo
    timeout 300 sh -c "cat piped.srec > pipe.fifo" &
    run pipe.fifo -o fifo.bin
    check "pipes [a FIFO as the file]" 0 "Result: +pipe.fifo: loaded" && cmp -s fifo.bin reference.bin ||
        fail "pipes [a FIFO as the file]: not the file's image"
    # A FIFO that no writer has opened yet is waited for, as an open that waits would; one
    # whose writer writes nothing is an empty input.
    mkfifo late.fifo quiet.fifo
    (sleep 0.3; timeout 300 sh -c "cat piped.srec > late.fifo") &
    run late.fifo -o late.bin
    check "pipes [a FIFO's writer comes later]" 0 "Result: +late.fifo: loaded" &&
        cmp -s late.bin reference.bin || fail "pipes [a FIFO's writer comes later]: not the file's image"
    (sleep 0.3; timeout 300 sh -c ": > quiet.fifo") &
    run quiet.fifo -o quiet.bin
    check "pipes [a FIFO's writer writes nothing]" 1 "Result: +quiet.fifo: NOT loaded"
    wait
    run <(cat piped.srec) -o subst.bin
    check "pipes [<(...) as the file]" 0 "" && cmp -s subst.bin reference.bin ||
        fail "pipes [<(...) as the file]: not the file's image"
    "$tool" - -o closed.bin <&- >out.txt 2>err.txt
    status=$?
    check "pipes [stdin closed]" 2 "cannot read standard input: Bad file descriptor"
    if command -v script >/dev/null; then
        script -qec "$tool $work/piped.srec -o -" /dev/null >out.txt 2>err.txt </dev/null
        status=$?
        check "pipes [a terminal as stdout]" 2 "standard output is a terminal"
    fi
}

group_pseudo_files() {
    # Files whose size says nothing of what a read gives are read whole first, as - is: the
    # environment of the tool's own process holds records (/proc files have size 0), and a
    # /sys attribute gives fewer bytes than its size.
    # A tool run under a memory checker may find the checker's variables after X, which
    # are no records: there only what the records give is checked, not the verdict.
    local -a runs=(
        "-o environ.bin|^Written: +4 bytes in buffer 0$"
        "--info|^Records: +[0-9]+: S1 1, S9 1"
    )
    local entry args want
    bytes "11 22 33 44" >expected.bin
    for entry in "${runs[@]}"; do
        args=${entry%%|*} want=${entry#*|}
        # shellcheck disable=SC2086
        env -i X=$'$$]\nS1070010112233443E\nS9030000FC\n' "$tool" /proc/self/environ $args \
            >out.txt 2>err.txt
        status=$?
        if [ -n "${TOLVANE_TEST_LIGHT:-}" ]; then
            grep -Eq -- "$want" out.txt || fail "pseudo [/proc/self/environ $args]: its records were not read"
        elif check "pseudo [/proc/self/environ $args]" 0 "$want" && [ "$args" = "-o environ.bin" ]; then
            same_image "pseudo [/proc/self/environ]" expected.bin environ.bin
        fi
    done
    # Not S-records: the verdict on their text, as the module gives it.
    run /proc/cpuinfo -n --language English
    check "pseudo [/proc/cpuinfo]" 1 "^/proc/cpuinfo:1: " &&
        grep -q "/proc/cpuinfo: No valid record found" err.txt ||
        fail "pseudo [/proc/cpuinfo]: no verdict on its text"
    local attribute found=0
    for attribute in /sys/kernel/uevent_seqnum /sys/devices/system/cpu/online /sys/kernel/mm/transparent_hugepage/enabled; do
        [ -r "$attribute" ] || continue
        found=1
        run "$attribute" -n --language English
        check "pseudo [$attribute]" 1 "$attribute: No valid record found"
        grep -q "gave no reason" err.txt && fail "pseudo [$attribute]: read as a file of its size"
        break
    done
    [ "$found" = 1 ] || echo "pseudo [/sys]: skipped, no readable attribute"
}

group_limits() {
    # A stream above the module's 4 GiB is read only until it is known to be too large, and
    # the module's size message says so. dd counts what the pipe took from it.
    if [ -n "${TOLVANE_TEST_LIGHT:-}" ]; then
        echo "limits: skipped in the light mode (4 GiB through a pipe)"
        return
    fi
    (trap '' PIPE; exec dd if=/dev/zero bs=1M count=4160 2>dd.txt) |
        "$tool" - -n --language English >out.txt 2>err.txt
    status=${PIPESTATUS[1]}
    check "limits [4 GiB and more on stdin]" 1 "standard input: Failed to open the file: it is too large"
    local sent
    sent=$(sed -n 's/^\([0-9]*\) bytes.*copied.*/\1/p' dd.txt)
    if [ -z "$sent" ] || [ "$sent" -gt $(((4 << 30) + (2 << 20))) ]; then
        fail "limits: $sent bytes taken from the pipe, for a limit of $((4 << 30))"
        sed 's/^/    /' dd.txt
    fi
}

group_stream_names() {
    # Names of standard output under /dev and /proc, with every kind of standard output, in a
    # mount namespace of its own whose /dev is a tmpfs holding the links and devices a /dev
    # holds: the image reaches standard output itself or is refused, /dev/stdout stays a
    # link, and /dev gets no new file. The script runs itself again inside the namespace.
    if [ "${TOLVANE_STREAM_NAMESPACE:-}" != 1 ]; then
        if ! unshare -m --propagation private true 2>/dev/null; then
            echo "stream names: skipped: unshare -m is refused here"
            exit 77
        fi
        TOLVANE_STREAM_NAMESPACE=1 exec unshare -m --propagation private \
            bash "$script" stream_names "$tool" "$gen" "$not_module" "$fake_module" "$work"
    fi
    if ! mount -t tmpfs -o mode=0755 tolvane-dev /dev; then
        echo "stream names: skipped: no tmpfs can be mounted on /dev"
        exit 77
    fi
    mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/zero c 1 5 &&
        mknod -m 666 /dev/full c 1 7 && mknod -m 666 /dev/urandom c 1 9 &&
        ln -s /proc/self/fd /dev/fd && ln -s /proc/self/fd/0 /dev/stdin &&
        ln -s /proc/self/fd/1 /dev/stdout && ln -s /proc/self/fd/2 /dev/stderr &&
        mkdir /dev/shm || { fail "stream names: /dev cannot be laid out"; return; }
    bytes "11 22 33 44 00 00 00 00 00 00 00 00 00 00 00 00 55 66" >expected.bin
    /usr/bin/python3 - "$tool" two.s19 expected.bin <<'PY' || fail "stream names: see above"
import os, socket, stat, subprocess, sys

tool, source, expected = sys.argv[1:]
want = open(expected, "rb").read()
failures = 0


def fail(text):
    global failures
    failures += 1
    print("FAIL: stream names: " + text)


def dev_now():
    # Each entry of /dev: its name, its kind and where it links to.
    entries = []
    for entry in os.scandir("/dev"):
        info = os.lstat(entry.path)
        link = os.readlink(entry.path) if stat.S_ISLNK(info.st_mode) else None
        entries.append((entry.name, stat.S_IFMT(info.st_mode), info.st_ino, link))
    return sorted(entries)


dev_before = dev_now()


def run(name, out, closed=False):
    """Runs the tool with `out` (a descriptor) as standard output, or with it closed."""
    result = subprocess.run([tool, source, "-o", name, "-q"], stdout=out,
                            stderr=subprocess.PIPE, preexec_fn=(lambda: os.close(1)) if closed else None)
    return result.returncode, result.stderr.decode(errors="replace")


def check_dev(case):
    if os.readlink("/dev/stdout") != "/proc/self/fd/1" or not os.path.islink("/dev/stdout"):
        fail(case + ": /dev/stdout is no longer a link to /proc/self/fd/1")
        os.replace("/dev/stdout", "/dev/replaced-stdout")
        os.symlink("/proc/self/fd/1", "/dev/stdout")
    if dev_now() != dev_before:
        fail(case + ": /dev changed: " + repr(sorted(set(dev_now()) ^ set(dev_before))))


def read_fd(fd):
    return os.pread(fd, os.fstat(fd).st_size + 1, 0)


def regular():
    fd = os.open("regular.bin", os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
    inode = os.fstat(fd).st_ino
    def got():
        if os.stat("regular.bin").st_ino != inode:
            return b"(the file was replaced)"
        return read_fd(fd)
    return fd, got


def deleted():
    fd = os.open("deleted.bin", os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
    os.unlink("deleted.bin")
    return fd, lambda: read_fd(fd)


def memory():
    fd = os.memfd_create("image")
    return fd, lambda: read_fd(fd)


def pipe():
    r, w = os.pipe()
    def got():
        os.close(w)
        data = b""
        while chunk := os.read(r, 65536):
            data += chunk
        return data
    return w, got


def unix_socket():
    ours, theirs = socket.socketpair()
    def got():
        theirs.close()
        data = b""
        while chunk := ours.recv(65536):
            data += chunk
        return data
    return theirs.fileno(), got


def device(path):
    def make():
        return os.open(path, os.O_WRONLY), None
    return make


# Kind of standard output | how to make it | exit status | what stderr says
kinds = [
    ("a regular file", regular, 0, ""),
    ("a deleted file", deleted, 0, ""),
    ("a memory file", memory, 0, ""),
    ("a pipe", pipe, 0, ""),
    ("a socket", unix_socket, 0, ""),
    ("/dev/null", device("/dev/null"), 0, ""),
    ("/dev/full", device("/dev/full"), 4, "No space left on device"),
    ("closed", None, 4, "Bad file descriptor"),
]
for name in ["-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"]:
    for kind, make, status, says in kinds:
        case = "%s with standard output %s" % (name, kind)
        fd, got = make() if make else (None, None)
        code, err = run(name, fd, closed=make is None)
        if code != status or says not in err:
            fail("%s: exit status %d, expected %d: %s" % (case, code, status, err.strip()))
        elif got is not None and got() != want:
            fail("%s: standard output did not get the image" % case)
        if fd is not None and kind not in ("a pipe", "a socket"):
            os.close(fd)
        check_dev(case)

# Other names under /dev and /proc are refused and make nothing there; the input is not
# taken as standard output's file either.
out = os.open("other.bin", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
for name, says in [("/dev/stderr", "is a FIFO, not standard output"),
                   ("/dev/image.bin", "no file is made there"),
                   ("/dev/shm/image.bin", "no file is made there"),
                   ("/dev/full", "is a character device, not standard output"),
                   ("/dev/fd/0", "is a character device, not standard output"),
                   ("/proc/self/fd/9", "no file is made there")]:
    result = subprocess.run([tool, source, "-o", name, "-q"], stdout=out, stdin=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    err = result.stderr.decode(errors="replace")
    if result.returncode != 2 or says not in err:
        fail("%s: exit status %d, expected 2 (%s): %s" % (name, result.returncode, says, err.strip()))
    check_dev(name)
with open(source, "rb") as f:
    before = f.read()
fd = os.open(source, os.O_WRONLY | os.O_APPEND)
code, err = run("/dev/stdout", fd)
os.close(fd)
if code != 2 or "is the input file" not in err or open(source, "rb").read() != before:
    fail("/dev/stdout appending to the input: exit status %d: %s" % (code, err.strip()))
check_dev("/dev/stdout appending to the input")
# A RAM file system mounted on a folder under /dev holds plain files (/dev/shm): the image
# is made there as anywhere else.
if subprocess.run(["mount", "-t", "tmpfs", "tolvane-shm", "/dev/shm"]).returncode == 0:
    result = subprocess.run([tool, source, "-o", "/dev/shm/image.bin", "-q"],
                            stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0 or open("/dev/shm/image.bin", "rb").read() != want:
        fail("/dev/shm on a file system of its own: exit status %d: %s"
             % (result.returncode, result.stderr.decode(errors="replace").strip()))
else:
    print("stream names: /dev/shm of its own skipped: no tmpfs can be mounted there")
sys.exit(1 if failures else 0)
PY
}

group_parallel() {
    # Eight loads of one input at once, as make -j runs them: all succeed with the image
    # objcopy makes. A ninth reader holds the file under a shared lock all along, so that
    # every load meets another reader whether or not the eight overlap in time.
    local records=60000
    [ -n "${TOLVANE_TEST_LIGHT:-}" ] && records=6000
    "$gen" out=shared.srec seed=13 type=3 base=0x08000000 records=$records min=32 max=32
    objcopy -I srec -O binary shared.srec oracle.bin || { fail "objcopy shared.srec"; return; }
    local i
    local -a pids=()
    exec 9<shared.srec
    command -v flock >/dev/null && flock -s 9
    for i in 1 2 3 4 5 6 7 8; do
        "$tool" shared.srec -o image$i.bin -q >out$i.txt 2>err$i.txt 9<&- &
        pids+=($!)
    done
    for i in 1 2 3 4 5 6 7 8; do
        wait "${pids[i - 1]}"
        status=$?
        if [ "$status" != 0 ]; then
            fail "parallel load $i: exit status $status"
            sed 's/^/    /' err$i.txt
            continue
        fi
        same_image "parallel load $i" oracle.bin image$i.bin
    done
    exec 9<&-
    [ "$(leftovers .)" = 0 ] || fail "parallel loads: a temporary file was left"
}

group_sync() {
    # --sync: the image's own file reaches the disk (fsync or fdatasync) before it takes the
    # image's name, and its folder after, so that a power cut leaves the old image or the
    # whole new one; without --sync nothing is synced. sync_log.so logs the calls in order.
    local shim no_unnamed
    shim=$(dirname "$not_module")/sync_log.so
    no_unnamed=$(dirname "$not_module")/no_unnamed_files.so
    objcopy -I srec -O binary two.s19 expected.bin || { fail "objcopy two.s19"; return; }
    mkdir -p keep

    # synced_run PRELOAD ARGS...: the tool under the shim (and PRELOAD); the log in sync.log.
    synced_run() {
        local preload=$1
        shift
        rm -f sync.log
        env LD_PRELOAD="$shim${preload:+ $preload}" TOLVANE_SYNC_LOG="$PWD/sync.log" \
            "$tool" "$@" >out.txt 2>err.txt
        status=$?
        touch sync.log
    }
    # synced NAME IMAGE FOLDER|-: the log syncs IMAGE's file before the last call that names
    # IMAGE, and then FOLDER (- for a stream: its file only, no name to place).
    synced() {
        local verdict
        verdict=$(awk -v file="$(stat -c %d:%i "$2")" -v folder="${3/#-/none}" \
                      -v name="/$(basename "$2")" '
            { call = $1; id = $2 }
            call == "place" && substr($0, length($0) - length(name) + 1) == name { placed = NR }
            (call == "fsync" || call == "fdatasync") && id == file && !filed { filed = NR }
            call != "place" && folder != "none" && id == folder { folderd = NR }
            END {
                if (!filed) print "the image file was never synced"
                else if (placed && filed > placed) print "the image was synced after it was placed"
                else if (folder != "none" && !(folderd > placed))
                    print "its folder was not synced after the image was placed"
                else print "ok"
            }' sync.log)
        [ "$verdict" = ok ] || { fail "$1: $verdict"; sed 's/^/    /' sync.log; }
    }

    local preload kind
    for preload in "" "$no_unnamed"; do
        kind=${preload:+", named temporary file"}
        rm -f keep/image.bin
        synced_run "$preload" two.s19 -o keep/image.bin --sync
        check "new image, --sync$kind" 0 "" &&
            same_image "new image, --sync$kind" expected.bin keep/image.bin &&
            synced "new image, --sync$kind" keep/image.bin "$(stat -c %d:%i keep)"
        synced_run "$preload" two.s19 -o keep/image.bin --sync --fill FF --length 64
        check "replaced image, --sync$kind" 0 "" &&
            synced "replaced image, --sync$kind" keep/image.bin "$(stat -c %d:%i keep)"
        [ "$(leftovers keep)" = 0 ] || fail "--sync$kind: a temporary file was left"

        # Without --sync: no call that waits for the disk, for the image or its folder.
        synced_run "$preload" two.s19 -o keep/image.bin
        check "replaced image$kind" 0 "" &&
            same_image "replaced image$kind" expected.bin keep/image.bin
        ! grep -v '^place ' sync.log | grep -q . ||
            { fail "no --sync$kind: a sync call"; sed 's/^/    /' sync.log; }
    done

    # Standard output into a file: that file is synced.
    synced_run "" two.s19 -o - --sync -q
    cp out.txt stdout.bin
    check "stdout, --sync" 0 "" && same_image "stdout, --sync" expected.bin stdout.bin &&
        synced "stdout, --sync" out.txt -
}

# one_error PATTERN: the last run printed nothing on stdout and one line on stderr, which
# matches PATTERN.
one_error() {
    local name=$1 pattern=$2
    if [ -s out.txt ] || [ "$(wc -l <err.txt)" != 1 ] || ! grep -Eq -- "$pattern" err.txt; then
        fail "$name: not the one line /$pattern/ on stderr alone"
        sed 's/^/    /' out.txt err.txt
    fi
}

group_options() {
    # GNU conventions: abbreviations, --opt=value, values stuck to short options, short
    # options together, options after the files, the last of a repeated option, and --
    # ending the options. ARGS | EXPECTED IMAGE
    cp two.s19 ./-dash.s19
    local -a images=(
        "two.s19 -o image.bin --sta 0x10 --len 4|11 22 33 44"
        "two.s19 -o image.bin --start=0x10 --length=4 --fill=FF|11 22 33 44"
        "two.s19 --output=image.bin --start 0x10 --le=8 --fi FF|11 22 33 44 FF FF FF FF"
        "-oimage.bin two.s19 --start 0x12|33 44 00 00 00 00 00 00 00 00 00 00 00 00 55 66"
        "two.s19 --start 0 --start 0x20 -o other.bin -o image.bin|55 66"
        "--fill 00 --fill DEADBEEF two.s19 -o image.bin|11 22 33 44 DE AD BE EF DE AD BE EF DE AD BE EF 55 66"
        "-qo image.bin -- -dash.s19|11 22 33 44 00 00 00 00 00 00 00 00 00 00 00 00 55 66"
        "two.s19 --overlap=later --max-errors=0 --strict -o image.bin|11 22 33 44 00 00 00 00 00 00 00 00 00 00 00 00 55 66"
    )
    local entry args want
    for entry in "${images[@]}"; do
        args=${entry%%|*} want=${entry#*|}
        rm -f image.bin
        bytes "$want" >expected.bin
        # shellcheck disable=SC2086
        run $args
        check "options [$args]" 0 "" && same_image "options [$args]" expected.bin image.bin
    done
    # -n and -q together: loaded, not a word.
    run -nq two.s19
    check "options [-nq]" 0 "" && { [ -s out.txt ] || [ -s err.txt ]; } && fail "options [-nq]: output"

    # Every error of the options is one line "tolvane-load: ..." with a hint, exit status 2.
    # ARGS | REGEX of the line
    local -a errors=(
        "two.s19 --sart 0x10|^tolvane-load: unknown option --sart; did you mean --start\\?$"
        "two.s19 --lenght 4|^tolvane-load: unknown option --lenght; did you mean --length\\?$"
        "two.s19 --fil=FF --josn|^tolvane-load: unknown option --josn; did you mean --json\\?$"
        "two.s19 --fillFF|^tolvane-load: unknown option --fillFF; did you mean --fill\\?$"
        "two.s19 -fill FF|^tolvane-load: unknown option -f; did you mean --fill\\?$"
        "two.s19 --no-such-option|^tolvane-load: unknown option --no-such-option \\(run tolvane-load --help\\)$"
        "two.s19 -x|^tolvane-load: unknown option -x \\(run tolvane-load --help\\)$"
        "two.s19 --s 1|^tolvane-load: option --s is ambiguous: --sync, --start, --size or --strict$"
        "two.s19 --ma 1|^tolvane-load: option --ma is ambiguous: --max-errors, --map or --map-svg$"
        "two.s19 --start|^tolvane-load: option --start needs a value: --start=ADDR$"
        "two.s19 -o|^tolvane-load: option --output needs a value: --output=IMAGE$"
        "two.s19 --map=yes|^tolvane-load: option --map takes no value$"
        "two.s19 --quiet=1|^tolvane-load: option --quiet takes no value$"
        "two.s19 --overlap sideways|^tolvane-load: 'sideways' is not an --overlap mode \\(error or later\\)$"
        "two.s19 --max-errors 12Q|^tolvane-load: --max-errors: '12Q' is not a number"
        "two.s19 --bogus --start|^tolvane-load: unknown option --bogus"
    )
    for entry in "${errors[@]}"; do
        args=${entry%%|*} want=${entry#*|}
        # shellcheck disable=SC2086
        run $args
        check "option error [$args]" 2 "" && one_error "option error [$args]" "$want"
    done
    # --help wins over everything, as it did.
    run --bogus --help
    check "options [--bogus --help]" 0 "^Usage: tolvane-load "

    # The help: at most 80 columns, each option that takes a value shown with it and no
    # default for the window's options; every option it lists is one that getopt_long takes.
    run --help
    check "help" 0 "" || return
    awk 'length($0) > 80 { print "    " length($0) ": " $0; bad = 1 } END { exit bad }' out.txt ||
        fail "help: lines over 80 columns"
    local option
    for option in start offset length end; do
        grep -Eq -- "^ +--$option=[A-Z]+ +[a-z]" out.txt || fail "help: no line for --$option"
        grep -E -- "^ +--$option=" out.txt | grep -q default && fail "help: a default for --$option"
    done
    grep -Eq -- "--language=NAME .*from the locale" out.txt || fail "help: the language's default"
    grep -q "^Examples:$" out.txt || fail "help: no examples"
    for option in $(grep -Eo -- '^  (-[a-z], |    )--[a-z-]+' out.txt | grep -Eo -- '--[a-z-]+'); do
        run "$option"
        grep -q "unknown option\|ambiguous" err.txt && fail "help: $option is not an option"
    done
}

group_json_errors() {
    # --json prints one document also when the job ends before it loads (exit status 2, 3,
    # 5): no files, an error member, the exit status; the error line stays on stderr. With
    # the image on standard output (-o - is the last -o), the document goes to stderr, alone.
    # ARGS | STATUS | REGEX of the error
    local -a cases=(
        "|2|^no input file given"
        "missing.s19|2|^missing.s19: No such file or directory$"
        "two.s19 --start 12Q|2|^'12Q' is not a number"
        "two.s19 --bogus|2|^unknown option --bogus"
        "two.s19 --overlap sideways|2|is not an --overlap mode"
        "- - -o image.bin|2|standard input \\(-\\) can be read only once"
        "two.s19 --module ./no-such-module.so|3|^cannot load the module ./no-such-module.so: "
        "two.s19 --module $not_module|3|exports no CreateFileParser$"
    )
    local entry args want pattern where
    for entry in "${cases[@]}"; do
        args=${entry%%|*} entry=${entry#*|} want=${entry%%|*} pattern=${entry#*|}
        for where in stdout stderr; do
            if [ $where = stdout ]; then
                # shellcheck disable=SC2086
                run $args --json
            else
                # shellcheck disable=SC2086
                run $args --json -o -
            fi
            check "json error [$args, $where]" "$want" "" || continue
            local document=out.txt other=err.txt
            [ $where = stderr ] && document=err.txt other=out.txt
            /usr/bin/python3 - "$document" "$want" "$pattern" <<'PY' || { fail "json error [$args, $where]: not the document"; sed 's/^/    /' out.txt err.txt; }
import json, re, sys
d = json.load(open(sys.argv[1]))
assert d["files"] == [] and d["overlaps"] == [] and d["image"] is None, d
assert d["exit_status"] == int(sys.argv[2]), d
assert re.search(sys.argv[3], d["error"]), d["error"]
assert list(d)[-2:] == ["error", "exit_status"], list(d)
PY
            if [ $where = stdout ]; then
                # The line beside it, as without --json.
                local line
                line=$(/usr/bin/python3 -c "import json; print('tolvane-load: ' + json.load(open('out.txt'))['error'])")
                [ "$(cat err.txt)" = "$line" ] || fail "json error [$args]: stderr is not the error line: $(cat err.txt)"
            else
                [ -s "$other" ] && fail "json error [$args, -o -]: something on stdout"
            fi
        done
    done
    # A document that loads keeps its members: no error member.
    run two.s19 -n --json
    check "json loaded" 0 "" && grep -q '"error"' out.txt && fail "json loaded: an error member"
}

group_module_path() {
    # TOLVANE_MODULE names the module as --module does; --module wins; empty is unset.
    TOLVANE_MODULE=$not_module run two.s19 -n
    check "TOLVANE_MODULE [not a module]" 3 "^tolvane-load: $not_module is not a Tolvane module"
    TOLVANE_MODULE=$not_module run two.s19 -n --module "$(dirname "$tool")/Plugins/Tolvane.so"
    check "TOLVANE_MODULE [--module wins]" 0 "Result: +two.s19: loaded"
    TOLVANE_MODULE= run two.s19 -n
    check "TOLVANE_MODULE [empty]" 0 "Result: +two.s19: loaded"
    TOLVANE_MODULE=$not_module run --version
    check "TOLVANE_MODULE [--version]" 3 "is not a Tolvane module"

    # A tool with no module in any place it looks: the error names every one of them.
    mkdir -p alone/bin
    cp "$tool" alone/bin/tolvane-load
    local folder=$PWD/alone/bin places
    places="$folder/Plugins/Tolvane.so, $folder/../Plugins/Tolvane.so or $folder/../lib/tolvane/Plugins/Tolvane.so"
    # Started by a relative name and by an absolute one, the tool looks beside itself.
    for started in alone/bin/tolvane-load "$folder/tolvane-load"; do
        for args in "two.s19 -n" "--version"; do
            # shellcheck disable=SC2086
            "$started" $args >out.txt 2>err.txt
            status=$?
            check "no module [$started $args]" 3 "" &&
                grep -qF "tolvane-load: cannot load the module: there is none at $places; --module or TOLVANE_MODULE names another" err.txt ||
                { fail "no module [$started $args]: the places are not named"; sed 's/^/    /' err.txt; }
        done
    done
    # Through a link, by either name, the module is looked for beside the tool linked to.
    mkdir -p linked
    ln -sf "$tool" linked/tolvane-load
    for started in linked/tolvane-load "$PWD/linked/tolvane-load"; do
        "$started" two.s19 -n >out.txt 2>err.txt
        status=$?
        check "module beside the linked tool [$started]" 0 "Result: +two.s19: loaded"
    done
    # The module of TOLVANE_MODULE serves that lone tool.
    TOLVANE_MODULE=$(dirname "$tool")/Plugins/Tolvane.so alone/bin/tolvane-load two.s19 -n >out.txt 2>err.txt
    status=$?
    check "no module [TOLVANE_MODULE]" 0 "Result: +two.s19: loaded"
}

group_manual() {
    # The manual page names every option that --help lists, and documents no other; it
    # renders without a warning. The bash completion offers the same options, the values
    # of --overlap, and the languages of the module's Language folder.
    local packaging manual help
    packaging=$(cd "$(dirname "$script")/../../packaging" && pwd)
    manual=$packaging/tolvane-load.1.in
    "$tool" --help >help.txt || { fail "manual: --help"; return; }
    grep -Eo -- '^  (-[a-zA-Z], |    )--[a-z-]+' help.txt | grep -Eo -- '--[a-z-]+' | sort >help_options.txt
    grep -Eo -- '^  -[a-zA-Z],' help.txt | grep -Eo -- '-[a-zA-Z]' | sort >help_short.txt
    [ "$(wc -l <help_options.txt)" -ge 20 ] || fail "manual: too few options read from --help"
    # The page's option entries: the lines after each .TP in its OPTIONS section.
    sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$manual" | awk 'prev == ".TP" { print } { prev = $0 }' |
        sed 's/\\-/-/g; s/\\f[BIRP]//g' >manual_entries.txt
    grep -Eo -- '--[a-z-]+' manual_entries.txt | sort -u >manual_options.txt
    grep -Eo -- '(^|[" ])-[a-zA-Z]([ ,"]|$)' manual_entries.txt | grep -Eo -- '-[a-zA-Z]' | sort -u >manual_short.txt
    diff help_options.txt manual_options.txt >diff.txt ||
        { fail "manual: its options are not those of --help (< help, > manual)"; sed 's/^/    /' diff.txt; }
    diff help_short.txt manual_short.txt >diff.txt ||
        { fail "manual: its short options are not those of --help"; sed 's/^/    /' diff.txt; }
    if command -v man >/dev/null && command -v groff >/dev/null; then
        sed 's/@PROJECT_VERSION@/0/' "$manual" >tolvane-load.1
        LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z tolvane-load.1 >/dev/null 2>warnings.txt
        [ -s warnings.txt ] && { fail "manual: warnings from man"; sed 's/^/    /' warnings.txt; }
        LC_ALL=C.UTF-8 MANWIDTH=80 man -l tolvane-load.1 2>/dev/null | grep -q "^EXIT STATUS" ||
            fail "manual: it does not render"
    fi

    # The completion, in a bash of its own: COMP_WORDS as bash gives them for the line.
    local completion=$packaging/tolvane-load.bash
    complete_line() {
        bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
                 _tolvane_load; printf "%s\n" "${COMPREPLY[@]}"' bash "$completion" "$@" | sort
    }
    complete_line "$tool" -- | grep -- '^--' >completed.txt
    diff help_options.txt completed.txt >diff.txt ||
        { fail "completion: its options are not those of --help (< help, > completion)"; sed 's/^/    /' diff.txt; }
    # WORDS | EXPECTED (sorted, one space between)
    local -a cases=(
        "--ma|--map --map-svg --max-errors"
        "--overlap |error later"
        "--over = l|later"
        "--language |Chinese English"
        "--language = e|English"
        "--lang c|Chinese"
        "--module $(dirname "$tool")/Plugins/Tolvane.so --language |Chinese English"
        "--start |"
        "-O |binary ihex srec"
        "--output-f = i|ihex"
        "--crc |crc16-ccitt crc32 crc32-mpeg2"
        "--address-length |2 3 4"
    )
    local entry words want got
    for entry in "${cases[@]}"; do
        words=${entry%%|*} want=${entry#*|}
        # A trailing space: the word being completed is empty.
        local -a split
        read -r -a split <<<"$words"
        [ "${words: -1}" = " " ] && split+=("")
        got=$(complete_line "$tool" "${split[@]}" | tr '\n' ' ' | sed 's/ $//')
        [ "$got" = "$want" ] || fail "completion [$words]: '$got', expected '$want'"
    done
    # The languages of another module's Language folder, as --module names it.
    mkdir -p tree/Plugins tree/Language/German tree/Language/Empty
    cp "$(dirname "$tool")/Plugins/Tolvane.so" tree/Plugins/
    : >tree/Language/German/TolvaneGerman.xml
    got=$(complete_line "$tool" --module=tree/Plugins/Tolvane.so --language "" | tr '\n' ' ' | sed 's/ $//')
    [ "$got" = "Chinese German" ] || fail "completion [--module tree]: '$got', expected 'Chinese German'"
}

group_formats() {
    # Intel HEX, record for record as objcopy -O ihex writes the same input: generated files
    # (records in ascending order: objcopy splits records where the file's runs start), and
    # files objcopy makes from bytes at an address with an entry point, across 64 KiB
    # boundaries, a jump of more than 64 KiB, and from below 1 MiB to above it.
    local -a cases=(
        "type=1 records=200 min=1 max=32 gap=20"
        "type=1 records=300 min=16 max=16 base=0x100"
        "type=2 base=0x10000 records=500 min=16 max=16 gap=5 eol=crlf"
        "type=2 base=0xFF0000 records=400 min=1 max=64 gap=50"
        "type=3 base=0x08000000 records=300 min=1 max=250 gap=10"
        "type=3 base=0x20000000 records=2000 min=4 max=48 gap=2 maxgap=100000"
        "type=3 base=0xFFFF0000 records=200 min=32 max=32 count=0"
    )
    local seed=100 options name
    for options in "${cases[@]}"; do
        seed=$((seed + 1))
        # shellcheck disable=SC2086
        "$gen" out=gen$seed.srec seed=$seed $options || { fail "gen_srec $options"; continue; }
        objcopy -I srec -O ihex gen$seed.srec oracle$seed.hex || { fail "objcopy $options"; continue; }
        run gen$seed.srec -O ihex -o image$seed.out
        check "ihex [$options]" 0 "" && same_image "ihex [$options]" oracle$seed.hex image$seed.out
    done
    head -c 300 /dev/urandom >data.bin
    local at start
    for at in "0x0 0x0" "0x1234 0x1234" "0xFFF8 0x8001" "0xFFFF0 0xFFFF0" "0x10000F8 0x10000F8" \
              "0x7FFFFF00 0x80000000"; do
        read -r start entry <<<"$at"
        name=at$start
        objcopy -I binary -O srec --change-addresses "$start" --set-start "$entry" data.bin $name.srec
        # A second block 1 MiB and 17 bytes further up: a jump past 64 KiB (and past 1 MiB).
        objcopy -I binary -O srec --change-addresses $((start + 0x100011)) data.bin up.srec
        { grep -v '^S[789]' $name.srec; grep '^S[123]' up.srec; grep '^S[789]' $name.srec; } >$name-2.srec
        for name in at$start at$start-2; do
            objcopy -I srec -O ihex $name.srec $name.oracle.hex || { fail "objcopy $name"; continue; }
            run $name.srec -o $name.hex
            check "ihex $name" 0 "" && same_image "ihex $name" $name.oracle.hex $name.hex
        done
    done
    # Runs of records out of address order that meet: objcopy starts a record where each run
    # starts, not where the bytes start (16 bytes at 5, then 5 at 0, then 16 at 0x15, then
    # 3 at 0x25 in a record of its own after them).
    head -c 16 data.bin >d16.bin && head -c 5 data.bin >d5.bin && head -c 3 data.bin >d3.bin
    objcopy -I binary -O srec --change-addresses 5 d16.bin r1.srec &&
        objcopy -I binary -O srec --change-addresses 0 d5.bin r2.srec &&
        objcopy -I binary -O srec --change-addresses 0x15 d16.bin r3.srec &&
        objcopy -I binary -O srec --change-addresses 0x25 d3.bin r4.srec ||
        { fail "objcopy runs"; return; }
    { grep -h '^S1' r1.srec r2.srec r3.srec r4.srec; grep '^S9' r1.srec; } >runs.srec
    local format
    for format in ihex srec; do
        objcopy -I srec -O $format runs.srec oracle.$format || { fail "objcopy -O $format runs"; continue; }
        run runs.srec -O $format -o out.$format
        check "$format [runs out of order]" 0 ""
    done
    same_image "ihex [runs out of order]" oracle.ihex out.ihex
    # S-records: the same data records (objcopy's S0 and termination differ from ours).
    diff <(grep '^S1' oracle.srec) <(grep '^S1' out.srec) >/dev/null ||
        fail "srec [runs out of order]: data records differ from objcopy's"

    # --record-bytes: no data record longer; the text reads back to the binary image.
    local n
    for n in 1 7 32 255; do
        run gen101.srec -o image.bin
        run gen101.srec --record-bytes $n --output-format=ihex -o rb$n.txt
        check "--record-bytes $n" 0 "" || continue
        awk -v n=$n '/^:/ && substr($0, 8, 2) == "00" && ("0x" substr($0, 2, 2)) + 0 > n {bad = 1} END {exit bad}' rb$n.txt ||
            fail "--record-bytes $n: a longer record"
        objcopy -I ihex -O binary rb$n.txt back$n.bin && same_image "--record-bytes $n read back" image.bin back$n.bin
    done
    # -O binary over a .hex name; the extension rule in any case.
    run two.s19 -O binary -o two.hex
    check "-O binary" 0 "" && same_image "-O binary" <(bytes "11 22 33 44 00 00 00 00 00 00 00 00 00 00 00 00 55 66") two.hex
    objcopy -I srec -O ihex two.s19 two.oracle.hex
    for name in two.HEX two.ihex two.ihx; do
        run two.s19 -o $name
        check "extension $name" 0 "^Image: +$name, Intel HEX of 18 bytes" &&
            same_image "extension $name" two.oracle.hex $name
    done
    run --json two.s19 -o two.hex
    check "JSON format" 0 '"format": *"ihex"'
    run two.s19 -o two.bin
    check "binary summary" 0 "^Image: +two.bin, 18 bytes"
    # A window crops the records but keeps their addresses; with a fill, every byte of it.
    run two.s19 --start 0x12 -o win.hex
    check "window" 0 "" &&
        same_image "window" <(printf ':02001200334475\r\n:02002000556623\r\n:00000001FF\r\n') win.hex
    run two.s19 --fill FF -o fill.hex
    check "fill" 0 "" &&
        same_image "fill" <(printf ':1000100011223344FFFFFFFFFFFFFFFFFFFFFFFF42\r\n:02002000556623\r\n:00000001FF\r\n') fill.hex

    # S-record: read by objcopy and loaded back, each gives the binary image; the smallest
    # address length that holds every address; an S5 count; the entry address carried over.
    local want types
    for options in "101 S1 --record-bytes=16" "103 S2 --record-bytes=1" "101 S1 --record-bytes=252" "104 S2 --record-bytes=251" \
                   "105 S3 -O srec" "106 S3 --record-bytes=250" "107 S3 --record-bytes=33"; do
        read -r seed want options <<<"$options"
        run gen$seed.srec -o ref$seed.bin
        # shellcheck disable=SC2086
        run gen$seed.srec $options -o out$seed.srec
        check "srec [$seed $options]" 0 "^Image: +out$seed.srec, S-record of" || continue
        types=$(cut -c1-2 out$seed.srec | sort -u | tr '\n' ' ')
        local expected="^(S0 )?$want S5 S$((10 - ${want:1})) \$"
        [[ "$types" =~ $expected ]] ||
            fail "srec [$seed $options]: record types $types, expected $want, S5, S$((10 - ${want:1}))"
        [ "$(grep -c "^$want" out$seed.srec)" = $((16#$(grep ^S5 out$seed.srec | cut -c5-8))) ] ||
            fail "srec [$seed $options]: the S5 count is not the data records'"
        objcopy -I srec -O binary out$seed.srec objcopy$seed.bin &&
            same_image "srec [$seed $options] through objcopy" ref$seed.bin objcopy$seed.bin
        run out$seed.srec -o back$seed.bin
        check "srec [$seed $options] loaded back" 0 "" && same_image "srec [$seed $options] loaded back" ref$seed.bin back$seed.bin
    done
    # The header and entry address of the first input; --header; --address-length and the
    # extensions that imply one.
    # (objcopy's --change-addresses moves the entry address too: 0x1234 + 0x1234.)
    # The first input has neither a header nor an entry address.
    grep -v '^S[09]' two.s19 >no-header.s19
    run no-header.s19 at0x1234.srec two.s19 -o two.srec
    check "srec header" 0 "" &&
        [ "$(grep '^S[0789]' two.srec | tr -d '\r' | tr '\n' ' ')" = "S903246870 " ] ||
        fail "srec header: $(grep '^S[0789]' two.srec | tr '\r\n' '  ')"
    run two.s19 at0x1234.srec -o two.srec
    check "srec header" 0 "" &&
        [ "$(grep '^S[0789]' two.srec | tr -d '\r' | tr '\n' ' ')" = "S00600004844521B S9030000FC " ] ||
        fail "srec header: $(grep '^S[0789]' two.srec | tr '\r\n' '  ')"
    run two.s19 --header "v1.2" --address-length 4 -O srec -o h.out
    check "srec --header" 0 "" &&
        same_image "srec --header" <(printf 'S007000076312E32F1\r\nS30900000010112233443C\r\nS3070000002055661D\r\nS5030002FA\r\nS70500000000FA\r\n') h.out
    for name in x.s28 x.S37 x.mot; do
        run two.s19 -o $name
        check "srec $name" 0 "" || continue
        case $name in x.s28) want=S2 ;; x.S37) want=S3 ;; *) want=S1 ;; esac
        grep -q "^$want" $name || fail "srec $name: no $want records"
    done
    # Text to standard output, the report on standard error.
    "$tool" -q -O ihex -o - two.s19 >stdout.hex 2>err.txt || fail "ihex to standard output: exit $?"
    same_image "ihex to standard output" two.oracle.hex stdout.hex
    # More than 65,535 data records: no count record at all (the module refuses S6).
    head -c 70000 /dev/zero | tr '\0' '\125' >many.bin
    objcopy -I binary -O srec many.bin many.srec
    run many.srec --record-bytes 1 -o many-out.srec
    check "srec 70,000 records" 0 "" && ! grep -q '^S[56]' many-out.srec &&
        [ "$(grep -c '^S2' many-out.srec)" = 70000 ] || fail "srec 70,000 records: a count record or records missing"
    run many-out.srec -o many-back.bin
    check "srec 70,000 records loaded back" 0 "" && same_image "srec 70,000 records" many.bin many-back.bin
    # An address the length asked for cannot hold: an error, the existing file kept.
    echo keep >kept.s19
    run at0x10000F8.srec -o kept.s19
    check "srec address too long" 4 "does not fit an S-record address of 2 bytes" &&
        [ "$(cat kept.s19)" = keep ] || fail "srec address too long: the file replaced"
    run two.s19 --record-bytes 253 -O srec -o kept.s19
    check "srec record too long" 4 "holds 1 to 252 data bytes" && [ "$(cat kept.s19)" = keep ] ||
        fail "srec record too long: the file replaced"

    # Bad options: exit 2, nothing written, an existing image kept.
    echo keep >kept.hex
    for options in "-O elf" "--record-bytes 0" "--record-bytes 256" "--record-bytes x" \
                   "--address-length 5" "--address-length=1"; do
        # shellcheck disable=SC2086
        run two.s19 $options -o kept.hex
        check "bad [$options]" 2 "" && [ "$(cat kept.hex)" = keep ] || fail "bad [$options]: image replaced"
    done
    [ "$(leftovers .)" = 0 ] || fail "formats: temporary files left"
}

# map_picture NAME SVG FILES: the picture is valid SVG, and rendered it has in the middle of
# each range its file's colour, for FILES files.
map_picture() {
    if ! xmllint --noout "$2" 2>xmllint.txt; then
        fail "$1: not valid XML"; sed 's/^/    /' xmllint.txt; return 1
    fi
    if ! rsvg-convert "$2" -o "$2.png" 2>rsvg.txt; then
        fail "$1: rsvg-convert cannot render it"; sed 's/^/    /' rsvg.txt; return 1
    fi
    python3 "$(dirname "$script")/map_svg_check.py" "$2" "$2.png" "$3" >pixels.txt ||
        { fail "$1: the rendered picture"; sed 's/^/    /' pixels.txt; return 1; }
}

group_map_svg() {
    if ! command -v xmllint >/dev/null || ! command -v rsvg-convert >/dev/null; then
        echo "map_svg: xmllint or rsvg-convert missing (scripts/setup.sh installs them)"
        exit 77
    fi
    # A boot loader, an application with a 16-byte version block after it, and a calibration
    # block far above them.
    srec_cat -generate 0x08000000 0x08004000 -repeat-data 0x11 0x22 -o boot.srec &&
        srec_cat -generate 0x08008000 0x08020000 -repeat-data 0x33 \
            -generate 0x08020100 0x08020110 -constant 0x44 -o app.srec &&
        srec_cat -generate 0x080E0000 0x080E0100 -constant 0x55 -o calib.srec || exit 1
    run boot.srec app.srec calib.srec -o merged.bin --map-svg map.svg
    check "map [boot, app, calib]" 0 "" && map_picture "map [boot, app, calib]" map.svg 3
    local want
    for want in '3 files, 112.3 KiB written in 4 ranges, 0x08000000-0x080E00FF' \
        'boot.srec: 16 KiB in 1 range' 'app.srec: 96.0 KiB in 2 ranges' \
        '0x080E0000-0x080E00FF' '256 bytes' '767.7 KiB' 'gap 16 KiB' 'image 0x08000000-0x080E00FF'; do
        grep -qF -- "$want" map.svg || fail "map [boot, app, calib]: no '$want' in the picture"
    done
    # The 16-byte block is too thin for its label: a leader line leads to it.
    grep -q '<polyline' map.svg || fail "map [boot, app, calib]: no leader line"
    [ -z "$(find . -maxdepth 1 -name 'map.svg.*' ! -name '*.png')" ] ||
        fail "map [boot, app, calib]: a temporary file is left"

    # Two files that overlap, names that XML must escape, a window.
    printf 'S1130000000102030405060708090A0B0C0D0E0F74\nS9030000FC\n' >'a&b<1>.s19'
    srec_cat -generate 0x0008 0x0018 -constant 0x77 -o 'q"2.s19'
    run 'a&b<1>.s19' 'q"2.s19' --overlap later -o o.bin --map-svg over.svg
    check "map [overlap]" 0 "" && map_picture "map [overlap]" over.svg 2
    grep -q 'class="overlap"' over.svg || fail "map [overlap]: the overlap is not marked"
    grep -qF 'a&amp;b&lt;1&gt;.s19' over.svg || fail "map [overlap]: the name is not escaped"
    run 'a&b<1>.s19' --start 4 --length 8 -o w.bin --map-svg window.svg
    check "map [window]" 0 "" && map_picture "map [window]" window.svg 1
    grep -qF 'window 0x00000004-0x0000000B' window.svg || fail "map [window]: not marked"

    # A picture that cannot be written: the report and the image stay, the exit status 4.
    run boot.srec -o boot.bin --map-svg no/such/folder/map.svg
    check "map [no folder]" 4 "^tolvane-load: --map-svg: cannot create a file in no/such/folder" &&
        { [ -s boot.bin ] || fail "map [no folder]: the image is not written"; }
    # A folder is not replaced by the picture; an old picture is.
    mkdir -p folder.svg
    run boot.srec -o boot.bin --map-svg folder.svg
    check "map [a folder]" 4 "^tolvane-load: --map-svg: " &&
        { [ -d folder.svg ] || fail "map [a folder]: the folder is gone"; }
    echo old >old.svg
    run calib.srec -o calib.bin --map-svg old.svg
    check "map [an old picture]" 0 "" && map_picture "map [an old picture]" old.svg 1
    # A job that loads nothing draws nothing.
    run missing.srec --map-svg none.svg
    [ ! -e none.svg ] || fail "map [no input]: a picture of nothing"
}

"group_$group"
if [ "$failures" -gt 0 ]; then
    echo "$group: $failures failures"
    exit 1
fi
echo "$group: all cases passed"
