"""Fixtures of the command's tests: the sox-made files of the session and the command run in
this process."""

import shutil

import pytest
from .command_support import Result, Sounds

from tobremak.cli import main


@pytest.fixture(scope="session", autouse=True)
def _needs_sox():
    if shutil.which("sox") is None:
        pytest.fail("sox is needed to make the test files (Debian: sox)")


@pytest.fixture(scope="session")
def sounds(tmp_path_factory):
    return Sounds(tmp_path_factory.mktemp("sounds"))


@pytest.fixture
def run(capsys):
    """run(*words) -> Result: the command in this process."""

    def invoke(*words):
        capsys.readouterr()
        status = main([str(word) for word in words])
        captured = capsys.readouterr()
        return Result(status, captured.out, captured.err)

    return invoke
