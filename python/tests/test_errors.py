# SPDX-License-Identifier: MIT
"""What a failure looks like from Python: each error class with its reason, a refused file
as a verdict (or LoadError with check=True), message boxes kept as errors."""

import fcntl
import os
import shutil

import pytest

import tolvane

# Two S1 records as in conftest, the second with its checksum 1F changed to 1E.
BAD_CHECKSUM = "S00600004844521B\nS1070010112233443E\nS105002055661E\nS9030000FC\n"


def test_error_classes():
    for cls in (tolvane.ModuleError, tolvane.InputError, tolvane.LoadError):
        assert issubclass(cls, tolvane.Error)
    assert issubclass(tolvane.Error, Exception)


@pytest.mark.parametrize("kind", ["missing", "a folder", "a FIFO", "locked"])
def test_input_error(tmp_path, kind):
    path = tmp_path / "input.s19"
    holder = None
    if kind == "a folder":
        path.mkdir()
    elif kind == "a FIFO":
        os.mkfifo(path)
    elif kind == "locked":
        path.write_text("S9030000FC\n")
        holder = open(path, "rb")
        fcntl.flock(holder, fcntl.LOCK_EX)  # a writer that locks keeps readers out
    reasons = {
        "missing": "No such file or directory",
        "a folder": "is a directory, not a regular file",
        "a FIFO": "is a FIFO, not a regular file",
        "locked": "is locked by another process",
    }
    try:
        with pytest.raises(tolvane.InputError) as raised:
            tolvane.load(path)
    finally:
        if holder is not None:
            holder.close()
    assert raised.value.path == str(path)
    assert raised.value.reason == reasons[kind]
    assert str(raised.value) == f"{path}: {reasons[kind]}"


def test_input_error_names_the_file_of_several(tmp_path, two_records):
    missing = str(tmp_path / "app.s19")
    with pytest.raises(tolvane.InputError) as raised:
        tolvane.load([two_records, missing])
    assert raised.value.path == missing


@pytest.mark.parametrize("kind,reason", [
    ("missing", "No such file or directory"),
    ("not a module", "exports no CreateFileParser"),
    ("not a library", "cannot load the module"),
    ("no parser object", "gave no parser object"),
])
def test_module_error(tmp_path, monkeypatch, two_records, not_a_module, fake_module, kind,
                      reason):
    module = {
        "missing": str(tmp_path / "Tolvane.so"),
        "not a module": not_a_module,
        "not a library": two_records,
        "no parser object": fake_module,
    }[kind]
    monkeypatch.setenv("TOLVANE_FAKE_MODULE", "null")
    with pytest.raises(tolvane.ModuleError) as raised:
        tolvane.load(two_records, module=module)
    assert raised.value.path == module
    assert reason in raised.value.reason


def test_module_from_the_environment(tmp_path, monkeypatch, two_records):
    missing = str(tmp_path / "elsewhere" / "Tolvane.so")
    monkeypatch.setenv("TOLVANE_MODULE", missing)
    with pytest.raises(tolvane.ModuleError) as raised:
        tolvane.load(two_records)
    assert raised.value.path == missing
    monkeypatch.delenv("TOLVANE_MODULE")
    assert tolvane.load(two_records).ok


def test_refused_file_is_a_verdict(tmp_path):
    path = tmp_path / "bad.s19"
    path.write_text(BAD_CHECKSUM)
    image = tolvane.load(path, language="English")
    assert not image.ok
    # 05+00+20+55+66 = E0: the checksum should be FF-E0 = 1F.
    assert image.errors == [(str(path), 3, "Invalid S-record: checksum 1E, should be 1F"),
                            (str(path), None, "File parsing failed")]
    assert all(error.file == str(path) for error in image.errors)
    # A rejected record stops nothing: the first record's bytes are in the buffer.
    assert image[0x10:0x14] == bytes.fromhex("11223344")

    with pytest.raises(tolvane.LoadError) as raised:
        tolvane.load(path, language="English", check=True)
    assert raised.value.path == str(path)
    assert raised.value.reason == "Invalid S-record: checksum 1E, should be 1F"
    assert not raised.value.image.ok
    assert raised.value.image.errors == image.errors


