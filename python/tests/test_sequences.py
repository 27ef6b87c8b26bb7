# SPDX-License-Identifier: MIT
"""An image as a Python sequence: len(), iteration, `in`, the buffer protocol and segments()
give the image's bytes (start to end), never the 8 GiB buffer behind them; indexing by
address stops at the buffer's end. Each of these once walked the whole buffer, so each runs
in a child process with a hang guard far below that walk."""

import subprocess
import sys
import textwrap

import pytest

import tolvane

# Far below the minutes that walking 8 GiB a byte at a time takes, far above the
# milliseconds these need on a busy machine.
GUARD = 60


def run_guarded(code, python_environment, path):
    """Runs `code` (with `path` and `tolvane` at hand) in a child interpreter; its stdout."""
    program = f"import tolvane\npath = {str(path)!r}\n" + textwrap.dedent(code)
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                          timeout=GUARD, env=python_environment)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


EXPECTED = b"\x11\x22\x33\x44" + bytes(12) + b"\x55\x66"


@pytest.mark.parametrize("expression, expected", [
    ("len(image)", len(EXPECTED)),
    ("bytes(image)", EXPECTED),
    ("bytearray(image)", bytearray(EXPECTED)),
    ("list(image)", list(EXPECTED)),
    ("sum(image)", sum(EXPECTED)),
    ("0x55 in image", True),
    ("0x77 in image", False),
    ("bytes(memoryview(image))", EXPECTED),
    ("list(image.segments())", [(0x10, b"\x11\x22\x33\x44"), (0x20, b"\x55\x66")]),
    ("sorted(set(image))", sorted(set(EXPECTED))),
])
def test_sequence_gives_the_image_bytes(two_records, python_environment, expression,
                                        expected):
    out = run_guarded(f"image = tolvane.load(path)\nprint(repr({expression}))",
                      python_environment, two_records)
    assert out == repr(expected)


def test_index_outside_the_buffer(two_records):
    image = tolvane.load(two_records, size=0x40)
    assert image[0x3F] == 0 and image[0x10] == 0x11
    for address in (0x40, -1, 1 << 70):
        with pytest.raises(IndexError):
            image[address]


def test_memoryview_is_read_only_and_outlives_the_image(two_records):
    view = memoryview(tolvane.load(two_records))
    assert view.readonly and view.format == "B" and view.nbytes == len(EXPECTED)
    with pytest.raises(TypeError):
        view[0] = 1
    assert bytes(view) == EXPECTED  # the view holds the image alive


@pytest.mark.parametrize("options", [
    {},                                                    # gaps: a copy is handed out
    {"start": 0x10, "length": 4},                          # data alone: the buffer's own memory
    {"start": 0x100, "length": 8, "fill": 0xA5},           # fill alone
    {"fill": b"\xde\xad"},                                 # the gap filled
])
def test_buffer_equals_tobytes(two_records, options):
    image = tolvane.load(two_records, **options)
    assert image.ok
    with memoryview(image) as view:
        assert view.tobytes() == image.tobytes() == bytes(image)
        assert len(view) == len(image) == image.end - image.start
    assert list(image) == list(image.tobytes())


def test_large_image_through_the_buffer(tmp_path, generate):
    # Megabytes of data in one run of the buffer's window, over several of its segments: the
    # view is the buffer's own memory and must read as the copy does.
    path = generate(tmp_path / "big.s37", type=3, records=200000)
    image = tolvane.load(path)
    data = image.tobytes()
    assert len(data) > 2 << 20
    with memoryview(image) as view:
        assert view == data
    assert bytes(image) == data


def test_numpy_sees_the_bytes(two_records):
    numpy = pytest.importorskip("numpy")
    image = tolvane.load(two_records)
    array = numpy.frombuffer(image, numpy.uint8)
    assert array.tolist() == list(EXPECTED)
    assert numpy.asarray(image).shape == (len(EXPECTED),)
    assert not array.flags.writeable


def test_empty_image(tmp_path):
    path = tmp_path / "empty.s19"
    path.write_text("S9030000FC\n")
    image = tolvane.load(path)
    assert len(image) == 0 and list(image) == [] and bytes(image) == b""
    assert list(image.segments()) == [] and 0 not in image


def test_views_from_many_threads(tmp_path, generate):
    # Not all data (a length past it): each view is of one copy, made while other threads
    # run and take views of their own; none may see it replaced or freed under it.
    import threading
    path = generate(tmp_path / "gapped.s37", type=3, records=50000)
    image = tolvane.load(path, start=0, length=(4 << 20) + 17)
    expected = image.tobytes()
    failures = []

    def work():
        for _ in range(10):
            with memoryview(image) as view:
                if view != expected:
                    failures.append("differs")

    threads = [threading.Thread(target=work) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    assert not failures and not any(thread.is_alive() for thread in threads)
