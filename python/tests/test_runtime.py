# SPDX-License-Identifier: MIT
"""A load as a Python user lives it: progress at a bounded rate, an exception or Ctrl-C that
stops the load, loads on several threads at once, memory that stays flat."""

import os
import signal
import threading
import time

import pytest

import tolvane

# A pre-fill that would run for minutes: an image of 4 TiB of pattern, which the module
# fills a chunk at a time and the sparse buffer keeps as one range. It ends only if the load
# is stopped. (A fill without a length the host paints itself, at once.)
ENDLESS = dict(fill=b"\xff", size=1 << 42, length=1 << 42)
# A pre-fill of about a second (an image of 8 GiB, the default buffer).
LONG = dict(fill=b"\xff", length=8 << 30)

from conftest import SANITIZED


def test_progress_is_throttled(two_records):
    calls = []
    image = tolvane.load(two_records, progress=lambda *pair: calls.append((time.monotonic(), pair)),
                         **LONG)
    assert image.ok
    # The module reports every 1 KiB chunk of the pre-fill (8 Mi reports) and every record;
    # Python sees a few a second, each at least 50 ms after the one before, and at the end
    # the file's last report, which is always delivered. Every report is in bytes of the
    # file (0 of its size during the pre-fill), with the file's index.
    times = [moment for moment, _ in calls]
    assert all(later - earlier >= 0.049 for earlier, later in zip(times[:-2], times[1:-1]))
    assert 1 <= len(calls) < 1000
    size = os.path.getsize(two_records)
    assert calls[-1][1] == (size, size, 0)
    assert all(total == size and file == 0 for _, (_, total, file) in calls)
    positions = [position for _, (position, _, _) in calls]
    assert positions == sorted(positions)


def test_exception_in_progress_stops_the_load(capfd, two_records):
    failure = RuntimeError("stop here")
    seen = []

    def progress(position, total):
        seen.append(position)
        raise failure

    started = time.monotonic()
    with pytest.raises(RuntimeError) as raised:
        tolvane.load(two_records, progress=progress, **ENDLESS)
    assert raised.value is failure
    assert len(seen) == 1
    # Stopped, not finished: the pre-fill alone would take minutes.
    assert time.monotonic() - started < 20
    assert capfd.readouterr() == ("", "")
    assert tolvane.load(two_records).ok  # the module is fine for the next load


@pytest.mark.parametrize("with_progress", [True, False])
def test_ctrl_c_during_a_long_prefill(capfd, two_records, with_progress):
    started = threading.Event()

    def interrupt():
        # With a progress function, once the load runs; without, the signal may come before
        # the load begins or during it: either way KeyboardInterrupt ends it.
        started.wait(5)
        os.kill(os.getpid(), signal.SIGINT)

    interrupter = threading.Thread(target=interrupt)
    begun = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        interrupter.start()
        if not with_progress:
            started.set()
        tolvane.load(two_records, progress=(lambda *_: started.set()) if with_progress else None,
                     **ENDLESS)
    interrupter.join()
    assert time.monotonic() - begun < 20
    assert capfd.readouterr() == ("", "")
    assert threading.active_count() == 1
    assert tolvane.load(two_records).ok


def test_a_fill_without_a_length_costs_nothing_for_any_size(two_records):
    # The image is the data's extent; the rest of a buffer of 2**63 - 1 bytes holds the
    # pattern, from offset 0 in its phase, without being written. On a worker thread, where
    # neither Ctrl-C nor a progress function could stop a fill of the whole buffer.
    results = []
    worker = threading.Thread(
        target=lambda: results.append(tolvane.load(two_records, fill="A1B2C3", size=2**63 - 1,
                                                  language="English")),
        daemon=True)
    worker.start()
    worker.join(120)  # a hang guard only: the load takes milliseconds
    assert not worker.is_alive(), "the fill of the whole buffer is still running"
    image = results[0]
    assert image.ok
    assert image.tobytes() == bytes.fromhex("11223344" + "c3a1b2c3a1b2c3a1b2c3a1b2" + "5566")
    assert [image[address] for address in (0, 1, 2, 2**40, 2**63 - 2)] == [0xA1, 0xB2, 0xC3, 0xB2, 0xA1]
    assert [message.text for message in image.messages][:3] == [
        "Buffer No : 0", "Initializing buffer...", "Buffer initialized successfully"]


def test_eight_threads_load_at_once(tmp_path, generate, objcopy_image):
    paths = [generate(tmp_path / f"file{n}.s3", seed=100 + n, type=3, records=2000, min=32, max=32,
                      base=0x08000000 + n * 0x100000) for n in range(8)]
    expected = [objcopy_image(path) for path in paths]
    headers = [sum(b"gen_srec seed %d" % (100 + n)) for n in range(8)]
    barrier = threading.Barrier(8)
    results = [None] * 8

    def work(n):
        barrier.wait()
        # Half the threads in each language: the module's language is one setting for all.
        language = "English" if n % 2 else "Chinese"
        image = tolvane.load(paths[n], language=language)
        results[n] = (image.ok, image.data_sum, image.tobytes(), image.messages[-1].text)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for n in range(8):
        ok, data_sum, data, last = results[n]
        assert ok
        assert data == expected[n]
        assert data_sum == sum(expected[n]) + headers[n]
        assert last == ("File parsed successfully" if n % 2 else "解析文件成功")


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator keeps freed memory a while")
def test_memory_stays_flat_over_1000_loads(tmp_path, generate, two_records):
    path = generate(tmp_path / "small.s19", seed=7, records=200, gap=10)
    page = os.sysconf("SC_PAGE_SIZE")

    def resident():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * page

    def rounds(count):
        for n in range(count):
            image = tolvane.load(path if n % 2 else two_records, fill=b"\x5a", length=0x4000)
            image.tobytes()
            image.errors, image.messages, image.ranges
            image[0x10]

    rounds(100)
    before = resident()
    rounds(1000)
    assert resident() - before < 4 << 20


