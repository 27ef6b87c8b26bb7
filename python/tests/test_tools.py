# SPDX-License-Identifier: MIT
"""What tolvane-load does with an image, done by a host after the load: the image as Intel
HEX and S-record text, saved in a format, its checksum (stored or not), its comparison with
a read-back, and its memory-map picture; each against the tool's own output for the same
job, and against objcopy and zlib."""

import io
import json
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zlib

import pytest

import tolvane

# Generated files: (name, generator options); the same as the tool's own tests of its text.
GENERATED = [
    ("S1 records with gaps", dict(type=1, records=200, min=1, max=32, gap=20)),
    ("S2 above 64 KiB, CR LF", dict(type=2, base=0x10000, records=500, min=16, max=16, gap=5,
                                    eol="crlf")),
    ("S2 across 1 MiB", dict(type=2, base=0xF8000, records=400, min=1, max=64, gap=50)),
    ("S3 long records", dict(type=3, base=0x08000000, records=300, min=1, max=250, gap=10)),
    ("S3 at the top", dict(type=3, base=0xFFFF0000, records=200, min=32, max=32, count=0)),
]
IDS = [case[0] for case in GENERATED]


def run_tool(tolvane_load, *arguments, status=0):
    """tolvane-load with `arguments`, in English; its stdout (the report)."""
    done = subprocess.run([tolvane_load, "--language", "English", *map(str, arguments)],
                          capture_output=True, text=True)
    assert done.returncode == status, done.stderr
    return done.stdout


def tool_json(tolvane_load, *arguments, status=0):
    return json.loads(run_tool(tolvane_load, "--json", *arguments, status=status))


@pytest.fixture(scope="session")
def objcopy():
    if shutil.which("objcopy") is None:
        pytest.skip("objcopy is not installed")
    return "objcopy"


# (what, load options, to_... keyword arguments, the tool's options): each format's text
# against tolvane-load -O for the same job.
TEXT_CASES = [
    ("ihex", {}, {}, []),
    ("ihex", dict(fill=b"\xff"), dict(record_bytes=7), ["--fill", "FF", "--record-bytes", 7]),
    ("srec", {}, {}, []),
    ("srec", {}, dict(record_bytes=250, address_length=4), ["--record-bytes", 250,
                                                           "--address-length", 4]),
    ("srec", dict(fill=b"\xde\xad"), dict(header="v1.2 \u00e9"),
     ["--fill", "DEAD", "--header", "v1.2 \u00e9"]),
    ("srec", {}, dict(record_bytes=1), ["--record-bytes", 1]),
]


@pytest.mark.parametrize("name,options", GENERATED, ids=IDS)
@pytest.mark.parametrize("case", range(len(TEXT_CASES)))
def test_text_is_the_tools(tmp_path, generate, tolvane_load, name, options, case):
    form, load_options, text_options, tool_options = TEXT_CASES[case]
    source = generate(tmp_path / "in.srec", seed=len(name) + case, **options)
    expected = tmp_path / f"tool.{form}.out"
    run_tool(tolvane_load, source, "-O", form, "-o", expected, *tool_options)
    image = tolvane.load(source, **load_options)
    assert image.ok, image.errors
    text = image.to_ihex(**text_options) if form == "ihex" else image.to_srec(**text_options)
    assert text.encode("ascii") == expected.read_bytes()
    saved = tmp_path / "saved.out"
    image.save(saved, form, **text_options)
    assert saved.read_bytes() == expected.read_bytes()


@pytest.mark.parametrize("name,options", GENERATED, ids=IDS)
def test_ihex_is_objcopys(tmp_path, generate, objcopy, name, options):
    source = generate(tmp_path / "in.srec", seed=len(name), **options)
    expected = tmp_path / "objcopy.hex"
    subprocess.run([objcopy, "-I", "srec", "-O", "ihex", source, str(expected)], check=True)
    assert tolvane.load(source).to_ihex().encode("ascii") == expected.read_bytes()


