# SPDX-License-Identifier: MIT
"""Images in memory: the same bytes as objcopy's and tolvane-load's images of the same job,
and the buffer read by address."""

import os
import re
import signal
import subprocess
import sys

import pytest

import tolvane

# Files of the project's generator: (name, generator options). objcopy makes the expected
# image of each; objcopy reads no lowercase file, so of a lowercase one it reads the same
# file in uppercase.
GENERATED = [
    ("S1 records", dict(type=1, records=50)),
    ("S2 records with gaps", dict(type=2, records=80, gap=30, maxgap=300, base=0x10000)),
    ("S3 records out of order", dict(type=3, records=120, shuffle=1, gap=20, base=0x08000000)),
    ("lowercase, CR LF", dict(type=1, records=40, lower=1, eol="crlf")),
    ("records of 1 to 64 bytes", dict(type=3, records=60, min=1, max=64, base=0x2000)),
    ("no count record", dict(type=2, records=30, count=0)),
]


@pytest.mark.parametrize("name,options", GENERATED, ids=[case[0] for case in GENERATED])
def test_image_is_objcopys(tmp_path, generate, objcopy_image, name, options):
    seed = len(name)
    path = generate(tmp_path / "in.srec", seed=seed, **options)
    image = tolvane.load(path)
    assert image.ok, image.errors
    uppercase = dict(options, lower=0)
    expected = objcopy_image(generate(tmp_path / "upper.srec", seed=seed, **uppercase))
    assert image.tobytes() == expected
    # The module sums the data of every record, the S0 header's too (the generator writes
    # "gen_srec seed N" there); the gaps of objcopy's image add nothing.
    assert image.data_sum == sum(expected) + sum(b"gen_srec seed %d" % seed)
    saved = tmp_path / "saved.bin"
    image.save(saved)
    assert saved.read_bytes() == expected


def _record(type_, address, data=b""):
    body = address + data
    count = len(body) + 1
    return "S%s%02X%s%02X\n" % (type_, count, body.hex().upper(), ~(count + sum(body)) & 0xFF)


# Data records without a data byte, at the end, before the first data and alone.
EMPTY_RECORDS = [
    ("after the data", [("1", b"\x00\x00", bytes(range(16))), ("1", b"\x00\x20")]),
    ("before the data", [("1", b"\x00\x00"), ("1", b"\x00\x10", b"\xaa\xbb")]),
    ("S3, first in the file", [("3", b"\x08\x00\x01\x00"), ("3", b"\x08\x00\x00\x00", b"\x01")]),
    ("two, no data", [("1", b"\x00\x04"), ("1", b"\x00\x20")]),
]


@pytest.mark.parametrize("name,records", EMPTY_RECORDS, ids=[case[0] for case in EMPTY_RECORDS])
def test_fill_is_objcopys_gap_fill_with_empty_records(tmp_path, objcopy_image, name, records):
    path = tmp_path / "empty.srec"
    path.write_text("".join(_record(*record) for record in records) + "S9030000FC\n")
    image = tolvane.load(str(path), fill=b"\xa5")
    assert image.ok, image.errors
    expected = objcopy_image(path, "--gap-fill", "0xA5")
    assert image.tobytes() == expected
    saved = tmp_path / "saved.bin"
    image.save(saved)
    assert saved.read_bytes() == expected


def test_hand_written_file(two_records):
    image = tolvane.load(two_records)
    assert image.ok
    assert image.ranges == [(0x10, 0x14), (0x20, 0x22)]
    assert (image.start, image.end) == (0x10, 0x22)
    # The data of every record, the header's "HDR" too: 48+44+52 + 11+22+33+44+55+66
    # = DE + 165 = 0x243, by hand.
    assert image.data_sum == 0x243
    assert image.tobytes() == bytes.fromhex("11223344" + "00" * 12 + "5566")
    assert image[0x10] == 0x11
    assert image[0x13] == 0x44
    assert image[0x14] == 0x00
    assert image[0x10:0x14] == bytes.fromhex("11223344")
    assert image[0x20:] == bytes.fromhex("5566")
    assert image[:0x12] == bytes.fromhex("1122")
    assert image[0x21:0x20] == b""
    assert image.read(0x1E, 4) == bytes.fromhex("00005566")
    assert image.tobytes(0x12, 0x22) == bytes.fromhex("3344" + "00" * 12 + "5566")
    assert [message.text for message in image.messages if message.error] == []


