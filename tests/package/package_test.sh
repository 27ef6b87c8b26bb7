#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The SDK as a host project meets it. Each mode builds the example hosts against one form of
# the package: the raw-interface host (examples/host) loads the example files, with data
# sums that are objcopy's image summed byte by byte plus the bytes of each file's S0 header
# text, which the module sums too and objcopy leaves out; the host library's host
# (examples/merge_host) merges the boot loader and the application into objcopy's image of
# both, and shows the line of a bad record.
#   package_test.sh MODE SOURCE_DIR BUILD_DIR WORK_DIR VERSION
# MODE: install (cmake --install into WORK_DIR/prefix), find-package, pkg-config, deb,
# subdirectory, warnings.
set -euo pipefail
mode=$1 source=$2 build=$3 work=$4 version=$5
# The install mode installs into install/prefix beside WORK_DIR, for the two modes after it.
prefix=$(dirname "$work")/install/prefix
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
export LC_ALL=C

fail() { echo "FAIL: $*" >&2; exit 1; }

# Example file, the record address of the host buffer's first byte, the S0 header text.
examples=(
  "app_stm32.srec        0x08000000 app.srec"
  "blinky.s19            0x8000     blinky.s19"
  "calibration_lower.mot 0x1F000    calib"
)

# expected_sum FILE HEADER: the data sum worked out without the module.
expected_sum() {
    local image=$work/objcopy.bin upper=$work/upper.srec
    # objcopy reads uppercase records only: the lowercase file is uppercased first.
    tr 'sa-f' 'SA-F' <"$1" >"$upper"
    objcopy -I srec -O binary "$upper" "$image"
    { od -An -v -tu1 "$image"; printf '%s' "$2" | od -An -v -tu1; } |
        awk '{ for (i = 1; i <= NF; i++) s += $i } END { print s + 0 }'
}

# run_examples HOST: every example loads, with the English texts beside the module, and
# gives the expected data sum.
run_examples() {
    local row file base header out expected
    for row in "${examples[@]}"; do
        read -r file base header <<<"$row"
        expected=$(expected_sum "$source/examples/$file" "$header")
        out=$("$1" "$source/examples/$file" "$base" 2>"$work/messages") ||
            fail "$file did not load: $(cat "$work/messages")"
        [ "$out" = "$source/examples/$file: loaded, data sum $expected" ] ||
            fail "$file: '$out', expected the data sum $expected"
        grep -q '^File parsed successfully$' "$work/messages" ||
            fail "$file: no English message from Language/: $(cat "$work/messages")"
    done
    echo "ok: ${#examples[@]} example files loaded by $1"
}

# run_merge HOST: the two flash files merge into objcopy's image of their data records; a
# checksum broken in line 3 of the second is shown with its line, and no image is made.
run_merge() {
    local boot=$source/examples/flash_boot.srec app=$source/examples/flash_app.srec out
    grep -h '^S[123]' "$boot" "$app" | tr -d '\r' >"$work/both.srec"
    objcopy -I srec -O binary "$work/both.srec" "$work/both.bin"
    rm -f "$work/merged.bin"
    "$1" "$work/merged.bin" "$boot" "$app" >"$work/merge.log" 2>&1 ||
        fail "merge host: $(cat "$work/merge.log")"
    cmp -s "$work/both.bin" "$work/merged.bin" || fail "merge host: not objcopy's image"
    sed -E '3s/60(\r?)$/61\1/' "$app" >"$work/bad_app.srec"
    rm -f "$work/bad.bin"
    if "$1" "$work/bad.bin" "$boot" "$work/bad_app.srec" >"$work/merge.log" 2>&1; then
        fail "merge host: a bad checksum loaded: $(cat "$work/merge.log")"
    fi
    out=$(cat "$work/merge.log")
    [[ $out == *"$work/bad_app.srec:3: Invalid S-record: checksum 61, should be 60"* ]] ||
        fail "merge host: no error line for line 3: $out"
    [ ! -e "$work/bad.bin" ] || fail "merge host: an image of a failed merge"
    echo "ok: two files merged by $1, and a bad record's line shown"
}

# build_host SOURCE BUILD_DIR PREFIX_PATH: an example host, built as its CMakeLists.txt says.
build_host() {
    cmake -S "$source/examples/$1" -B "$2" "${generator[@]}" -DCMAKE_PREFIX_PATH="$3" \
        -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wnon-virtual-dtor -Werror" >"$work/configure.log" ||
        fail "example $1 configure: $(cat "$work/configure.log")"
    cmake --build "$2" -j 2 >"$work/build.log" ||
        fail "example $1 build: $(cat "$work/build.log")"
}