@pytest.mark.parametrize("header", [None, "boot", b"\x00\xffbytes", "x" * 252])
@pytest.mark.parametrize("address_length", [None, 4])
def test_srec_reads_back(tmp_path, generate, objcopy, header, address_length):
    """The text objcopy reads back as the same bytes, and the module as the same image with
    the header asked for."""
    source = generate(tmp_path / "in.srec", seed=7, type=2, base=0x30000, records=100, gap=9)
    image = tolvane.load(source)
    text = tmp_path / "out.srec"
    text.write_text(image.to_srec(header=header, address_length=address_length))
    back = tmp_path / "back.bin"
    subprocess.run([objcopy, "-I", "srec", "-O", "binary", str(text), str(back)], check=True)
    assert back.read_bytes() == image.tobytes()
    again = tolvane.load(text)
    assert again.ok and again.tobytes() == image.tobytes() and again.start == image.start
    wanted = "gen_srec seed 7" if header is None else header
    if isinstance(wanted, bytes):
        wanted = wanted.decode("utf-8", "surrogateescape")
    assert again.info[0].header == wanted
    if address_length == 4:
        assert {"S3", "S7"} <= set(again.info[0].records)


def test_save_by_extension_is_the_tools(tmp_path, generate, tolvane_load):
    """Without a format, the name's extension picks it as the tool's -o does (.s19 also its
    address length); a name the tool takes as binary stays binary."""
    source = generate(tmp_path / "in.srec", seed=3, type=1, records=50, gap=4)
    image = tolvane.load(source)
    for name in ["a.hex", "a.IHX", "a.srec", "a.s19", "a.s28", "a.s37", "a.mot", "a.bin",
                 "a.img", "noextension", "dir.hex/inner"]:
        path = tmp_path / "tool" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        run_tool(tolvane_load, source, "-o", path)
        saved = tmp_path / "host" / name
        saved.parent.mkdir(parents=True, exist_ok=True)
        image.save(saved)
        assert saved.read_bytes() == path.read_bytes(), name
    # The format given wins over the name.
    image.save(tmp_path / "text.bin", "ihex")
    assert (tmp_path / "text.bin").read_bytes().decode("ascii") == image.to_ihex()
    image.save(tmp_path / "binary.hex", "binary")
    assert (tmp_path / "binary.hex").read_bytes() == image.tobytes()


def test_refusals(tmp_path, two_records):
    image = tolvane.load(two_records)
    high_file = tmp_path / "high.s28"
    high_file.write_text("S208010000112233444C\nS804000000FB\n")
    high = tolvane.load(high_file)
    assert high.ok, high.errors
    cases = [
        (lambda: image.save(tmp_path / "x", "elf"), ValueError, "format must be"),
        (lambda: image.save(tmp_path / "x", "IHEX"), ValueError, "format must be"),
        (lambda: image.to_ihex(record_bytes=0), ValueError, "record_bytes"),
        (lambda: image.to_srec(record_bytes=256), ValueError, "record_bytes"),
        (lambda: image.to_srec(record_bytes=253), ValueError, "S1 record holds 1 to 252"),
        (lambda: image.to_srec(address_length=5), ValueError, "address_length"),
        (lambda: image.to_srec(header="h" * 253), ValueError, "header is longer"),
        (lambda: image.to_srec(record_bytes=True), TypeError, "record_bytes"),
        (lambda: image.crc("crc64"), ValueError, "algo must be"),
        (lambda: image.crc("CRC32"), ValueError, "algo must be"),
        (lambda: image.crc(endian="middle"), ValueError, "endian must be"),
        (lambda: image.crc(at=-1), ValueError, "at must lie"),
        (lambda: image.verify(3), TypeError, "dump must be"),
        (lambda: image.verify(io.StringIO("text")), TypeError, "binary mode"),
        (lambda: image.verify(b"", limit=-1), ValueError, "limit"),
        (lambda: image.verify(tmp_path / "missing.bin"), tolvane.InputError, "missing.bin"),
        (lambda: image.save(tmp_path / "none" / "x.hex"), OSError, "none"),
        # A record at 0x10000: an address beyond what S1 (a .s19 name) holds.
        (lambda: high.save(tmp_path / "high.s19"), ValueError, "does not fit an S-record address"),
    ]
    for call, kind, text in cases:
        with pytest.raises(kind, match=text.replace("(", r"\(")):
            call()
    # Nothing is left of a refused image.
    assert sorted(os.listdir(tmp_path)) == ["high.s28", "two.s19"]


