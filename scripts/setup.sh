#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and testing Tolvane needs and is not yet on this Debian 12 machine
# (run as root), the zh_CN.GBK and zh_CN.GB18030 locales that the codeset tests load, and
# de_DE.UTF-8, whose decimal comma the memory-map picture must not take.
# pkgconf, dpkg-dev (dpkg-shlibdeps) and file serve the package tests and cpack's Debian
# package; man-db (with groff) the check that tolvane-load's manual page renders without a
# warning; libxml2-dev only the translation reader's differential test; libxml2-utils
# (xmllint) and librsvg2-bin (rsvg-convert) check and render the memory-map picture.
# zlib1g-dev gives the host library CRC-32.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev binutils
  libboost-dev libexpat1-dev libxml2-dev zlib1g-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  locales valgrind srecord nlohmann-json3-dev
  pkgconf dpkg-dev file man-db libxml2-utils librsvg2-bin
  python3-dev python3-pybind11 pybind11-dev python3-pytest python3-venv python3-setuptools
  python3-wheel python3-mypy python3-numpy
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Chinese locales whose codesets have two-byte (GBK) and four-byte (GB18030) characters.
for codeset in GBK GB18030; do
  if ! locale -a 2>/dev/null | grep -qi "^zh_CN\.$codeset\$"; then
    echo "setup: making the zh_CN.$codeset locale"
    localedef -i zh_CN -f "$codeset" "zh_CN.$codeset" 2>/dev/null ||
      localedef -i zh_CN -f "$codeset" "zh_CN.$codeset" || true
  fi
done
# A locale that writes a decimal comma, which the tool's numbers must not take.
if ! locale -a 2>/dev/null | grep -qiE '^de_DE\.utf-?8$'; then
  echo "setup: making the de_DE.UTF-8 locale"
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true
fi
