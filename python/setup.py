# SPDX-License-Identifier: MIT
"""Builds tolvane._tolvane and the Tolvane module with the project's own CMake build.

The extension, the module (Plugins/Tolvane.so) and its translations (Language/) all land
inside the package, so that an installed package loads files with nothing else installed.
The CMake option TOLVANE_BUILD_PYTHON is the one build of the extension, here and in the
test suite.
"""
import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=" + os.environ.get("TOLVANE_BUILD_TYPE", "Release"),
            "-DTOLVANE_BUILD_TESTS=OFF",
            "-DTOLVANE_BUILD_PYTHON=ON",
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
        # The module, and the translations beside its folder: Language/<name>/Tolvane<name>.xml.
        for folder in ("Plugins", "Language"):
            if (package / folder).exists():
                shutil.rmtree(package / folder)
        for source in [built / "Plugins" / "Tolvane.so", *built.glob("Language/*/Tolvane*.xml")]:
            target = package / source.relative_to(built)
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target)


# Where the build's own files go: pip builds in the source folder (build/, *.egg-info)
# unless TOLVANE_BUILD_BASE names another place, as the install test does.
BUILD_BASE = os.environ.get("TOLVANE_BUILD_BASE")

setup(
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}}
    if BUILD_BASE else {},
    packages=["tolvane"],
    package_data={"tolvane": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("tolvane._tolvane", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