# "123456789" at 0: the bytes the published check values are of.
CHECK = "S10C000031323334353637383916\nS9030000FC\n"


def test_crc_check_values_and_zlib(tmp_path, generate):
    check = tmp_path / "check.s19"
    check.write_text(CHECK)
    image = tolvane.load(check)
    assert image.tobytes() == b"123456789"
    assert image.crc() == image.crc("crc32") == 0xCBF43926 == zlib.crc32(b"123456789")
    assert image.crc("crc32-mpeg2") == 0x0376E6E7
    assert image.crc("crc16-ccitt") == 0x29B1
    # Over the image's bytes, gaps and fill included.
    source = generate(tmp_path / "gaps.srec", seed=11, type=3, base=0x08000000, records=80,
                      gap=40, maxgap=5000)
    for fill in [None, b"\xff", b"\xde\xad\xbe\xef"]:
        gapped = tolvane.load(source, fill=fill)
        assert gapped.crc() == zlib.crc32(gapped.tobytes())


@pytest.mark.parametrize("algo", ["crc32", "crc32-mpeg2", "crc16-ccitt"])
@pytest.mark.parametrize("endian", ["little", "big"])
@pytest.mark.parametrize("where,fill", [("after", None), ("gap", None), ("after", b"\xff"),
                                        ("far", b"\x00")])
def test_crc_at_is_the_tools(tmp_path, generate, tolvane_load, algo, endian, where, fill):
    source = generate(tmp_path / "in.srec", seed=5, type=3, base=0x08000000, records=40,
                      min=16, max=16, gap=50, maxgap=64)
    image = tolvane.load(source, fill=fill)
    gaps = [end for (_, end), (start, _) in zip(image.ranges, image.ranges[1:]) if start - end >= 4]
    at = {"after": image.end, "gap": gaps[0], "far": image.end + 0x1000}[where]
    fill_options = [] if fill is None else ["--fill", fill.hex()]
    for form in ["binary", "srec", "ihex"]:
        expected = tmp_path / f"tool.{form}"
        report = tool_json(tolvane_load, source, "-O", form, "-o", expected, "--crc", algo,
                           "--crc-at", hex(at), "--crc-endian", endian, *fill_options)
        loaded = tolvane.load(source, fill=fill)
        value = loaded.crc(algo, at=at, endian=endian)
        assert value == report["crc"]["value"]
        assert loaded.end == max(image.end, at + (2 if algo == "crc16-ccitt" else 4))
        saved = tmp_path / "saved"
        loaded.save(saved, form)
        assert saved.read_bytes() == expected.read_bytes(), form
    # Stored again at the same address: the same image; at another: refused.
    assert loaded.crc(algo, at=at, endian=endian) == value
    with pytest.raises(ValueError, match="a checksum is stored already"):
        loaded.crc(algo, at=at + 8, endian=endian)
    with pytest.raises(ValueError, match="a checksum is stored already"):
        loaded.crc("crc32" if algo == "crc16-ccitt" else "crc16-ccitt", at=at)


