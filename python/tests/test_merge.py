# SPDX-License-Identifier: MIT
"""Several files loaded in turn into one image: srec_cat's and tolvane-load's merge, the
pre-fill before the first file only, and bytes that two files both write."""

import os
import shutil
import subprocess

import pytest

import tolvane

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
BOOT = os.path.join(EXAMPLES, "flash_boot.srec")
APP = os.path.join(EXAMPLES, "flash_app.srec")


def srec_cat(*arguments):
    if shutil.which("srec_cat") is None:
        pytest.skip("srec_cat is not installed")
    return subprocess.run(["srec_cat", *arguments, "-o", "-", "-binary"], capture_output=True,
                          check=True).stdout


def test_example_pair_is_srec_cats():
    image = tolvane.load([BOOT, APP], fill=b"\xff")
    assert image.ok, image.errors
    # srec_cat writes from address 0, hence its offset; the gap between the two holds FF.
    expected = srec_cat("(", BOOT, APP, ")", "-offset", "-0x08000000", "-fill", "0xFF", "0",
                        hex(image.end - 0x08000000))
    assert image.start == 0x08000000
    assert image.tobytes() == expected


def test_generated_pair_is_srec_cats(tmp_path, generate):
    first = generate(tmp_path / "a.s3", seed=31, type=3, records=100, gap=20, base=0x20000000)
    second = generate(tmp_path / "b.s3", seed=32, type=3, records=80, shuffle=1,
                      base=0x20010000)
    image = tolvane.load([first, second])
    assert image.ok, image.errors
    assert image.tobytes() == srec_cat("(", first, second, ")", "-offset", "-0x20000000")
    assert [facts.path for facts in image.info] == [first, second]


def test_merge_is_tolvane_loads(tmp_path, tolvane_load):
    out = tmp_path / "flash.bin"
    subprocess.run([tolvane_load, BOOT, APP, "-o", str(out), "-q", "--fill", "FF", "--start",
                    "0x08000000", "--length", "32K"], check=True)
    image = tolvane.load([BOOT, APP], fill=b"\xff", start=0x08000000, length=32 << 10)
    assert image.tobytes() == out.read_bytes()


# 11 22 33 44 at 0x10 (conftest's first record) and, in another file, AA BB at 0x12 and
# CC at 0x30: 05+00+12+AA+BB = 17C, FF-7C = 83; 04+00+30+CC = 100, FF-00 = FF.
LATER = "S1050012AABB83\nS1040030CCFF\nS9030000FC\n"


def test_overlap_is_an_error(tmp_path, two_records):
    later = tmp_path / "later.s19"
    later.write_text(LATER)
    image = tolvane.load([two_records, later])
    assert not image.ok
    assert image.errors == [(str(later), None, f"{two_records} and {later} both write address "
                             "0x00000012 (2 bytes in all); overlap=\"later\" lets the later file win")]
    assert [message.text for message in image.messages if message.error] == [image.errors[0].message]


def test_overlap_later_wins(tmp_path, two_records):
    later = tmp_path / "later.s19"
    later.write_text(LATER)
    image = tolvane.load([two_records, later], overlap="later")
    assert image.ok and image.errors == []
    assert image.tobytes() == bytes.fromhex("1122AABB" + "00" * 12 + "5566" + "00" * 14 + "CC")
    assert image.ranges == [(0x10, 0x14), (0x20, 0x22), (0x30, 0x31)]
    warnings = [message.text for message in image.messages if "warning" in message.text]
    assert warnings == [f"{later}: warning: {two_records} and {later} both write address "
                        "0x00000012 (2 bytes in all); the later file wins (overlap=\"later\")"]
    # Both files' data bytes, the first one's header too: 243 + AA+BB+CC = 243 + 231 = 0x474.
    assert image.data_sum == 0x474


def test_equal_bytes_are_a_note(tmp_path, two_records):
    again = tmp_path / "again.s19"
    again.write_text("S1070010112233443E\nS9030000FC\n")  # 11 22 33 44 at 0x10, as before
    image = tolvane.load([two_records, again])
    assert image.ok and image.errors == []
    assert (f"note: {two_records} and {again} both write the same 4 bytes from address "
            "0x00000010", False) in image.messages


def test_prefill_before_the_first_file_only(tmp_path, two_records):
    # Were the second file's load to fill again, the first file's bytes would be FF.
    second = tmp_path / "second.s19"
    second.write_text("S1040030CCFF\nS9030000FC\n")
    image = tolvane.load([two_records, second], fill=b"\xff", length=0x31)
    assert image.ok
    assert image.tobytes() == bytes.fromhex("ff" * 16 + "11223344" + "ff" * 12 + "5566" +
                                            "ff" * 14 + "cc")


def test_each_file_its_verdict(tmp_path, two_records):
    bad = tmp_path / "bad.s19"
    bad.write_text("S1040030CCFE\nS9030000FC\n")  # checksum FE, should be FF
    image = tolvane.load([two_records, bad], language="English")
    assert not image.ok
    assert [error.file for error in image.errors] == [str(bad), str(bad)]
    assert image.errors[0] == (str(bad), 1, "Invalid S-record: checksum FE, should be FF")
    with pytest.raises(tolvane.LoadError) as raised:
        tolvane.load([two_records, bad], language="English", check=True)
    assert raised.value.path == str(bad)


def test_example_script(tmp_path, python_environment):
    import sys
    script = os.path.join(EXAMPLES, "python", "flash_image.py")
    out = tmp_path / "flash.bin"
    result = subprocess.run([sys.executable, script, "-o", str(out)], capture_output=True,
                            text=True, env=python_environment, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert "Memory map:\n  0x08000000-0x" in result.stdout
    assert out.read_bytes() == tolvane.load([BOOT, APP], fill=b"\xff").tobytes()