@pytest.mark.parametrize("options,image_bytes", [
    # The window keeps addresses as the records give them; the buffer offsets move.
    (dict(start=0x10, offset=0x1000), "11223344" + "00" * 12 + "5566"),
    (dict(start=0x12), "3344" + "00" * 12 + "5566"),
    (dict(start=0x10, length=0x20, fill=b"\xff"), "11223344" + "ff" * 12 + "5566" + "ff" * 14),
    # A pattern of 3 bytes keeps its phase from the start of the fill, over the data.
    (dict(length=0x24, fill=b"\xa1\xb2\xc3"),
     "a1b2c3" * 5 + "a1" + "11223344" + "c3a1b2c3a1b2c3a1b2c3a1b2" + "5566" + "b2c3"),
], ids=["moved to 0x1000", "from 0x12", "filled window", "three-byte pattern"])
def test_window_by_hand(two_records, options, image_bytes):
    image = tolvane.load(two_records, **options)
    assert image.ok
    assert image.tobytes() == bytes.fromhex(image_bytes)
    assert image.ranges == [(max(0x10, options.get("start", 0)), 0x14), (0x20, 0x22)]


# The same jobs through tolvane-load: (keyword arguments, tolvane-load options).
WINDOWS = [
    (dict(start=0x20), ["--start", "0x20"]),
    (dict(start=0x11, length=0x12), ["--start", "0x11", "--length", "0x12"]),
    (dict(offset=0x100), ["--offset", "0x100"]),
    (dict(fill=b"\xff", length=64), ["--fill", "FF", "--length", "64"]),
    (dict(fill=b"\xde\xad\xbe", start=0x12, offset=5, length=40),
     ["--fill", "DEADBE", "--start", "0x12", "--offset", "5", "--length", "40"]),
    (dict(fill="DEADBEEF", length=0x30), ["--fill", "DEADBEEF", "--length", "0x30"]),
    (dict(fill=0xA5, size=1 << 20), ["--fill", "A5", "--size", "1M"]),
    (dict(buffer=3), ["--buffer", "3"]),
    (dict(start=0x100000), ["--start", "0x100000"]),
]