def test_crc_at_refusals_are_the_tools(tmp_path, tolvane_load, two_records):
    """The tool's reasons, for the same addresses."""
    for at, size in [(0x8, None), (0x1E, None), (0x12, None), (0x22, 0x24)]:
        load = {} if size is None else dict(size=size)
        size_option = [] if size is None else ["--size", hex(size)]
        done = subprocess.run([tolvane_load, "--language", "English", "-n", two_records,
                               "--crc", "crc32", "--crc-at", hex(at), *size_option],
                              capture_output=True, text=True)
        assert done.returncode == 1
        reason = done.stderr.strip().splitlines()[-1].split(f"--crc-at 0x{at:08X}", 1)[1]
        image = tolvane.load(two_records, **load)
        before = image.tobytes()
        with pytest.raises(ValueError) as raised:
            image.crc(at=at)
        assert str(raised.value) == f"checksum at 0x{at:08X}{reason}"
        assert image.tobytes() == before


# Read-backs of the two records' image (11 22 33 44 at 0x10, 55 66 at 0x20): (what, the dump,
# at, load options).
IMAGE = bytes.fromhex("11223344") + bytes(12) + bytes.fromhex("5566")
DUMPS = [
    ("the same", IMAGE, None, {}),
    ("two runs differ", b"\x11\x23\x34\x44" + bytes(12) + b"\x55\x00", None, {}),
    ("a gap byte, no fill", IMAGE[:8] + b"\x99" + IMAGE[9:], None, {}),
    ("a gap byte, with a fill", IMAGE[:8] + b"\x99" + IMAGE[9:], None, dict(fill=0)),
    ("too short", IMAGE[:17], None, {}),
    ("empty", b"", None, {}),
    ("one byte early", b"\x00" + IMAGE, 0xF, {}),
    ("one byte late", IMAGE[1:], 0x11, {}),
    ("far below", IMAGE, 0, {}),
]


@pytest.mark.parametrize("what,dump,at,load", DUMPS, ids=[case[0] for case in DUMPS])
def test_verify_is_the_tools(tmp_path, tolvane_load, two_records, what, dump, at, load):
    path = tmp_path / "dump.bin"
    path.write_bytes(dump)
    options = ["--dump-at", hex(at)] if at is not None else []
    if "fill" in load:
        options += ["--fill", "%02X" % load["fill"]]
    done = subprocess.run([tolvane_load, "--language", "English", "--json", two_records,
                           "--verify", str(path), *options], capture_output=True, text=True)
    report = json.loads(done.stdout)["verify"]
    image = tolvane.load(two_records, **load)
    with open(path, "rb") as opened:
        found = [image.verify(path, at), image.verify(str(path), at), image.verify(dump, at),
                 image.verify(bytearray(dump), at), image.verify(memoryview(dump), at),
                 image.verify(io.BytesIO(dump), at), image.verify(opened, at)]
    for differences in found:
        assert differences.bytes == report["differing_bytes"]
        assert differences.ranges == report["differing_ranges"] == len(differences)
        assert differences.compared == report["compared_bytes"]
        assert [(d.start, d.end, not d.missing) for d in differences] == \
            [(d["start"], d["end"], d["in_dump"]) for d in report["differences"]]
        assert (done.returncode == 0) == (not differences)
        for difference in differences:
            assert difference.file == image[difference.start]
            offset = difference.start - (image.start if at is None else at)
            if not difference.missing:
                assert difference.device == dump[offset]


def test_verify_counts_past_the_limit(two_records):
    image = tolvane.load(two_records)
    dump = bytes(byte ^ 0xFF if i % 2 == 0 else byte for i, byte in enumerate(IMAGE))
    every = image.verify(dump)
    listed = image.verify(dump, limit=2)
    assert [tuple(d) for d in listed] == [tuple(d) for d in every[:2]]
    assert listed.ranges == every.ranges == len(every) == 3
    assert listed.bytes == every.bytes == 3
    assert image.verify(dump, limit=0) == [] and image.verify(dump, limit=0).ranges == 3


