"""The `tobremak` command (`python3 -m tobremak`, or the console script `tobremak`)."""

from .. import _startup
from .main import main as _main


def main(argv=None):
    """Runs the command on argv (default: the process's own arguments); returns its exit status.
    Run as the command itself (no argv given, in the command's own process), it ends the process
    with that status at once."""
    status = _main(argv)
    if argv is None:
        _startup.leave(status)
    return status


__all__ = ["main"]
