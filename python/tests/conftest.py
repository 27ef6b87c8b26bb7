# SPDX-License-Identifier: MIT
"""What the tests of the tolvane package share: the programs they compare with, and files.

ctest runs them against the build tree's package (PYTHONPATH) and names the programs in the
environment: TOLVANE_LOAD (tolvane-load), TOLVANE_GEN_SREC (the project's S-record
generator), TOLVANE_FAKE_MODULE_PATH and TOLVANE_NOT_A_MODULE (stand-in modules). A test
whose program is not named is skipped, so the same tests also run against an installed
package. Expected images come from objcopy or tolvane-load, or are written out by hand.
"""

import os
import shutil
import subprocess

import pytest

# In the sanitizer build the interpreter runs with the sanitizer's runtime preloaded; the
# programs the tests start carry their own, so they must not get it too. A Python child
# (python_environment) does need it.
PRELOAD = os.environ.pop("LD_PRELOAD", "")
SANITIZED = "asan" in PRELOAD


@pytest.fixture(scope="session")
def python_environment():
    """The environment for a child interpreter that imports tolvane."""
    return dict(os.environ, LD_PRELOAD=PRELOAD) if PRELOAD else dict(os.environ)


def _program(variable):
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        pytest.skip(f"{variable} names no program")
    return path


@pytest.fixture(scope="session")
def tolvane_load():
    return _program("TOLVANE_LOAD")


@pytest.fixture(scope="session")
def fake_module():
    return _program("TOLVANE_FAKE_MODULE_PATH")


@pytest.fixture(scope="session")
def not_a_module():
    return _program("TOLVANE_NOT_A_MODULE")


@pytest.fixture(scope="session")
def generate():
    """generate(path, key=value, ...) writes an S-record file with the project's generator
    (seed, type, records, min, max, base, gap, maxgap, shuffle, lower, eol, count)."""
    program = _program("TOLVANE_GEN_SREC")

    def run(path, **options):
        arguments = [f"{key}={value}" for key, value in options.items()]
        subprocess.run([program, f"out={path}", *arguments], check=True)
        return str(path)

    return run


@pytest.fixture(scope="session")
def objcopy_image(tmp_path_factory):
    """objcopy_image(path, *options) is what objcopy -I srec -O binary makes of a file."""
    if shutil.which("objcopy") is None:
        pytest.skip("objcopy is not installed")
    folder = tmp_path_factory.mktemp("objcopy")

    def run(path, *options):
        out = folder / (os.path.basename(path) + ".bin")
        subprocess.run(["objcopy", "-I", "srec", "-O", "binary", *options, str(path), str(out)],
                       check=True)
        return out.read_bytes()

    return run


# Two S1 records, 11 22 33 44 at 0x10 and 55 66 at 0x20; checksums worked out by hand:
# 07+00+10+11+22+33+44 = C1, FF-C1 = 3E; 05+00+20+55+66 = E0, FF-E0 = 1F.
TWO_RECORDS = "S00600004844521B\nS1070010112233443E\nS105002055661F\nS9030000FC\n"


@pytest.fixture
def two_records(tmp_path):
    path = tmp_path / "two.s19"
    path.write_text(TWO_RECORDS)
    return str(path)
