# SPDX-License-Identifier: MIT
"""Errors that travel: every exception of the package pickles with its fields, so that it
comes out of a worker process as it went in, and file errors are the OSError subclasses that
open() raises (errno, strerror, filename) while staying tolvane.InputError."""

import concurrent.futures
import errno
import os
import pickle

import pytest

import tolvane

from conftest import TWO_RECORDS

BAD_CHECKSUM = TWO_RECORDS.replace("S105002055661F", "S105002055661E")


def fail(kind, folder):
    """Raises the error of `kind`, in whichever process runs it."""
    if kind == "missing":
        tolvane.load(os.path.join(folder, "missing.s19"))
    elif kind == "folder":
        tolvane.load(folder)
    elif kind == "not a folder":
        tolvane.load(os.path.join(folder, "bad.s19", "inside.s19"))
    elif kind == "refused":
        tolvane.load(os.path.join(folder, "bad.s19"), check=True)
    elif kind == "module":
        tolvane.load(os.path.join(folder, "bad.s19"), module=os.path.join(folder, "none.so"))
    elif kind == "save":
        tolvane.load(os.path.join(folder, "good.s19")).save(os.path.join(folder, "no", "x.bin"))
    raise AssertionError(kind)


# kind: (class, OSError subclass or None, errno or None)
KINDS = {
    "missing": (tolvane.InputError, FileNotFoundError, errno.ENOENT),
    "folder": (tolvane.InputError, IsADirectoryError, errno.EISDIR),
    "not a folder": (tolvane.InputError, NotADirectoryError, errno.ENOTDIR),
    "refused": (tolvane.LoadError, None, None),
    "module": (tolvane.ModuleError, None, None),
    "save": (OSError, FileNotFoundError, errno.ENOENT),
}


@pytest.fixture
def folder(tmp_path):
    (tmp_path / "bad.s19").write_text(BAD_CHECKSUM)
    (tmp_path / "good.s19").write_text(TWO_RECORDS)
    return str(tmp_path)


def fields(error):
    names = ("args", "path", "reason", "errno", "strerror", "filename", "errors")
    return {name: getattr(error, name) for name in names if hasattr(error, name)}


@pytest.mark.parametrize("kind", KINDS)
def test_error_kinds(folder, kind):
    cls, os_class, number = KINDS[kind]
    with pytest.raises(cls) as raised:
        fail(kind, folder)
    error = raised.value
    if os_class is not None:
        assert isinstance(error, os_class) and error.errno == number
        assert error.strerror and error.filename
    if isinstance(error, tolvane.Error):
        assert str(error) == f"{error.path}: {error.reason}"
    if isinstance(error, tolvane.InputError):
        assert error.filename == error.path and error.strerror == os.strerror(number)
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error) and str(copy) == str(error)
    assert fields(copy) == fields(error)


def test_errors_come_out_of_a_process_pool(folder):
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        futures = {kind: pool.submit(fail, kind, folder) for kind in KINDS}
        for kind, future in futures.items():
            error = future.exception(timeout=120)
            cls, os_class, number = KINDS[kind]
            assert isinstance(error, cls), (kind, error)
            if os_class is not None:
                assert isinstance(error, os_class) and error.errno == number
    assert isinstance(futures["missing"].exception(), tolvane.InputError)
    refused = futures["refused"].exception()
    # The image stays in the worker; its errors travel.
    assert refused.image is None
    assert refused.errors[0].line == 3 and refused.errors[0].file == refused.path
    assert refused.path.endswith("bad.s19") and "checksum" in refused.reason


def test_permission_error(folder):
    if os.geteuid() == 0:
        pytest.skip("root reads a file without permission")
    path = os.path.join(folder, "bad.s19")
    os.chmod(path, 0)
    with pytest.raises(PermissionError) as raised:
        tolvane.load(path)
    assert isinstance(raised.value, tolvane.InputError)
    assert raised.value.errno == errno.EACCES
