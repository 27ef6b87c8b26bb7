# SPDX-License-Identifier: MIT
"""The package's build backend: setuptools' own, once it is known that what it needs is here.

The build uses the interpreter's setuptools and wheel and fetches nothing: pip's build
isolation, which would have to fetch them, gets one line that says what to do instead of a
failed download or setuptools' "invalid command 'bdist_wheel'".
"""
import importlib.util
import os
import sys

# Nothing of a build stays in the source tree: not even this module's compiled copy, which
# the import wrote into __pycache__/ before running it.
if __cached__ and os.path.dirname(__cached__) != os.path.dirname(__file__):
    try:
        os.remove(__cached__)
        os.rmdir(os.path.dirname(__cached__))
    except OSError:
        pass

HINT = ("use --no-build-isolation with Debian's python3-setuptools and python3-wheel "
        "(apt-get install python3-setuptools python3-wheel python3-pybind11; a virtual "
        "environment sees them when made with --system-site-packages)")
SETUPTOOLS = (61, 0)


def _missing(wheel):
    """What of setuptools (and for a wheel, of its bdist_wheel) this interpreter lacks."""
    try:
        import setuptools
    except ImportError:
        return "setuptools is not installed here (pip's build isolation fetches nothing)"
    version = tuple(int(part) for part in setuptools.__version__.split(".")[:2]
                    if part.isdigit())
    if version < SETUPTOOLS:
        return (f"setuptools {setuptools.__version__} is too old (>= "
                f"{'.'.join(map(str, SETUPTOOLS))} reads pyproject.toml)")
    if wheel and importlib.util.find_spec("setuptools.command.bdist_wheel") is None \
            and importlib.util.find_spec("wheel") is None:
        return "wheel is not installed here (setuptools needs it to make a wheel)"
    return None


def _backend(wheel):
    missing = _missing(wheel)
    if missing:
        print(f"tolvane: cannot build: {missing}: {HINT}", file=sys.stderr)
        sys.exit(1)
    from setuptools import build_meta
    return build_meta


def get_requires_for_build_wheel(config_settings=None):
    return _backend(True).get_requires_for_build_wheel(config_settings)


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _backend(True).prepare_metadata_for_build_wheel(metadata_directory,
                                                           config_settings)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _backend(True).build_wheel(wheel_directory, config_settings, metadata_directory)


def get_requires_for_build_sdist(config_settings=None):
    return _backend(False).get_requires_for_build_sdist(config_settings)


def build_sdist(sdist_directory, config_settings=None):
    return _backend(False).build_sdist(sdist_directory, config_settings)