def test_verify_includes_a_stored_checksum(two_records):
    image = tolvane.load(two_records)
    value = image.crc(at=0x24)
    dump = image.tobytes()
    assert dump[-4:] == value.to_bytes(4, "little")
    assert not image.verify(dump)
    changed = image.verify(dump[:-1] + bytes([dump[-1] ^ 1]))
    assert [(d.start, d.end) for d in changed] == [(0x27, 0x28)]


def test_the_picture_is_the_tools(tmp_path, tolvane_load, generate):
    first = generate(tmp_path / "a.srec", seed=1, type=3, base=0x08000000, records=30, gap=5)
    second = generate(tmp_path / "b.srec", seed=2, type=3, base=0x08100000, records=20)
    picture = tmp_path / "tool.svg"
    run_tool(tolvane_load, first, second, "-n", "--map-svg", picture)
    image = tolvane.load([first, second])
    svg = image._repr_svg_()
    assert svg.encode("utf-8") == picture.read_bytes()
    root = ElementTree.fromstring(svg)
    assert root.tag == "{http://www.w3.org/2000/svg}svg"
    assert "a.srec" in svg and "b.srec" in svg


EXAMPLES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                         "examples"))
BOOT = os.path.join(EXAMPLES, "flash_boot.srec")
APP = os.path.join(EXAMPLES, "flash_app.srec")


def test_release_example(tmp_path, tolvane_load, python_environment):
    """The example merges, stores a checksum, verifies and draws: its image is the tool's for
    the same job, and a read-back that differs fails it with the runs listed."""
    script = os.path.join(EXAMPLES, "python", "flash_release.py")
    end = tolvane.load([BOOT, APP]).end
    at = (end + 3) & ~3
    expected = tmp_path / "tool.hex"
    run_tool(tolvane_load, BOOT, APP, "--fill", "FF", "--crc", "crc32", "--crc-at", hex(at),
             "-o", expected, "--map-svg", tmp_path / "tool.svg")

    def release(*arguments):
        return subprocess.run([sys.executable, script, *arguments], capture_output=True,
                              text=True, env=python_environment, cwd=tmp_path)

    done = release("-o", "flash.hex")
    assert done.returncode == 0, done.stderr
    assert f"stored at 0x{at:08X}" in done.stdout
    assert (tmp_path / "flash.hex").read_bytes() == expected.read_bytes()
    assert (tmp_path / "flash.svg").read_bytes() == (tmp_path / "tool.svg").read_bytes()
    ElementTree.parse(tmp_path / "flash.svg")
    dump = bytearray((tmp_path / "flash.bin").read_bytes())
    dump[0x10] ^= 0x01
    (tmp_path / "device.bin").write_bytes(dump[:-2])
    done = release("-o", "flash.hex", "--dump", "device.bin")
    assert done.returncode == 1
    assert "3 bytes differ in 2 runs" in done.stderr
    assert f"0x{0x08000010:08X}-0x{0x08000010:08X}  first byte" in done.stderr
    assert f"0x{at + 2:08X}-0x{at + 3:08X}  not in the read-back" in done.stderr


def test_no_checksum_is_stored_under_a_view(two_records):
    """A view of the image's bytes keeps its length and its bytes: a checksum that would grow
    the image waits until the view is released."""
    image = tolvane.load(two_records)
    before = bytes(image)
    view = memoryview(image)
    with pytest.raises(BufferError, match="view of the image's bytes"):
        image.crc(at=0x24)
    assert bytes(view) == before and len(image) == len(before)
    assert image.crc() == zlib.crc32(before)  # reading it is no change
    view.release()
    value = image.crc(at=0x24)
    assert bytes(image) == before + bytes(2) + value.to_bytes(4, "little")  # 0x22, 0x23: a gap
    with memoryview(image) as again:
        assert bytes(again) == bytes(image)
