# SPDX-License-Identifier: MIT
"""Progress in one unit, and a load that stops when asked: progress is in bytes of each file
with the file's index, throughout (also while a pre-fill runs), and an exception in the
progress function or Ctrl-C ends the load also where the module writes nothing (a window
that takes no byte) or while it fills."""

import os
import signal
import threading

import pytest

import tolvane

from conftest import TWO_RECORDS


def test_progress_names_each_file_in_bytes(tmp_path, generate):
    first = generate(tmp_path / "first.s37", type=3, records=20000, seed=1)
    second = tmp_path / "second.s19"
    second.write_text(TWO_RECORDS)
    calls = []
    image = tolvane.load([first, second], fill=0xFF, length=1 << 30, start=0, overlap="later",
                         progress=lambda *report: calls.append(report))
    assert image.ok
    sizes = [os.path.getsize(first), os.path.getsize(second)]
    assert calls, "no progress"
    assert all(total == sizes[file] for _, total, file in calls)
    assert [file for _, _, file in calls] == sorted(file for _, _, file in calls)
    assert calls[-1] == (sizes[1], sizes[1], 1)
    for index in (0, 1):
        positions = [position for position, _, file in calls if file == index]
        assert positions == sorted(positions)
        assert all(0 <= position <= sizes[index] for position in positions)


def test_two_argument_progress(two_records):
    calls = []
    tolvane.load(two_records, progress=lambda position, total: calls.append((position, total)))
    size = os.path.getsize(two_records)
    assert calls[-1] == (size, size)


@pytest.fixture(scope="module")
def large(tmp_path_factory, generate):
    """A file whose scan takes a while: some MB of records below 0x10000000."""
    folder = tmp_path_factory.mktemp("large")
    return generate(folder / "large.s37", type=3, records=400000, seed=3)


# Where the load is when it is stopped: a pre-fill that would take minutes, or a scan of a
# file none of whose records lies inside the window, so that nothing is ever written.
SITUATIONS = {
    "pre-fill": dict(fill=b"\xff", size=1 << 42, length=1 << 42),
    "window without data": dict(start=0x70000000),
}


@pytest.mark.parametrize("situation", SITUATIONS)
def test_an_exception_in_progress_stops(large, situation):
    failure = RuntimeError("stop here")
    seen = []

    def progress(position, total, file):
        seen.append((position, total, file))
        raise failure

    with pytest.raises(RuntimeError) as raised:
        tolvane.load(large, progress=progress, **SITUATIONS[situation])
    assert raised.value is failure and len(seen) == 1
    assert seen[0][1:] == (os.path.getsize(large), 0)
    assert tolvane.load(large).ok  # the module is fine for the next load


@pytest.mark.parametrize("situation", SITUATIONS)
def test_ctrl_c_stops(capfd, large, situation):
    started = threading.Event()

    def interrupt():
        if started.wait(120):
            os.kill(os.getpid(), signal.SIGINT)

    interrupter = threading.Thread(target=interrupt)
    interrupter.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            tolvane.load(large, progress=lambda *_: started.set(), **SITUATIONS[situation])
            # A load that ends before the signal comes: wait for the signal (hang guard).
            threading.Event().wait(120)
    finally:
        started.set()
        interrupter.join()
    assert capfd.readouterr() == ("", "")
    assert tolvane.load(large).ok
