"""The package's build backend: setuptools, run on a copy of the package outside its source
tree (so a read-only tree installs), with the project's version written into the copy.

The version is the project's, from the project() call of the CMakeLists.txt above this
folder; a tree without one (an unpacked sdist, a kit's copy made by `export`) keeps the
version its machctl/_release.py has.
"""

import contextlib
import importlib.util
import os
import shutil
import stat
import sys
import tempfile
from pathlib import Path
from typing import Any, Dict, Iterator, List, Optional

from setuptools import build_meta as _setuptools

_SOURCE = Path(__file__).resolve().parent.parent
_RELEASE = Path("machctl") / "_release.py"
_LEFT_OUT = shutil.ignore_patterns("__pycache__", "*.pyc", "build", "dist", "*.egg-info", "tests",
                                   ".pytest_cache")

ConfigSettings = Optional[Dict[str, Any]]


def _project_version() -> Optional[str]:
    """The version machctl/_version.py reads from the project's CMakeLists.txt."""
    spec = importlib.util.spec_from_file_location("_machctl_version",
                                                  _SOURCE / "machctl" / "_version.py")
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.project_version(_SOURCE.parent / "CMakeLists.txt")  # type: ignore[no-any-return]


def export(target: Path) -> None:
    """Writes a buildable copy of the package to `target` (a new folder), its version in
    machctl/_release.py: what a kit ships, to be built where no CMakeLists.txt is."""
    version = _project_version()
    if version is None and not (_SOURCE / _RELEASE).is_file():
        raise RuntimeError(f"no version: {_SOURCE.parent / 'CMakeLists.txt'} has no "
                           "project(machctl VERSION ...) and there is no machctl/_release.py")
    shutil.copytree(_SOURCE, target, ignore=_LEFT_OUT)
    for folder, _, files in os.walk(target):  # the copy of a read-only tree is read-only
        for path in [folder] + [os.path.join(folder, name) for name in files]:
            os.chmod(path, os.stat(path).st_mode | stat.S_IWUSR)
    if version is not None:
        (target / _RELEASE).write_text(
            f'"""Written by the build: the project\'s version."""\nVERSION = "{version}"\n',
            encoding="utf-8")


@contextlib.contextmanager
def _staged() -> Iterator[None]:
    """Runs the block in a copy of the package, in a temporary folder, with its version."""
    with tempfile.TemporaryDirectory(prefix="machctl-build-") as work:
        stage = Path(work) / "machctl"
        export(stage)
        here = os.getcwd()
        os.chdir(stage)
        try:
            yield
        finally:
            os.chdir(here)


def get_requires_for_build_wheel(config_settings: ConfigSettings = None) -> List[str]:
    with _staged():
        return _setuptools.get_requires_for_build_wheel(config_settings)


def get_requires_for_build_sdist(config_settings: ConfigSettings = None) -> List[str]:
    with _staged():
        return _setuptools.get_requires_for_build_sdist(config_settings)


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: ConfigSettings = None) -> str:
    target = os.path.abspath(metadata_directory)
    with _staged():
        return _setuptools.prepare_metadata_for_build_wheel(target, config_settings)


def build_wheel(wheel_directory: str, config_settings: ConfigSettings = None,
                metadata_directory: Optional[str] = None) -> str:
    target = os.path.abspath(wheel_directory)
    metadata = os.path.abspath(metadata_directory) if metadata_directory else None
    with _staged():
        return _setuptools.build_wheel(target, config_settings, metadata)


def build_sdist(sdist_directory: str, config_settings: ConfigSettings = None) -> str:
    target = os.path.abspath(sdist_directory)
    with _staged():
        return _setuptools.build_sdist(target, config_settings)


if __name__ == "__main__":
    # python3 _build/backend.py export FOLDER: the package, ready to build elsewhere.
    if len(sys.argv) != 3 or sys.argv[1] != "export":
        sys.exit("usage: backend.py export FOLDER")
    export(Path(sys.argv[2]))
