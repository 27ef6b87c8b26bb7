#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The package installed as a user installs it, offline (no package index):
#   folder   pip install --no-build-isolation of the source folder into a fresh virtual
#            environment of Debian's interpreter with its own site packages;
#   archive  the source archive (setup.py sdist) built, then installed the same way from the
#            archive alone, copied away from the source tree;
#   hints    the builds that cannot work offline (pip's build isolation; a virtual
#            environment without wheel; a setuptools too old for pyproject.toml) fail with
#            the line that says what to do.
# No mode leaves a file in the source folder. The installed package, run from outside the
# source tree, loads a file with nothing else installed (its own module and translations),
# gives objcopy's image, has the project's version, and its stubs pass mypy's stubtest.
#   install_test.sh MODE PYTHON SOURCE_FOLDER WORK_FOLDER S-RECORD_FILE VERSION ALLOWLIST
set -euo pipefail
mode=$1 python=$2 source=$3 work=$4 input=$5 version=$6 allowlist=$7
hint="use --no-build-isolation with Debian's python3-setuptools and python3-wheel"

rm -rf "$work"
mkdir -p "$work"
# Python writes no compiled files into the source folder here either, as a user's would.
unset PYTHONDONTWRITEBYTECODE PYTHONPATH TOLVANE_MODULE TOLVANE_BUILD_BASE
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1
before=$(cd "$source" && find . | sort)
check_source_unchanged() {
  local after
  after=$(cd "$source" && find . | sort)
  if [ "$before" != "$after" ]; then
    echo "FAIL: $1 left files in $source:"
    diff <(echo "$before") <(echo "$after") || true
    exit 1
  fi
}

if [ "$mode" = hints ]; then
  "$python" -m venv --system-site-packages "$work/system"
  # A virtual environment without the system's site packages: setuptools but no wheel.
  "$python" -m venv "$work/plain"
  if "$work/plain/bin/python" -c "import wheel" 2>/dev/null; then
    echo "FAIL: the plain virtual environment has wheel"; exit 1
  fi
  # A setuptools too old to read pyproject.toml, found first.
  mkdir -p "$work/old/setuptools"
  echo '__version__ = "59.6.0"' >"$work/old/setuptools/__init__.py"
  failed=0
  # case | pip | its arguments
  while IFS='|' read -r case pip arguments; do
    [ -n "$case" ] || continue
    # shellcheck disable=SC2086
    if (cd "$work" && $pip install --no-index $arguments "$source") >"$work/$case.log" 2>&1; then
      echo "FAIL: $case: the build passed"; failed=1
    elif ! grep -qF "$hint" "$work/$case.log"; then
      echo "FAIL: $case: no hint in the output:"; cat "$work/$case.log"; failed=1
    elif grep -q "No matching distribution\|invalid command\|Traceback" "$work/$case.log"; then
      echo "FAIL: $case: the old failure shows as well:"; cat "$work/$case.log"; failed=1
    else
      echo "ok: $case: $(grep -F "$hint" "$work/$case.log" | sed 's/^ *//')"
    fi
    check_source_unchanged "$case"
  done <<CASES
build isolation|$work/system/bin/pip|
no wheel|$work/plain/bin/pip|--no-build-isolation
old setuptools|env PYTHONPATH=$work/old $work/system/bin/pip|--no-build-isolation
CASES
  exit $failed
fi

"$python" -m venv --system-site-packages "$work/venv"
case $mode in
  folder)
    target=$source
    ;;
  archive)
    (cd "$source" && "$python" setup.py -q sdist -d "$work/dist") >"$work/sdist.log" 2>&1 ||
      { cat "$work/sdist.log"; exit 1; }
    check_source_unchanged "setup.py sdist"
    mkdir "$work/elsewhere"
    target=$work/elsewhere/tolvane-$version.tar.gz
    mv "$work/dist/tolvane-$version.tar.gz" "$target"
    ;;
  *)
    echo "unknown mode $mode"; exit 2
    ;;
esac
"$work/venv/bin/pip" install --no-build-isolation --no-index --quiet "$target"
check_source_unchanged "pip install"

objcopy -I srec -O binary "$input" "$work/objcopy.bin"
cd "$work"
"$work/venv/bin/python" - "$input" "$version" <<'PYTHON'
import importlib.metadata
import os
import sys

import tolvane

package = os.path.dirname(tolvane.__file__)
assert package.startswith(os.getcwd()), f"not the installed package: {package}"
for shipped in ("Plugins/Tolvane.so", "Language/English/TolvaneEnglish.xml", "py.typed",
                "_tolvane.pyi"):
    assert os.path.isfile(os.path.join(package, shipped)), f"{shipped} is not installed"
versions = (tolvane.__version__, importlib.metadata.version("tolvane"), sys.argv[2])
assert len(set(versions)) == 1, f"__version__, metadata, project: {versions}"
image = tolvane.load(sys.argv[1], language="English")
assert image.ok, image.errors
assert image.messages[-1].text == "File parsed successfully", image.messages
with open("objcopy.bin", "rb") as expected:
    assert image.tobytes() == expected.read()
print("installed package:", package, tolvane.__version__)
PYTHON
MYPY_CACHE_DIR=$work/mypy "$work/venv/bin/python" -m mypy.stubtest tolvane --allowlist "$allowlist"
