"""Builds the package with the shared library inside it, so an installed package needs nothing else.

The library is the one TOBREMAK_LIBRARY names when it is set, else the one built in this source
checkout (build/default, then the newest of the other build trees). Without either the package is
built without it and loads the library from the system (after cmake --install into a system
prefix). Metadata: pyproject.toml.
"""

import importlib.util
import shutil
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = Path(__file__).resolve().parent
LIBRARY = "libtobremak.so.1"


def _search():
    """tobremak/_search.py, the package's own library search, loaded alone (importing the
    package would load the library)."""
    found = importlib.util.spec_from_file_location("_tobremak_search",
                                                   HERE / "tobremak" / "_search.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def built_library():
    return _search().built_library(HERE.parent)


class CarryLibrary(build_py):
    def run(self):
        super().run()
        library = built_library()
        if library is None:
            self.announce("no built libtobremak found: the package will use the system's", 2)
            return
        target = Path(self.build_lib) / "tobremak" / LIBRARY
        # The file itself, not a link, so the installed package does not depend on the checkout.
        shutil.copyfile(library.resolve(), target)
        self.announce(f"carrying {library} as {target}", 2)


class PlatformDistribution(Distribution):
    """A wheel with a shared library inside is for this platform only."""

    def has_ext_modules(self):
        return built_library() is not None


setup(cmdclass={"build_py": CarryLibrary}, distclass=PlatformDistribution)
