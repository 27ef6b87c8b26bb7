# SPDX-License-Identifier: MIT
"""File names as Python's own os functions take them: str, bytes and os.PathLike, names that
are not UTF-8 (as bytes or as os.fsdecode gives them), and a NUL refused wherever a path is
taken rather than cutting the name short."""

import os
import pathlib

import pytest

import tolvane
from conftest import TWO_RECORDS

# A name in Latin-1, not UTF-8: os.fsdecode gives it as 'caf\udce9.s19'.
LATIN1 = b"caf\xe9.s19"
IMAGE = bytes.fromhex("11223344" + "00" * 12 + "5566")


def spellings(path):
    """The one file named in each way a path can be given."""
    raw = os.fsencode(path)
    return {"bytes": raw, "str": os.fsdecode(raw), "PathLike": pathlib.Path(os.fsdecode(raw))}


@pytest.fixture
def latin1(tmp_path):
    path = tmp_path / os.fsdecode(LATIN1)
    path.write_text(TWO_RECORDS)
    return os.fsencode(path)


@pytest.mark.parametrize("kind", ["bytes", "str", "PathLike"])
def test_a_name_that_is_not_utf8(tmp_path, latin1, kind):
    name = spellings(latin1)[kind]
    for image in (tolvane.load(name), tolvane.load([name, name], overlap="later")):
        assert image.ok and image.tobytes() == IMAGE
        assert image.info[0].path == os.fsdecode(latin1)
    assert tolvane.info(name).records == {"S0": 1, "S1": 2, "S9": 1}

    out = spellings(tmp_path / os.fsdecode(b"out\xe9.bin"))[kind]
    tolvane.load(latin1).save(out)
    assert pathlib.Path(os.fsdecode(out)).read_bytes() == IMAGE

    # The module, found under a folder whose name is not UTF-8 either.
    folder = tmp_path / os.fsdecode(b"module\xe9")
    folder.symlink_to(os.path.dirname(tolvane.__file__), target_is_directory=True)
    module = spellings(folder / "Plugins" / "Tolvane.so")[kind]
    assert tolvane.load(latin1, module=module).ok


def test_errors_name_the_file_as_os_fsdecode_does(tmp_path, latin1):
    missing = os.fsencode(tmp_path) + b"/gone\xe9.s19"
    with pytest.raises(tolvane.InputError) as raised:
        tolvane.load(missing)
    assert raised.value.path == os.fsdecode(missing)
    assert str(raised.value) == os.fsdecode(missing) + ": No such file or directory"
    with pytest.raises(tolvane.InputError) as raised:
        tolvane.info(missing)
    assert raised.value.path == os.fsdecode(missing)

    bad = os.fsencode(tmp_path) + b"/bad\xe9.s19"
    with open(bad, "w") as out:
        out.write(TWO_RECORDS.replace("55661F", "55661E"))
    image = tolvane.load(bad, language="English")
    assert not image.ok
    assert [error.file for error in image.errors] == [os.fsdecode(bad)] * 2
    with pytest.raises(tolvane.LoadError) as raised:
        tolvane.load(bad, check=True)
    assert raised.value.path == os.fsdecode(bad)

    nowhere = os.fsencode(tmp_path) + b"/none\xe9/image.bin"
    with pytest.raises(OSError) as raised:
        image.save(nowhere)
    assert os.fsdecode(nowhere) in str(raised.value)

    module = os.fsencode(tmp_path) + b"/Tolvane\xe9.so"
    with pytest.raises(tolvane.ModuleError) as raised:
        tolvane.load(latin1, module=module)
    assert raised.value.path == os.fsdecode(module)


# Every place a path is taken, each given a name with a NUL in it: the part before the NUL
# names a file that exists, which a cut name would reach.
PLACES = {
    "load": lambda image, name: tolvane.load(name),
    "load, one of several": lambda image, name: tolvane.load([image.info[0].path, name]),
    "info": lambda image, name: tolvane.info(name),
    "save": lambda image, name: image.save(name),
    "module": lambda image, name: tolvane.load(image.info[0].path, module=name),
}


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("kind", ["bytes", "str", "PathLike"])
def test_a_nul_in_a_path_is_refused(tmp_path, two_records, place, kind):
    image = tolvane.load(two_records)
    existing = {"module": os.path.join(os.path.dirname(tolvane.__file__), "Plugins", "Tolvane.so"),
                "save": str(tmp_path / "image.bin")}.get(place, two_records)
    name = spellings(existing + "\0.extra")[kind]
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(ValueError, match="^embedded null byte$"):
        PLACES[place](image, name)
    assert sorted(os.listdir(tmp_path)) == before  # nothing saved under the cut name