HEADER = "S00600004844521B\n"
FAILED = (None, "File parsing failed")
# Files with a fault on a known line, and the errors (line, message) each gives. Checksums
# worked out by hand: S5030003F9 states 3 records (03+00+03 = 06, FF-06 = F9), S604000003F8
# states 3 (04+00+00+03 = 07), S604000002F9 states 2 (04+00+00+02 = 06).
FAULTS = [
    ("checksum, CR LF",
     "S00600004844521B\r\nS1070010112233443E\r\nS105002055661E\r\nS9030000FC\r\n",
     [(3, "Invalid S-record: checksum 1E, should be 1F"), FAILED]),
    ("checksum after blank lines",
     HEADER + "\nS1070010112233443E\n\n\nS105002055661E\nS9030000FC\n",
     [(6, "Invalid S-record: checksum 1E, should be 1F"), FAILED]),
    ("count record",
     HEADER + "S1070010112233443E\nS105002055661F\nS5030003F9\nS9030000FC\n",
     [(4, "The number of data records read does not match the count stated in the file: "
          "the file states 3 data records, 2 were read"), FAILED]),
    ("bad digit",
     HEADER + "S1070010112G33443E\nS105002055661F\nS9030000FC\n",
     [(2, "'G' in the data where a hexadecimal digit should be (character 12); "
          "the rest of the file is not read"), FAILED]),
    ("record type 4",
     HEADER + "S1070010112233443E\nS403000000FC\nS105002055661F\nS9030000FC\n",
     [(3, "Invalid S-record: record type S4 is not accepted"), FAILED]),
    ("S6 count that does not match",
     HEADER + "S1070010112233443E\nS105002055661F\nS604000003F8\nS9030000FC\n",
     [(4, "S6 record counts (24-bit) are not accepted; every data record was loaded; write "
          "the file without a count record (srec_cat -disable=data-count) or with S5"), FAILED]),
    ("25 bad records",
     HEADER + "S105002055661E\n" * 25 + "S9030000FC\n",
     [(line, "Invalid S-record: checksum 1E, should be 1F") for line in range(2, 22)]
     + [FAILED, (None, "5 bad records not shown (25 in all; first at line 2)")]),
]


@pytest.mark.parametrize("name,text,errors", FAULTS, ids=[case[0] for case in FAULTS])
def test_error_lines(tmp_path, name, text, errors):
    path = tmp_path / "faults.s19"
    path.write_bytes(text.encode())
    image = tolvane.load(path, language="English")
    assert not image.ok
    assert image.errors == [(str(path), line, message) for line, message in errors]


def test_s6_count_that_matches_loads(tmp_path):
    # The module refuses the S6 record; its count is right, so the host accepts the file.
    path = tmp_path / "counted.s19"
    path.write_text(HEADER + "S1070010112233443E\nS105002055661F\nS604000002F9\nS9030000FC\n")
    image = tolvane.load(path, language="English")
    assert image.ok and image.errors == []
    assert image.tobytes() == bytes.fromhex("11223344" + "00" * 12 + "5566")
    assert image.messages[-1] == (
        f"{path}:4: warning: S6 record count 2 matches the data records; loaded, though the "
        "module refuses S6 records", False)


def test_warning_is_a_message(tmp_path):
    path = tmp_path / "open.s19"
    path.write_text(HEADER + "S1070010112233443E\n")
    image = tolvane.load(path, language="English")
    assert image.ok and image.errors == []
    assert image.messages[-1] == (
        f"{path}:2: warning: the file ends without a termination record (S7, S8 or S9)", False)


