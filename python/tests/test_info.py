# SPDX-License-Identifier: MIT
"""Facts about a file: header, entry address, records by type, count record, line ends."""

import os
import re
import shutil
import subprocess
import sys

import pytest

import tolvane
from conftest import SANITIZED

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")


def srec_info(path):
    """The header and the entry address as srec_info reads them."""
    if shutil.which("srec_info") is None:
        pytest.skip("srec_info is not installed")
    text = subprocess.run(["srec_info", path], capture_output=True, text=True, check=True).stdout
    header = re.search(r'^Header: "(.*)"$', text, re.M)
    entry = re.search(r"^Execution Start Address: ([0-9A-F]+)$", text, re.M)
    return (header.group(1) if header else None, int(entry.group(1), 16) if entry else None)


@pytest.mark.parametrize("name", ["blinky.s19", "app_stm32.srec"])
def test_header_and_entry_are_srec_infos(name):
    path = os.path.join(EXAMPLES, name)
    facts = tolvane.info(path)
    assert (facts.header, facts.entry) == srec_info(path)
    assert facts.terminated


def test_generated_file(tmp_path, generate):
    path = generate(tmp_path / "gen.s2", seed=9, type=2, records=40, base=0x12345, eol="crlf")
    facts = tolvane.info(path)
    assert (facts.header, facts.entry) == srec_info(path)
    assert facts.records == {"S0": 1, "S2": 40, "S5": 1, "S8": 1}
    assert (facts.count_record, facts.count_matches) == (40, True)
    assert facts.line_ends == "CR LF"


# Hand-written files and their facts. S70508000101F0: 05+08+00+01+01 = 0F, FF-0F = F0.
RECORDS = "S1070010112233443E\nS105002055661F\n"
FACTS = [
    ("header, count, S9", "S00600004844521B\n" + RECORDS + "S5030002FA\nS9030000FC\n",
     dict(header="HDR", entry=0, records={"S0": 1, "S1": 2, "S5": 1, "S9": 1},
          count_record=2, count_matches=True, line_ends="LF", terminated=True)),
    ("a count that does not match", RECORDS + "S5030003F9\nS9030000FC\n",
     dict(header=None, count_record=3, count_matches=False)),
    ("S7 entry, CR LF", (RECORDS + "S70508000101F0\n").replace("\n", "\r\n"),
     dict(entry=0x08000101, records={"S1": 2, "S7": 1}, line_ends="CR LF", terminated=True)),
    ("no termination", RECORDS,
     dict(header=None, entry=None, count_record=None, count_matches=None, terminated=False)),
    ("lowercase", RECORDS.lower() + "s9030000fc\n",
     dict(records={"S1": 2, "S9": 1}, entry=0, terminated=True)),
]


@pytest.mark.parametrize("name,text,expected", FACTS, ids=[case[0] for case in FACTS])
def test_facts_by_hand(tmp_path, name, text, expected):
    path = tmp_path / "facts.s19"
    path.write_bytes(text.encode())
    facts = tolvane.info(path)
    assert facts.path == str(path)
    assert {key: getattr(facts, key) for key in expected} == expected
    # The image's facts are the same, read after its load.
    assert tolvane.load(path).info == [facts]


def test_facts_of_several_files(tmp_path, two_records):
    blinky = os.path.join(EXAMPLES, "blinky.s19")
    image = tolvane.load([two_records, blinky], overlap="later")
    assert [facts.header for facts in image.info] == ["HDR", "blinky.s19"]


def test_info_of_a_missing_file(tmp_path):
    with pytest.raises(tolvane.InputError):
        tolvane.info(tmp_path / "missing.s19")


@pytest.mark.skipif(SANITIZED, reason="the child would need the sanitizer's runtime in its environment")
def test_pseudo_files_are_read_whole():
    # /proc files have size 0. A child interpreter's own environment holds records and
    # nothing else (the package's folder comes as an argument), which load() and info()
    # read as a file's.
    script = (
        "import sys\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "import tolvane\n"
        "image = tolvane.load('/proc/self/environ')\n"
        "facts = tolvane.info('/proc/self/environ')\n"
        "print(image.ok, image.tobytes().hex(), image.errors, facts.records)\n"
        "cpu = tolvane.load('/proc/cpuinfo', language='English')\n"
        "print(cpu.ok, [(error.file, error.line) for error in cpu.errors][:1])\n"
    )
    package = os.path.dirname(os.path.dirname(os.path.abspath(tolvane.__file__)))
    shown = subprocess.run([sys.executable, "-c", script, package], capture_output=True,
                           text=True, env={"X": "S1070010112233443E\nS9030000FC\n"},
                           check=True).stdout.splitlines()
    assert shown[0] == "True 11223344 [] {'S1': 1, 'S9': 1}"
    # Not S-records: the verdict on its first line, not an empty file's.
    assert shown[1] == "False [('/proc/cpuinfo', 1)]"
