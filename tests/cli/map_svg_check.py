#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""map_svg_check.py SVG PNG FILES: checks that the picture rendered from SVG (at its own size)
has, in the middle of each range it draws, the colour of the range's file, and that it draws
exactly FILES files' ranges. Prints each failure; exits 1 on any."""
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

SVG = "{http://www.w3.org/2000/svg}"


def read_png(path):
    """(width, height, rows of RGBA bytes) of an 8-bit RGBA or RGB PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width, height, channels = 8, b"", 0, 0, 4
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), "only 8-bit RGB(A) PNGs"
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(line)
        previous = line
    return width, height, channels, rows


def main():
    svg_path, png_path, files = sys.argv[1], sys.argv[2], int(sys.argv[3])
    root = ET.parse(svg_path).getroot()
    width, height, channels, rows = read_png(png_path)
    failures = 0
    seen = set()
    for rect in root.iter(SVG + "rect"):
        if rect.get("class") != "range":
            continue
        seen.add(rect.get("data-file"))
        x = float(rect.get("x")) + float(rect.get("width")) / 2
        # Above the labels drawn inside it, which start halfway down.
        y = float(rect.get("y")) + float(rect.get("height")) * 0.15
        px, py = int(x), int(y)
        want = tuple(int(rect.get("fill")[i:i + 2], 16) for i in (1, 3, 5))
        got = tuple(rows[py][px * channels:px * channels + 3])
        if max(abs(g - w) for g, w in zip(got, want)) > 8:
            print(f"range {rect.get('data-start')} of file {rect.get('data-file')}: "
                  f"pixel ({px},{py}) is {got}, expected {want}")
            failures += 1
    if len(seen) != files:
        print(f"ranges of {len(seen)} files drawn, expected {files}")
        failures += 1
    sys.exit(1 if failures else 0)


main()
