# SPDX-License-Identifier: MIT
"""Builds tolvane._tolvane and the Tolvane module with the project's own CMake build.

The extension, the module (Plugins/Tolvane.so) and its translations (Language/) all land
inside the package, so that an installed package loads files with nothing else installed.
This folder's CMakeLists.txt is the one build of the extension, here and in the test suite;
here it is configured on its own, on the Tolvane project that it adds as a subproject: the
folder above in the repository, project/ in the source archive (`setup.py sdist` copies
into it the project's files that the build needs).
"""
import atexit
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = pathlib.Path(__file__).resolve().parent
PROJECT = HERE / "project" if (HERE / "project").is_dir() else HERE.parent
# What the build reads from the project: its CMake files, the module's sources and the SDK
# header, the host library, the translations, and the licence.
PROJECT_PARTS = ("CMakeLists.txt", "LICENSE", "include", "src", "host", "Language")


def project_version():
    """The version in the project's CMakeLists.txt, the one place it is written down."""
    text = (PROJECT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(Tolvane\s+VERSION\s+([0-9.]+)", text, re.MULTILINE)
    if not found:
        sys.exit(f"setup.py: no project version in {PROJECT / 'CMakeLists.txt'}")
    return found.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(HERE), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=" + os.environ.get("TOLVANE_BUILD_TYPE", "Release"),
            "-DTOLVANE_SOURCE_DIR=" + str(PROJECT),
            # The extension is built for the interpreter that runs this build, whatever
            # other Python comes first on PATH.
            "-DPython_EXECUTABLE=" + sys.executable,
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "tolvane_python",
                        "-j", jobs], check=True)

        package = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parent
        built = build / "python" / "tolvane"
        package.mkdir(parents=True, exist_ok=True)
        shutil.copy2(next(built.glob("_tolvane*.so")), self.get_ext_fullpath(ext.name))
        shutil.copy2(built / "_version.py", package / "_version.py")
        # The module, and the translations beside its folder: Language/<name>/Tolvane<name>.xml.
        for folder in ("Plugins", "Language"):
            if (package / folder).exists():
                shutil.rmtree(package / folder)
        for source in [built / "Plugins" / "Tolvane.so", *built.glob("Language/*/Tolvane*.xml")]:
            target = package / source.relative_to(built)
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target)


class SourceArchive(sdist):
    """The archive holds this folder (as MANIFEST.in lists it) and, in project/, the parts of
    the project that the build reads, so that it builds with no folder above it."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        target = pathlib.Path(base_dir) / "project"
        for part in PROJECT_PARTS:
            source = PROJECT / part
            if source.is_dir():
                shutil.copytree(source, target / part,
                                ignore=shutil.ignore_patterns("__pycache__", "*.py[co]"))
            else:
                target.mkdir(parents=True, exist_ok=True)
                shutil.copy2(source, target / part)


# Where the build's own files go (build/, *.egg-info): TOLVANE_BUILD_BASE, kept for the next
# build, or else a temporary folder removed when the build ends, so that nothing is left in
# the source tree.
BUILD_BASE = os.environ.get("TOLVANE_BUILD_BASE")
if not BUILD_BASE:
    BUILD_BASE = tempfile.mkdtemp(prefix="tolvane-build-")
    atexit.register(shutil.rmtree, BUILD_BASE, ignore_errors=True)

setup(
    version=project_version(),
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
    packages=["tolvane"],
    package_data={"tolvane": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("tolvane._tolvane", sources=[])],
    cmdclass={"build_ext": CMakeBuild, "sdist": SourceArchive},
    zip_safe=False,
)
