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
        for folder in ("Plugins", "Language"):
            target = package / folder
            if target.exists():
                shutil.rmtree(target)
            shutil.copytree(built / folder, target, symlinks=False)


setup(
    packages=["tolvane"],
    package_data={"tolvane": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("tolvane._tolvane", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
