#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes a release of a flash image with the tolvane package: merge, checksum, verify, map.

    python3 examples/python/flash_release.py [BOOT APP ...] [-o flash.hex] [--dump DUMP]
                                             [--svg flash.svg]

Loads the files in turn into one image (by default the example pair: flash_boot.srec at
0x08000000 and flash_app.srec at 0x08004000), the gaps filled with FF; stores a CRC-32 of
the image (as zlib computes it) in the four bytes after its end, little-endian, where a boot
loader checks it; writes the image (Intel HEX for .hex, S-record for .srec or .s37, else
binary); compares it with a read-back of the device (--dump; by default the binary image
the script writes beside the output, as a stand-in for one) and lists the runs that differ;
and draws the memory map as an SVG picture. Exit status 1 when a file did not load or the
read-back differs.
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
    parser.add_argument("-o", "--output", default="flash.hex", help="the image (flash.hex)")
    parser.add_argument("--dump", help="a binary read-back of the device, from the image's start")
    parser.add_argument("--svg", default="flash.svg", help="the memory map (flash.svg)")
    args = parser.parse_args()

    image = tolvane.load(args.files, fill=b"\xff")
    for error in image.errors:
        where = f"{error.file}:{error.line}" if error.line is not None else error.file
        print(f"{where}: {error.message}", file=sys.stderr)
    if not image.ok:
        print("not loaded; no image written", file=sys.stderr)
        return 1

    # The checksum goes in the four bytes after the image, on a word boundary.
    at = (image.end + 3) & ~3
    crc = image.crc("crc32", at=at)
    print(f"CRC-32 0x{crc:08X} stored at 0x{at:08X}")
    image.save(args.output)
    print(f"{args.output}: 0x{image.start:08X}-0x{image.end - 1:08X}, {image.end - image.start} bytes")

    dump = args.dump
    if dump is None:
        dump = os.path.splitext(args.output)[0] + ".bin"
        image.save(dump, "binary")
    differences = image.verify(dump)
    if differences:
        print(f"{dump}: {differences.bytes} bytes differ in {differences.ranges} runs "
              f"of {differences.compared} compared:", file=sys.stderr)
        for run in differences:
            if run.missing:
                print(f"  0x{run.start:08X}-0x{run.end - 1:08X}  not in the read-back",
                      file=sys.stderr)
            else:
                print(f"  0x{run.start:08X}-0x{run.end - 1:08X}  first byte {run.file:02X}, "
                      f"read back {run.device:02X}", file=sys.stderr)
    else:
        print(f"{dump}: the same {differences.compared} bytes")

    with open(args.svg, "w", encoding="utf-8") as picture:
        picture.write(image._repr_svg_())
    print(f"{args.svg}: the memory map")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
