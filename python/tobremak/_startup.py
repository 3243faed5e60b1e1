"""The `tobremak` command's own process at its two ends, never a program that imports the package:

- Ctrl-C while it starts: before the command's own signal handling is in place (the package
  imports NumPy and the library first), an interrupt ends the command quietly with "tobremak:
  interrupted" and status 130, as it does later;
- its exit: once the command is done (every output on the disk, the exit handlers run, the
  standard streams flushed) the process leaves at once, without the interpreter tearing down each
  module and object one by one (40 to 50 ms with NumPy loaded, more than most short runs take).

The command's process is `python3 -m tobremak` or the console script, as seen when the package is
first imported.
"""

import os
import sys

# The interpreter's own signal module: `signal` imports enum, whose classes take long enough to
# build for a Ctrl-C to strike in them before the guard is in place.
import _signal


# Whether this process is the command itself (set by guard(), as the package is imported).
_command = False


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
    global _command
    _command = _starting_command()
    try:
        if _command and _signal.getsignal(_signal.SIGINT) is _signal.default_int_handler:
            _signal.signal(_signal.SIGINT, _interrupted)
    except (ValueError, OSError):
        pass  # not the main thread, or no signals here


def leave(status):
    """Ends the command's own process with status, its work done: the exit handlers run and the
    standard streams flushed, then out at once. Returns (and the interpreter exits as usual) in
    any other process, while another thread runs, or when a stream cannot be flushed (the
    interpreter then reports it as it always does)."""
    import threading
    if not _command or threading.active_count() != 1 or \
            threading.current_thread() is not threading.main_thread():
        return
    try:
        for stream in (sys.stdout, sys.stderr):
            if stream is not None:
                stream.flush()
        import atexit
        atexit._run_exitfuncs()
        for stream in (sys.stdout, sys.stderr):
            if stream is not None:
                stream.flush()
    except (OSError, ValueError):
        return
    os._exit(status)