@pytest.mark.parametrize("locale", ["C", "C.UTF-8", "zh_CN.GBK"])
def test_messages_in_the_locale_codeset(two_records, python_environment, locale):
    # The module writes its texts in the locale's codeset (UTF-8 under C); they come back as
    # the same str in each.
    import subprocess
    import sys
    available = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower()
    if locale != "C" and locale.lower().replace("utf-8", "utf8") not in available:
        pytest.skip(f"the {locale} locale is not installed")
    program = ("import sys, tolvane; "
               "print(ascii(tolvane.load(sys.argv[1], language='Chinese').messages[-1].text))")
    result = subprocess.run([sys.executable, "-c", program, two_records], capture_output=True,
                            text=True, env=dict(python_environment, LC_ALL=locale), check=True)
    assert result.stdout.strip() == ascii("解析文件成功")


# A load started by a progress function runs on the thread of the load that called it, which
# holds the module's language until it ends. Run in a child: a deadlock would hold it.
NESTED = r"""
import sys, tolvane
path = sys.argv[1]
seen = []

def progress(position, total):
    if seen:
        return
    inner = tolvane.load(path, language="English")
    seen.append(("same language", inner.ok, inner.messages[-1].text))
    seen.append(("info", tolvane.info(path).records["S1"]))
    try:
        tolvane.load(path, language="Chinese")
        seen.append(("other language", "loaded"))
    except RuntimeError as error:
        seen.append(("other language", str(error)))

outer = tolvane.load(path, language="English", progress=progress)
seen.append(("outer", outer.ok, outer.messages[-1].text))
# Once it has ended, another language is one load away again.
seen.append(("after", tolvane.load(path, language="Chinese").messages[-1].text))
print(ascii(seen))
"""


def test_a_load_inside_a_progress_function(two_records, python_environment):
    import subprocess
    import sys
    result = subprocess.run([sys.executable, "-c", NESTED, two_records], capture_output=True,
                            text=True, env=python_environment, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == ascii([
        ("same language", True, "File parsed successfully"),
        ("info", 2),
        ("other language", "a load in Chinese cannot run inside a load in English on the same "
                           "thread (from its progress function): the module has one language "
                           "at a time"),
        ("outer", True, "File parsed successfully"),
        ("after", "解析文件成功"),
    ])


def test_a_language_switch_is_served_in_order(two_records):
    # A holds English; B asks for Chinese and must wait for A; C then asks for English and
    # must wait behind B, not join A (so that loads in English, one after another, cannot
    # keep B waiting for ever). Checked by the queue's state and the order of events; every
    # wait has a generous hang guard.
    guard = time.monotonic() + 120
    module = tolvane._module(None)
    tolvane.load(two_records, language="English")
    a_holds, release_a = threading.Event(), threading.Event()
    order, results = [], {}

    def until(condition):
        while not condition():
            assert time.monotonic() < guard, f"hung: the queue is {module.language_queue}"
            time.sleep(0.005)

    def progress_a(position, total):
        if a_holds.is_set():
            return
        a_holds.set()
        release_a.wait(120)
        # A switch waits, and a load behind it: a load inside A's own still goes in.
        results["A inside"] = tolvane.load(two_records, language="English").ok

    def work(name, language, progress):
        image = tolvane.load(two_records, language=language, progress=progress)
        results[name] = (image.ok, image.messages[-1].text)

    threads = {
        "A": threading.Thread(target=work, args=("A", "English", progress_a)),
        "B": threading.Thread(target=work, args=("B", "Chinese", lambda *_: order.append("B"))),
        "C": threading.Thread(target=work, args=("C", "English", lambda *_: order.append("C"))),
    }
    try:
        threads["A"].start()
        assert a_holds.wait(120)
        threads["B"].start()
        until(lambda: module.language_queue == (1, 1))
        threads["C"].start()
        until(lambda: sum(module.language_queue) == 3)
        assert module.language_queue == (1, 2)  # C waits; it does not hold English beside A
        assert order == []
    finally:
        release_a.set()
        for thread in threads.values():
            if thread.ident is not None:
                thread.join(max(1, guard - time.monotonic()))
    assert not any(thread.is_alive() for thread in threads.values())
    assert order == ["B", "C"]
    assert results == {"A inside": True, "A": (True, "File parsed successfully"),
                       "B": (True, "解析文件成功"), "C": (True, "File parsed successfully")}
    assert module.language_queue == (0, 0)


def test_a_message_box_after_a_load_inside_a_progress_function(monkeypatch, two_records,
                                                               fake_module):
    # The stand-in calls the progress function, then shows a message box: it belongs to the
    # outer load still after the inner one has ended.
    monkeypatch.setenv("TOLVANE_FAKE_MODULE", "late-box")
    inner = []
    image = tolvane.load(two_records, module=fake_module,
                         progress=lambda *_: inner or inner.append(tolvane.load(two_records).ok))
    assert inner == [True]
    assert image.errors == [(two_records, None, "Open File Exception")]