rm -rf "$work" && mkdir -p "$work"
case $mode in
install)
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
        fail "install: $(cat "$work/install.log")"
    ;;

find-package)
    build_host host "$work/host" "$prefix"
    run_examples "$work/host/tolvane-example-host"
    build_host merge_host "$work/merge_host" "$prefix"
    run_merge "$work/merge_host/tolvane-merge-host"
    # The version rule: any 1.x from 1.0 on, nothing of another major version.
    mkdir -p "$work/probe"
    cat >"$work/probe/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.18)
project(probe NONE)
find_package(Tolvane ${WANT} CONFIG QUIET)
if(Tolvane_FOUND)
  file(WRITE ${CMAKE_BINARY_DIR}/found "yes\n${Tolvane_PLUGIN_DIR}\n${Tolvane_LANGUAGE_DIR}\n")
else()
  file(WRITE ${CMAKE_BINARY_DIR}/found "no\n")
endif()
EOF
    for row in "1.0 yes" "1 yes" "1.0.0 yes" "0.9 no" "1.1 no" "2.0 no"; do
        read -r want expected <<<"$row"
        rm -rf "$work/probe/build"
        cmake -S "$work/probe" -B "$work/probe/build" -DCMAKE_PREFIX_PATH="$prefix" \
            -DWANT="$want" >"$work/probe.log" || fail "probe for $want: $(cat "$work/probe.log")"
        { read -r found; read -r plugins; read -r languages; } <"$work/probe/build/found" || true
        [ "$found" = "$expected" ] || fail "find_package(Tolvane $want) found: $found"
        if [ "$found" = yes ]; then
            [ -f "$plugins/Tolvane.so" ] || fail "Tolvane_PLUGIN_DIR $plugins holds no Tolvane.so"
            [ -f "$languages/English/TolvaneEnglish.xml" ] ||
                fail "Tolvane_LANGUAGE_DIR $languages holds no English translation"
        fi
    done
    echo "ok: find_package version rule and folders"
    ;;