@pytest.mark.parametrize("source", ["hand", "generated"])
@pytest.mark.parametrize("options,arguments", WINDOWS, ids=[" ".join(w[1]) for w in WINDOWS])
def test_window_is_tolvane_loads(tmp_path, two_records, generate, tolvane_load, source,
                                 options, arguments):
    path = two_records if source == "hand" else generate(
        tmp_path / "gaps.s2", type=2, records=60, gap=40, maxgap=100, base=0x10)
    out = tmp_path / "cli.bin"
    status = subprocess.run([tolvane_load, path, "-o", str(out), "-q", *arguments],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    image = tolvane.load(path, **options)
    # A window that takes no data byte loads, but tolvane-load writes no image of it (exit 1).
    empty_window = image.ok and not image.ranges and ("start" in options or "length" in options)
    assert image.ok == (status == 0 or (empty_window and status == 1))
    if status == 0:
        assert image.tobytes() == out.read_bytes()


def test_addresses_outside_the_buffer(two_records):
    image = tolvane.load(two_records, size=0x30)
    assert image[0x2F] == 0
    assert image.tobytes(0x20, 0x30) == bytes.fromhex("5566") + bytes(14)
    for address in (0x30, -1, 1 << 70):
        with pytest.raises(IndexError):
            image[address]
    with pytest.raises(IndexError):
        image.tobytes(0x20, 0x31)
    with pytest.raises(ValueError):
        image[0x10:0x20:2]
    with pytest.raises(ValueError):
        image.read(0x10, -1)
    # With a window the buffer starts at address start - offset.
    moved = tolvane.load(two_records, start=0x10, offset=4, size=0x30)
    assert moved[0x0C] == 0
    with pytest.raises(IndexError):
        moved[0x0B]


def test_save_replaces_atomically(tmp_path, two_records):
    image = tolvane.load(two_records)
    target = tmp_path / "out" / "image.bin"
    with pytest.raises(OSError):
        image.save(target)  # no such folder
    target.parent.mkdir()
    target.write_bytes(b"old image")
    image.save(target)
    assert target.read_bytes() == bytes.fromhex("11223344" + "00" * 12 + "5566")
    assert sorted(os.listdir(target.parent)) == ["image.bin"]
    with pytest.raises(OSError):
        image.save(tmp_path)  # a folder is never replaced
    assert sorted(os.listdir(target.parent)) == ["image.bin"]


def test_save_leaves_the_interpreters_signals(tmp_path, two_records):
    # The image's cleanup on signals takes only signals that nobody handles or ignores.
    tolvane.load(two_records).save(tmp_path / "image.bin")
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert signal.getsignal(signal.SIGPIPE) == signal.SIG_IGN


# Eight threads save a 16 MiB image over and over until SIGTERM comes; the first one's
# image is called slow.bin.
SAVERS = r"""
import os, sys, threading, tolvane
folder, source = sys.argv[1], sys.argv[2]
image = tolvane.load(source, fill=b"\x5a", start=0, length=16 << 20)
first_saved = threading.Barrier(9)

def save(n):
    path = os.path.join(folder, f"image{n}.bin" if n else "slow.bin")
    image.save(path)
    first_saved.wait()
    while True:
        image.save(path)

for n in range(8):
    threading.Thread(target=save, args=(n,)).start()
first_saved.wait()
print("saving", flush=True)
"""


@pytest.mark.parametrize("named", [False, True], ids=["unnamed files", "named files"])
def test_sigterm_while_threads_save(tmp_path, two_records, python_environment, named):
    # The process dies by the signal (143 to a shell), no thread adds a traceback for the save
    # it could not finish, at most one line says what happened, no temporary file is left,
    # and every image there is whole. Both ways of making an image: unnamed files, and named
    # temporary files where the file system refuses unnamed ones (stood in for by a preloaded
    # library); there, with the slow stand-in preloaded too, slow.bin's temporary file takes
    # a second to create: the cleanup waits for it, and the other savers go on meanwhile,
    # into saves that the signal ends.
    environment = dict(python_environment)
    preload = [environment.get("LD_PRELOAD")]
    if named:
        refuse = os.environ.get("TOLVANE_NO_UNNAMED_FILES")
        slow = os.environ.get("TOLVANE_SLOW_MKOSTEMP")
        if not refuse or not slow:
            pytest.skip("TOLVANE_NO_UNNAMED_FILES and TOLVANE_SLOW_MKOSTEMP name no library")
        preload += [refuse, slow]
    environment["LD_PRELOAD"] = " ".join(filter(None, preload))
    child = subprocess.Popen([sys.executable, "-c", SAVERS, str(tmp_path), two_records],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=environment)
    try:
        assert child.stdout.readline() == "saving\n"
        child.send_signal(signal.SIGTERM)
        _, errors = child.communicate(timeout=120)
    finally:
        child.kill()
        child.wait()
    assert child.returncode == -signal.SIGTERM
    line = (r"tolvane: Terminated \(signal 15\) while saving (1 image; its temporary file "
            r"is|[2-8] images; their temporary files are) removed\n")
    # The line comes when saves were under way as the signal came: on a busy machine every
    # saver may be between two saves then, waiting for the interpreter lock. With unnamed
    # files only a replacing image's temporary name, between its link and its rename, is
    # the cleanup's (in a process of several threads).
    assert errors == "" or re.fullmatch(line, errors), errors
    images = ["slow.bin"] + [f"image{n}.bin" for n in range(1, 8)]
    assert sorted(os.listdir(tmp_path)) == sorted(images + ["two.s19"])
    assert all(os.path.getsize(tmp_path / name) == 16 << 20 for name in images)
