# SPDX-License-Identifier: MIT
"""Loads from memory: loads() of bytes or str, and load() of binary file objects, read whole
first as tolvane-load reads standard input; the result is the file's, with errors that name
<bytes> or the object's name."""

import io
import subprocess

import pytest

import tolvane

from conftest import TWO_RECORDS

BAD_CHECKSUM = TWO_RECORDS.replace("S105002055661F", "S105002055661E")


@pytest.mark.parametrize("make", [
    lambda text, path: tolvane.loads(text.encode()),
    lambda text, path: tolvane.loads(text),
    lambda text, path: tolvane.loads(bytearray(text.encode())),
    lambda text, path: tolvane.loads(memoryview(text.encode())),
    lambda text, path: tolvane.load(io.BytesIO(text.encode())),
    lambda text, path, named=True: tolvane.load(open(path, "rb")),
    lambda text, path: tolvane.load([io.BytesIO(text.encode())]),
], ids=["bytes", "str", "bytearray", "memoryview", "BytesIO", "open file", "list"])
@pytest.mark.parametrize("text", [TWO_RECORDS, BAD_CHECKSUM], ids=["good", "bad"])
def test_memory_loads_as_the_file(tmp_path, make, text):
    path = tmp_path / "file.s19"
    path.write_text(text)
    expected = tolvane.load(path)
    image = make(text, str(path))
    assert image.ok == expected.ok and image.data_sum == expected.data_sum
    assert image.ranges == expected.ranges and bytes(image) == bytes(expected)
    name = str(path) if isinstance(make.__defaults__, tuple) else "<bytes>"
    assert [tuple(error)[1:] for error in image.errors] == \
        [tuple(error)[1:] for error in expected.errors]
    assert all(error.file == name for error in image.errors)
    assert image.info[0].header == expected.info[0].header


def test_names(tmp_path, two_records):
    bad = tmp_path / "bad.s19"
    bad.write_text(BAD_CHECKSUM)
    with open(bad, "rb") as named:
        image = tolvane.load([io.BytesIO(TWO_RECORDS.encode()), named, two_records],
                             overlap="later")
    assert [error.file for error in image.errors] == [str(bad), str(bad)]
    assert [info.path for info in image.info] == ["<bytes>", str(bad), two_records]
    with pytest.raises(tolvane.LoadError) as raised:
        tolvane.loads(BAD_CHECKSUM, check=True)
    assert raised.value.path == "<bytes>" and raised.value.errors[0].line == 3


def test_refuses_a_text_file_object():
    with pytest.raises(TypeError, match="binary"):
        tolvane.load(io.StringIO(TWO_RECORDS))
    with pytest.raises(TypeError):
        tolvane.loads(12)


def test_standard_input_as_a_file_object(python_environment):
    # A pipe, which the module cannot read by a path: read whole first.
    program = "import sys, tolvane\nprint(bytes(tolvane.load(sys.stdin.buffer)).hex())"
    done = subprocess.run(["python3", "-c", program], input=TWO_RECORDS.encode(),
                          capture_output=True, env=python_environment, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.decode().strip() == "11223344" + "00" * 12 + "5566"
