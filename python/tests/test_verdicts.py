# SPDX-License-Identifier: MIT
"""Python's verdict on a load is tolvane-load's on the same job: the same files and options
give `ok` True exactly where the tool exits 0, and check=True raises LoadError exactly where
it exits 1."""

import subprocess

import pytest

import tolvane

from conftest import TWO_RECORDS

HEADER = "S00600004844521B\n"
# 11 22 33 44 at 0x10; the same bytes again; 99 at 0x12 (07+00+10+11+22+33+44 = C1 -> 3E;
# 04+00+12+99 = AF -> 50); S604000002F9 states 2 records, S604000003F8 states 3.
FILES = {
    "two": TWO_RECORDS,
    "same": HEADER + "S1070010112233443E\nS9030000FC\n",
    "other": HEADER + "S104001299" + "50\nS9030000FC\n",
    "s6 right": HEADER + "S1070010112233443E\nS105002055661F\nS604000002F9\nS9030000FC\n",
    "s6 wrong": HEADER + "S1070010112233443E\nS105002055661F\nS604000003F8\nS9030000FC\n",
    # 0x10 and 0x100010: an image made mostly of one gap (05+10+00+10+AA = CF -> 30).
    "far": HEADER + "S1070010112233443E\nS20510001" + "0AA30\nS9030000FC\n",
}

# (files, load() options, tolvane-load options)
JOBS = [
    (["two"], {}, []),
    (["two"], {"start": 0x100000}, ["--start=0x100000"]),
    (["two"], {"start": 0x100000, "fill": 0xFF}, ["--start=0x100000", "--fill=FF"]),
    (["two"], {"start": 0x100000, "length": 64}, ["--start=0x100000", "--length=64"]),
    (["two"], {"start": 0x100000, "length": 64, "fill": 0xFF},
     ["--start=0x100000", "--length=64", "--fill=FF"]),
    (["two"], {"start": 0x100000, "length": 64, "fill": 0xFF, "strict": True},
     ["--start=0x100000", "--length=64", "--fill=FF", "--strict"]),
    (["two"], {"start": 0x20, "length": 2}, ["--start=0x20", "--length=2"]),
    (["two", "same"], {}, []),
    (["two", "other"], {}, []),
    (["two", "other"], {"overlap": "later"}, ["--overlap=later"]),
    (["two", "same"], {"start": 0x20}, ["--start=0x20"]),
    (["two", "same"], {"start": 0x20, "strict": True}, ["--start=0x20", "--strict"]),
    (["s6 right"], {}, []),
    (["s6 right"], {"strict": True}, ["--strict"]),
    (["s6 wrong"], {}, []),
    (["far"], {}, []),
    (["far"], {"strict": True}, ["--strict"]),
    (["far"], {"fill": 0xFF, "strict": True}, ["--fill=FF", "--strict"]),
]


@pytest.mark.parametrize("names, options, tool_options", JOBS,
                         ids=[f"{'+'.join(n)} {' '.join(t)}" for n, _, t in JOBS])
def test_same_verdict_as_the_tool(tmp_path, tolvane_load, names, options, tool_options):
    paths = []
    for at, name in enumerate(names):
        path = tmp_path / f"{at}.s19"
        path.write_text(FILES[name])
        paths.append(str(path))
    tool = subprocess.run([tolvane_load, "-q", "-n", *tool_options, *paths],
                          capture_output=True, text=True)
    assert tool.returncode in (0, 1), tool.stderr
    image = tolvane.load(paths, **options)
    assert image.ok == (tool.returncode == 0), (tool.stderr, image.messages)
    if image.ok:
        assert image.errors == []
        tolvane.load(paths, check=True, **options)
    else:
        assert image.errors, image.messages
        with pytest.raises(tolvane.LoadError) as raised:
            tolvane.load(paths, check=True, **options)
        assert raised.value.image is not None and not raised.value.image.ok
