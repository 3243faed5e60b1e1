"""Ctrl-C while the `tobremak` command starts: before the command's own signal handling is in
place (the package imports NumPy and the library first), an interrupt ends the command quietly
with "tobremak: interrupted" and status 130, as it does later. Only the command's process is
touched (`python3 -m tobremak`, or the console script), never a program that imports the package.
"""

import os
import sys

# The interpreter's own signal module: `signal` imports enum, whose classes take long enough to
# build for a Ctrl-C to strike in them before the guard is in place.
import _signal


def _interrupted(number, frame):
    os.write(2, b"tobremak: interrupted\n")
    os._exit(128 + _signal.SIGINT)


def _starting_command():
    # `python3 -m tobremak`: the package is imported while the module is being found, with
    # "-m" in sys.argv[0] until then.
    arguments = getattr(sys, "orig_argv", [])
    if sys.argv[:1] == ["-m"]:
        for index, word in enumerate(arguments[:-1]):
            if word == "-m":
                return arguments[index + 1] == "tobremak"
            if word == "-mtobremak":
                return True
        return False
    # The console script: the program run is a file named tobremak.
    main = sys.modules.get("__main__")
    script = getattr(main, "__file__", None)
    return bool(script) and os.path.basename(script) == "tobremak" and \
        os.path.basename(sys.argv[0]) == "tobremak"


def guard():
    """In the command's own process, from now until the command takes over the signals: Ctrl-C
    ends it quietly with status 130."""
    try:
        if _starting_command() and \
                _signal.getsignal(_signal.SIGINT) is _signal.default_int_handler:
            _signal.signal(_signal.SIGINT, _interrupted)
    except (ValueError, OSError):
        pass  # not the main thread, or no signals here