pkg-config)
    pc=$(find "$prefix" -name tolvane.pc)
    [ -n "$pc" ] || fail "no tolvane.pc installed"
    export PKG_CONFIG_PATH=${pc%/*}
    [ "$(pkg-config --modversion tolvane)" = "$version" ] || fail "pkg-config version"
    plugins=$(pkg-config --variable=plugindir tolvane)
    # pkg-config's flags and the module path only: no CMake.
    # shellcheck disable=SC2046
    c++ -std=c++17 -Wall -Wextra -Wnon-virtual-dtor -Werror $(pkg-config --cflags tolvane) \
        -DTOLVANE_MODULE="\"$plugins/Tolvane.so\"" "$source/examples/host/host.cpp" \
        -o "$work/host" $(pkg-config --libs tolvane) || fail "compile with pkg-config flags"
    run_examples "$work/host"
    # The host library: its flags and libraries (the SDK's through Requires), and the module
    # path from the SDK's .pc file.
    # shellcheck disable=SC2046
    c++ -std=c++17 -Wall -Wextra -Werror $(pkg-config --cflags tolvane-host) \
        -DTOLVANE_MODULE_FILE="\"$plugins/Tolvane.so\"" "$source/examples/merge_host/merge_host.cpp" \
        -o "$work/merge_host" $(pkg-config --libs tolvane-host) ||
        fail "compile with tolvane-host's pkg-config flags"
    run_merge "$work/merge_host"
    ;;

deb)
    # The package is unpacked into a temporary root, never installed on the machine.
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack") \
        >"$work/cpack.log" || fail "cpack: $(cat "$work/cpack.log")"
    deb=$work/cpack/tolvane_${version}_$(dpkg --print-architecture).deb
    [ -f "$deb" ] || fail "no $deb: $(ls "$work/cpack")"
    [ "$(dpkg-deb -f "$deb" Package)" = tolvane ] || fail "package name"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libc6 libstdc++6; do
        [[ $depends == *"$library "* ]] || fail "Depends lacks $library: $depends"
    done
    root=$work/root
    dpkg-deb -x "$deb" "$root"
    for file in usr/lib/tolvane/Plugins/Tolvane.so \
                usr/lib/tolvane/Language/English/TolvaneEnglish.xml usr/bin/tolvane-load \
                usr/include/tolvane/tolvane.h usr/include/tolvane/host.h \
                usr/include/tolvane/file_parser.h usr/include/tolvane/host_library.h \
                usr/include/tolvane/host/job.h usr/include/tolvane/host/results.h \
                usr/lib/libtolvane-host.a usr/lib/pkgconfig/tolvane-host.pc \
                usr/lib/cmake/Tolvane/TolvaneConfig.cmake \
                usr/lib/cmake/Tolvane/TolvaneConfigVersion.cmake usr/lib/pkgconfig/tolvane.pc \
                usr/share/doc/tolvane/README.md usr/share/doc/tolvane/copyright \
                usr/share/doc/tolvane/changelog.gz usr/share/man/man1/tolvane-load.1.gz \
                usr/share/bash-completion/completions/tolvane-load; do
        [ -f "$root/$file" ] || fail "the package lacks /$file"
    done
    build_host host "$work/host" "$root/usr"
    run_examples "$work/host/tolvane-example-host"
    build_host merge_host "$work/merge_host" "$root/usr"
    run_merge "$work/merge_host/tolvane-merge-host"
    # tolvane-load finds the module from its own place in the unpacked tree.
    "$root/usr/bin/tolvane-load" -n "$source/examples/blinky.s19" >"$work/tool.log" 2>&1 ||
        fail "unpacked tolvane-load: $(cat "$work/tool.log")"
    echo "ok: $(basename "$deb"), Depends: $depends"
    ;;

subdirectory)
    # A host project that adds Tolvane's source tree and hides the packages that only the
    # tools need (CLI11, pybind11) and the JSON library, giving its own target for that: the
    # targets are there, tests, tools and install rules are not; the example hosts are built
    # alone, and the module with them through Tolvane::module and Tolvane_PLUGIN_DIR.
    hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON -DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON
            -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON)
    cmake -S "$source/tests/package/subdirectory" -B "$work/build" "${generator[@]}" \
        -DTOLVANE_SOURCE_DIR="$source" "${hidden[@]}" -DPARENT_JSON=ON >"$work/configure.log" ||
        fail "configure: $(cat "$work/configure.log")"
    cmake --build "$work/build" -j 2 --target tolvane-merge-host >"$work/build.log" ||
        fail "build: $(cat "$work/build.log")"
    [ -f "$work/build/tolvane/Plugins/Tolvane.so" ] ||
        fail "Tolvane::module did not build the module before its host"
    run_merge "$work/build/merge_host/tolvane-merge-host"
    cmake --build "$work/build" -j 2 --target tolvane-example-host >"$work/build.log" ||
        fail "build: $(cat "$work/build.log")"
    run_examples "$work/build/host/tolvane-example-host"
    cmake --install "$work/build" --prefix "$work/prefix" >"$work/install.log" ||
        fail "install: $(cat "$work/install.log")"
    [ -z "$(find "$work/prefix" -type f 2>/dev/null)" ] ||
        fail "a subproject installed files: $(find "$work/prefix" -type f)"
    # No JSON library at all: the module and the SDK without the host library, said so.
    cmake -S "$source/tests/package/subdirectory" -B "$work/no-json" "${generator[@]}" \
        -DTOLVANE_SOURCE_DIR="$source" "${hidden[@]}" -DWITHOUT_HOST=ON >"$work/configure.log" ||
        fail "configure without JSON: $(cat "$work/configure.log")"
    grep -q "Tolvane: nlohmann_json 3 not found: the host library Tolvane::host is not" \
        "$work/configure.log" || fail "no word of the host library left out: $(cat "$work/configure.log")"
    echo "ok: add_subdirectory"
    ;;

warnings)
    # The example host's classes are final: no warning at all. Without final, the only
    # warnings are about the host's own classes, never from the SDK's headers.
    flags=(-std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wshadow
           -Wconversion -Wsign-conversion -Wold-style-cast -Wzero-as-null-pointer-constant
           -Wsuggest-override -I"$source/include" -DTOLVANE_MODULE='"Tolvane.so"')
    sed 's/ final / /' "$source/examples/host/host.cpp" >"$work/not_final.cpp"
    grep -q ' final ' "$work/not_final.cpp" && fail "final left in the copy"
    for compiler in g++ clang++; do
        "$compiler" "${flags[@]}" -Werror "$source/examples/host/host.cpp" ||
            fail "$compiler warns about the example host"
        "$compiler" "${flags[@]}" "$work/not_final.cpp" 2>"$work/warnings.txt" ||
            fail "$compiler: $(cat "$work/warnings.txt")"
        ! grep -q 'include/tolvane.*warning' "$work/warnings.txt" ||
            fail "$compiler warns in the SDK: $(cat "$work/warnings.txt")"
        [ "$(grep -c 'not_final.cpp:.*warning:.*-Wnon-virtual-dtor' "$work/warnings.txt")" = 2 ] ||
            fail "$compiler: not one -Wnon-virtual-dtor per host class: $(cat "$work/warnings.txt")"
    done
    echo "ok: no warning from the SDK under g++ and clang++"
    ;;

*) fail "unknown mode $mode" ;;
esac
