# SPDX-License-Identifier: MIT
"""Daemon threads still loading when the interpreter ends: the process ends as the script
does, every time, whatever the threads were doing at that moment. One child interpreter a
run, 100 runs, eight at a time."""

import random
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

# Eight daemon threads load without end with a progress function; some also copy the image
# out or read the file's facts. The progress function holds the interpreter lock a while, so
# that threads often wait for it. The main thread ends the interpreter after `delay`.
CHILD = r"""
import sys, threading, time, tolvane

path, delay = sys.argv[1], float(sys.argv[2])

def progress(position, total):
    sum(range(2000))

def work(n):
    while True:
        image = tolvane.load(path, progress=progress)
        if n % 3 == 0:
            image.tobytes()
        elif n % 3 == 1:
            tolvane.info(path)

for n in range(8):
    threading.Thread(target=work, args=(n,), daemon=True).start()
time.sleep(delay)
"""


def test_daemon_threads_loading_at_exit(tmp_path, generate, python_environment):
    # A file whose loads are often cut short, and one of a few records, whose loads end
    # (and take the lock back) many times a second.
    files = [generate(tmp_path / "large.s19", type=3, records=100000),
             generate(tmp_path / "small.s19", type=3, records=2000)]
    choice = random.Random(20261225)
    runs = [(files[run % 2], f"{choice.uniform(0, 0.3):.3f}") for run in range(100)]

    def child(run):
        path, delay = run
        result = subprocess.run([sys.executable, "-c", CHILD, path, delay], capture_output=True,
                                text=True, env=python_environment, timeout=120)
        return path, delay, result

    with ThreadPoolExecutor(8) as pool:
        results = list(pool.map(child, runs))
    failed = [(path, delay, result.returncode, result.stderr[-2000:])
              for path, delay, result in results if result.returncode != 0 or result.stderr]
    assert not failed, f"{len(failed)} of {len(runs)} runs failed; the first: {failed[0]}"
