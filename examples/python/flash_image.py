#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Merges a boot loader and an application into one flash image with the tolvane package.

    python3 examples/python/flash_image.py [BOOT APP ...] [-o flash.bin]

Loads the files in turn into one image (by default the example pair: flash_boot.srec at
0x08000000 and flash_app.srec at 0x08004000), the gaps between them filled with FF, prints
what each file is and the memory map, and writes the image. Exit status 1 when a file did
not load (its errors are printed) or two files write the same address.
"""

import argparse
import os
import sys

import tolvane

EXAMPLES = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAIR = [os.path.join(EXAMPLES, "flash_boot.srec"), os.path.join(EXAMPLES, "flash_app.srec")]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="*", default=PAIR, help="S-record files, in load order")
    parser.add_argument("-o", "--output", default="flash.bin", help="the image (flash.bin)")
    args = parser.parse_args()

    image = tolvane.load(args.files, fill=b"\xff")
    for error in image.errors:
        where = f"{error.file}:{error.line}" if error.line is not None else error.file
        print(f"{where}: {error.message}", file=sys.stderr)
    if not image.ok:
        print("not loaded; no image written", file=sys.stderr)
        return 1

    for facts in image.info:
        entry = "none" if facts.entry is None else f"0x{facts.entry:08X}"
        print(f"{os.path.basename(facts.path)}: header {facts.header!r}, entry {entry}")
    print("Memory map:")
    for start, end in image.ranges:
        print(f"  0x{start:08X}-0x{end - 1:08X}  {end - start:8d} bytes")
    image.save(args.output)
    print(f"{args.output}: {image.end - image.start} bytes from 0x{image.start:08X}, "
          f"data sum 0x{image.data_sum:016X}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