@pytest.mark.parametrize("options,error", [
    (dict(offset=16, size=16), ValueError),
    (dict(offset=8, length=9, size=16), ValueError),
    (dict(fill=b"\x01\x02\x03\x04\x05"), ValueError),
    (dict(fill=b""), ValueError),
    (dict(fill="XYZ"), ValueError),
    (dict(fill=0x100), ValueError),
    (dict(fill=b"\xff", offset=4), ValueError),  # a fill from an offset needs a length
    (dict(length=0), ValueError),
    (dict(start=-1), ValueError),
    (dict(size=0), ValueError),
    (dict(buffer=1 << 31), ValueError),
    (dict(overlap="sometimes"), ValueError),
    (dict(start="0x10"), TypeError),
    (dict(size=True), TypeError),
    (dict(progress=42), TypeError),
], ids=lambda value: repr(value) if isinstance(value, dict) else "")
def test_bad_request(two_records, options, error):
    with pytest.raises(error):
        tolvane.load(two_records, **options)


def test_no_input_file():
    with pytest.raises(ValueError):
        tolvane.load([])


def test_message_box_is_an_error_not_stderr(capfd, monkeypatch, two_records, fake_module):
    monkeypatch.setenv("TOLVANE_FAKE_MODULE", "box")
    image = tolvane.load(two_records, module=fake_module)
    assert not image.ok
    assert image.errors == [(two_records, None, "Open File Exception")]
    assert image.errors[0].line is None
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("language,last,warning", [
    ("english", "File parsing failed", None),
    ("ENGLISH", "File parsing failed", None),
    ("chinese", "解析文件失败", None),
    ("Klingon", "File parsing failed",
     "warning: no translation named 'Klingon' (available: Chinese, English); English is used"),
    ("../English", "File parsing failed",
     "warning: no translation named '../English' (available: Chinese, English); English is used"),
])
def test_language(tmp_path, language, last, warning):
    path = tmp_path / "bad.s19"
    path.write_text(BAD_CHECKSUM)
    messages = tolvane.load(path, language=language).messages
    assert messages[-1] == (last, True)
    assert [text for text, _ in messages if "warning" in text] == ([warning] if warning else [])


@pytest.mark.parametrize("kind,reason", [
    ("empty", "it is empty"),
    ("over 64 MiB", "it is over 64 MiB"),
    ("bad UTF-8", "it is not a translation the module reads"),
])
def test_refused_translation_is_a_warning_and_english(tmp_path, kind, reason):
    # A module tree of its own, whose German translation the module refuses: the module
    # would stay on its built-in Chinese texts without a word.
    here = os.path.dirname(tolvane.__file__)
    (tmp_path / "Plugins").mkdir()
    module = tmp_path / "Plugins" / "Tolvane.so"
    shutil.copy(os.path.join(here, "Plugins", "Tolvane.so"), module)
    shutil.copytree(os.path.join(here, "Language", "English"), tmp_path / "Language" / "English",
                    ignore=shutil.ignore_patterns("CMakeFiles", "*.cmake"))
    german = tmp_path / "Language" / "German" / "TolvaneGerman.xml"
    german.parent.mkdir()
    if kind == "empty":
        german.write_bytes(b"")
    elif kind == "over 64 MiB":
        german.write_bytes(b"<resource/>")
        os.truncate(german, (64 << 20) + 1)
    else:
        german.write_bytes(b'<?xml version="1.0" encoding="UTF-8"?>\n'
                           b'<resource><string id="1">\xff\xfe</string></resource>\n')
    path = tmp_path / "bad.s19"
    path.write_text(BAD_CHECKSUM)
    for _ in range(2):  # every load in the language is told, not only the one that set it
        messages = tolvane.load(path, language="German", module=str(module)).messages
        assert messages[-1] == ("File parsing failed", True)
        warnings = [text for text, _ in messages if "warning" in text]
        assert len(warnings) == 1, messages
        assert warnings[0].startswith(
            f"warning: the module did not take the translation {german}: {reason}")
        assert warnings[0].endswith("; English is used")


def test_empty_window_fails(two_records):
    # As tolvane-load fails the job: the image would replace a good one with nothing.
    image = tolvane.load(two_records, start=0x100000)
    assert not image.ok and image.ranges == [] and image.tobytes() == b""
    assert image.messages[-1] == ("no data byte lies inside the window", True)
    assert image.errors == [(two_records, None, "no data byte lies inside the window")]
    with pytest.raises(tolvane.LoadError, match="no data byte lies inside the window"):
        tolvane.load(two_records, start=0x100000, check=True)
