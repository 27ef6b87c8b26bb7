#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The package installed as a user installs it: a virtual environment of Debian's interpreter
# with its own site packages, `pip install --no-build-isolation` with no package index, then
# the installed package, run from outside the source tree, loads a file with nothing else
# installed (its own module and translations) and gives objcopy's image.
#   install_test.sh PYTHON SOURCE_FOLDER WORK_FOLDER S-RECORD_FILE
set -euo pipefail
python=$1 source=$2 work=$3 input=$4

rm -rf "$work"
mkdir -p "$work"
before=$(cd "$source" && find . | sort)
"$python" -m venv --system-site-packages "$work/venv"
TOLVANE_BUILD_BASE="$work/build" \
  "$work/venv/bin/pip" install --no-build-isolation --no-index --quiet "$source"
after=$(cd "$source" && find . | sort)
if [ "$before" != "$after" ]; then
  echo "FAIL: the install left files in $source:"
  diff <(echo "$before") <(echo "$after") || true
  exit 1
fi

objcopy -I srec -O binary "$input" "$work/objcopy.bin"
cd "$work"
env -u PYTHONPATH -u TOLVANE_MODULE "$work/venv/bin/python" - "$input" <<'PYTHON'
import os
import sys

import tolvane

package = os.path.dirname(tolvane.__file__)
assert package.startswith(os.getcwd()), f"not the installed package: {package}"
for shipped in ("Plugins/Tolvane.so", "Language/English/TolvaneEnglish.xml", "py.typed",
                "_tolvane.pyi"):
    assert os.path.isfile(os.path.join(package, shipped)), f"{shipped} is not installed"
image = tolvane.load(sys.argv[1], language="English")
assert image.ok, image.errors
assert image.messages[-1].text == "File parsed successfully", image.messages
with open("objcopy.bin", "rb") as expected:
    assert image.tobytes() == expected.read()
print("installed package:", package)
PYTHON
