"""Where the TOBREMAK shared library is looked for, written once: the package's loader
(tobremak._native) takes the first of candidates() that loads, setup.py carries the library a
source checkout built (built_library()), and cmake --install writes the location file that says
where it installed the library (python3 _search.py write-location ...).

The order of candidates():

1. the path in the environment variable TOBREMAK_LIBRARY (and only there, when it is set);
2. where the library was installed beside this package (the location file _location.py, written
   by cmake --install), first relative to the package, then absolute;
3. libtobremak.so.1 or libtobremak.so in the package itself (a pip install carries it) or next to
   it;
4. in a source checkout, the build trees build/default, then the other build/* trees, newest
   first;
5. what ctypes.util.find_library("tobremak") reports, and libtobremak.so.1 on the loader's own
   search path (LD_LIBRARY_PATH, the system directories).

candidates() yields them one at a time, so the loader looks no further than the first that loads:
the system's search (5., which runs ldconfig) is asked only when nothing before it loads.

Only the standard library, and nothing of the package: setup.py and CMake run this file alone.
"""

import os
import sys
from pathlib import Path

LIBRARY_NAMES = ("libtobremak.so.1", "libtobremak.so")
ENVIRONMENT = "TOBREMAK_LIBRARY"
LOCATION_FILE = "_location.py"


def configured():
    """The library TOBREMAK_LIBRARY names, or None when it is not set."""
    return os.environ.get(ENVIRONMENT) or None


def _modified(path):
    try:
        return path.stat().st_mtime
    except OSError:
        return 0.0


def build_trees(checkout):
    """The libraries built in the source checkout at checkout (the directory of the top
    CMakeLists.txt): build/default first, then the other build trees, newest first."""
    checkout = Path(checkout)
    build = checkout / "build"
    if not (checkout / "CMakeLists.txt").exists() or not build.is_dir():
        return []
    trees = [tree for tree in build.iterdir() if (tree / LIBRARY_NAMES[0]).exists()]
    trees.sort(key=lambda tree: (tree.name != "default", -_modified(tree / LIBRARY_NAMES[0])))
    return [str(tree / LIBRARY_NAMES[0]) for tree in trees]


def installed(package):
    """The library the location file in the package directory package names (relative to the
    package first, then absolute), those that exist."""
    location = Path(package) / LOCATION_FILE
    if not location.is_file():
        return []
    # The file cmake --install wrote: two assignments (see write_location).
    settings = {}
    exec(compile(location.read_text(), str(location), "exec"), settings)
    found = []
    relative = settings.get("LIBRARY_RELATIVE")
    if relative:
        found.append(os.path.normpath(os.path.join(package, relative)))
    absolute = settings.get("LIBRARY_ABSOLUTE")
    if absolute:
        found.append(absolute)
    return [path for path in found if os.path.exists(path)]


def candidates(package):
    """Every library to try, in order, for the package in the directory package: each looked
    for only once the ones before it were taken and did not load."""
    named = configured()
    if named:
        yield named
        return
    package = Path(package)
    yield from installed(package)
    for directory in (package, package.parent):
        for name in LIBRARY_NAMES:
            if (directory / name).exists():
                yield str(directory / name)
    yield from build_trees(package.parent.parent)
    import ctypes.util  # a few milliseconds, and ldconfig run: the last resort only
    system = ctypes.util.find_library("tobremak")
    if system:
        yield system
    yield LIBRARY_NAMES[0]


def built_library(checkout):
    """The library a package built from the checkout carries: the one TOBREMAK_LIBRARY names
    (which must be a file), else the first build tree's, else None."""
    named = configured()
    if named:
        if not Path(named).is_file():
            raise SystemExit(f"{ENVIRONMENT} names {named}, which is not a file")
        return Path(named)
    trees = build_trees(checkout)
    return Path(trees[0]) if trees else None


def write_location(path, relative, absolute):
    """Writes the location file: the installed library relative to the package directory
    (empty when there is no relative path) and absolute."""
    Path(path).write_text(
        '"""Where the library was installed with this package (written by cmake --install)."""\n'
        "\n"
        f"LIBRARY_RELATIVE = {relative!r}\n"
        f"LIBRARY_ABSOLUTE = {absolute!r}\n")


if __name__ == "__main__":
    if len(sys.argv) != 5 or sys.argv[1] != "write-location":
        sys.exit("usage: python3 _search.py write-location FILE RELATIVE ABSOLUTE")
    write_location(*sys.argv[2:])
