"""What a failure looks like from Python: each error class with its reason, a refused file
as a verdict (or LoadError with check=True), message boxes kept as errors."""

import fcntl
import os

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
    assert image.errors[0].message == "Invalid S-record"
    assert image.errors[-1].message == "File parsing failed"
    assert all(error.file == str(path) for error in image.errors)
    # A rejected record stops nothing: the first record's bytes are in the buffer.
    assert image[0x10:0x14] == bytes.fromhex("11223344")

    with pytest.raises(tolvane.LoadError) as raised:
        tolvane.load(path, language="English", check=True)
    assert raised.value.path == str(path)
    assert raised.value.reason == "Invalid S-record"
    assert not raised.value.image.ok
    assert raised.value.image.errors == image.errors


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
