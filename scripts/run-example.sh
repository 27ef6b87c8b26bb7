#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: sets up what is missing, builds, and loads the example files with
# tolvane-load, showing the module's messages, the summary and the memory map.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
ninja -C build

show() {
    printf '\n$ %s\n' "$*"
    "$@"
}

# An S3 application at 0x08000000 (S5 count, S7 entry), imaged as objcopy -O binary would.
show build/tolvane-load examples/app_stm32.srec -o build/app_stm32.bin --map
show od -A x -t x1 -N 32 build/app_stm32.bin
# An S1 firmware as a 32 KiB flash image from 0x8000, the unused space filled with FF.
show build/tolvane-load examples/blinky.s19 -o build/blinky.bin --start 0x8000 --length 32K \
    --fill FF --map
show od -A x -t x1 -j 0x40 -N 16 build/blinky.bin
# A boot loader at 0x08000000 and an application at 0x08004000 merged into one flash image,
# the gap between them filled with FF; srec_cat makes the same image (it writes from address
# 0, hence its offset).
show build/tolvane-load examples/flash_boot.srec examples/flash_app.srec -o build/flash.bin \
    --fill FF --map
srec_cat '(' examples/flash_boot.srec examples/flash_app.srec ')' -offset -0x08000000 \
    -fill 0xFF 0 0x4300 -o build/flash_srec_cat.bin -binary
show cmp build/flash.bin build/flash_srec_cat.bin
echo "the same image as srec_cat's"
# The same merge as Intel HEX for a programmer, with the CRC-32 of the image stored right
# after it, and a picture of the memory map. objcopy reads the Intel HEX back to the image
# that srec_cat makes with its -crc32-l-e.
show build/tolvane-load examples/flash_boot.srec examples/flash_app.srec -o build/flash.hex \
    --fill FF --crc crc32 --crc-at 0x08004300 --map-svg build/flash.svg
show head -n 3 build/flash.hex
srec_cat '(' examples/flash_boot.srec examples/flash_app.srec ')' \
    -fill 0xFF 0x08000000 0x08004300 -crc32-l-e 0x08004300 -offset -0x08000000 \
    -o build/flash_crc_srec_cat.bin -binary
objcopy -I ihex -O binary build/flash.hex build/flash_hex.bin
show cmp build/flash_hex.bin build/flash_crc_srec_cat.bin
echo "the same image and CRC as srec_cat's; the picture is build/flash.svg"
# What the application file holds, as srec_info tells it, with the memory map.
show build/tolvane-load --info examples/flash_app.srec
