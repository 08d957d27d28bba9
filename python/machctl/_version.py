"""The package's version, which is the project's: the project() call of the source tree's
CMakeLists.txt holds it. A built package carries it in `_release.py`, which the build backend
(`_build/backend.py`) writes into the wheel; a source tree reads it where it is kept."""

import re
from pathlib import Path
from typing import Optional

_PROJECT_CALL = re.compile(r"project\(\s*machctl\s+VERSION\s+([0-9][0-9A-Za-z.+-]*)")

#: The project's top-level CMakeLists.txt, when this package runs from a source tree.
SOURCE_TREE_LISTS = Path(__file__).resolve().parent.parent.parent / "CMakeLists.txt"


def project_version(cmake_lists: Path) -> Optional[str]:
    """The VERSION of the project() call in a CMakeLists.txt; None when there is none."""
    try:
        found = _PROJECT_CALL.search(cmake_lists.read_text(encoding="utf-8"))
    except OSError:
        return None
    return found.group(1) if found else None


def version() -> str:
    """The built package's version, else the source tree's, else "0+unknown"."""
    try:
        from ._release import VERSION  # type: ignore[import]
        return str(VERSION)
    except ImportError:
        return project_version(SOURCE_TREE_LISTS) or "0+unknown"
