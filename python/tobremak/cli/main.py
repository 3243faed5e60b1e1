"""The `tobremak` command: generate, process, measure and design, on sound files."""

import importlib
import os
import sys
import threading

from . import signals
from .errors import FAILURE_STATUS, USAGE_STATUS, CommandError, describe_os_error, report

# The commands: name -> (the module of this package that runs it, what it does). A command's
# module is imported only when it runs, so `info` needs no plotting and so on.
COMMANDS = {
    "info": ("info", "sample rate, channels, length, format; peak and RMS per channel"),
    "process": ("process", "run an effect chain over a file (filters, equaliser, fades, gain, "
                           "rectify)"),
    "generate": ("generate", "write a sine, cosine, white or pink noise or a pulse train"),
    "spectrum": ("spectrum", "the mean spectrum of a file: its peaks and noise floor; CSV and "
                             "plot"),
    "design": ("design", "a filter's length, -3 and -6 dB points, attenuation; coefficients and "
                         "plot"),
}

HELP = """\
usage: tobremak COMMAND [ARG...]     (tobremak COMMAND --help for one)

Generates, processes, measures and designs, on sound files (any file libsndfile reads), with the
TOBREMAK library doing the signal work.

commands:
{commands}

options:
  -h, --help     this text
  --version      the library's version

examples:
  tobremak generate tone.wav 10 sine 1000 -20
  tobremak process tone.wav smooth.wav lowpass 2000 gain -3
  tobremak spectrum smooth.wav --plot smooth.png
  tobremak design lowpass 2000 --rate 48000 --attenuation 60
  tobremak info smooth.wav

Exit status: 0 done, 1 failed (a file could not be read or written), 2 bad command line.
"""


def _command(name):
    """The main function of the command name (one of COMMANDS), its module imported now."""
    module = importlib.import_module(f"{__package__}.{COMMANDS[name][0]}")
    return module.main


def main(argv=None):
    """Runs the command; returns its exit status (and exits with it when run as a script)."""
    argv = list(sys.argv[1:] if argv is None else argv)
    previous = {}
    try:
        if threading.current_thread() is threading.main_thread():
            previous = signals.install()
        status = _dispatch(argv)
        sys.stdout.flush()
    except CommandError as error:
        report(str(error))
        status = error.status
    except KeyboardInterrupt as stop:
        stop = stop if isinstance(stop, signals.Stopped) else signals.Stopped()
        report(stop.message)
        status = stop.status
    except BrokenPipeError:
        # The reader of standard output stopped early (`| head`): quietly, and nothing more is
        # written there at the exit.
        _drop_stdout()
        status = FAILURE_STATUS
    except MemoryError:
        report("out of memory")
        status = FAILURE_STATUS
    except OSError as error:
        # Standard output or error full or gone, a file-size limit: the system's reason.
        _drop_stdout()
        report(describe_os_error(error))
        status = FAILURE_STATUS
    except Exception as error:  # noqa: BLE001 - a fault of the command itself, still one line
        kind = getattr(error, "kind", None) or type(error).__name__
        report(f"internal error: {kind}: {error}")
        status = FAILURE_STATUS
    finally:
        signals.restore(previous)
    return status


def _drop_stdout():
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, sys.stdout.fileno())
        os.close(null)
    except (OSError, ValueError, AttributeError):
        pass


def _dispatch(argv):
    if not argv or argv[0] in ("-h", "--help", "help"):
        if len(argv) > 1 and argv[0] == "help" and argv[1] in COMMANDS:
            return _command(argv[1])(["--help"])
        commands = "\n".join(f"  {name:<10} {text}" for name, (_, text) in COMMANDS.items())
        print(HELP.format(commands=commands))
        return 0 if argv else USAGE_STATUS
    if argv[0] == "--version":
        import tobremak
        print(f"tobremak {tobremak.version()}")
        return 0
    name = argv[0]
    if name not in COMMANDS:
        report(f"unknown command '{name}' (commands: {', '.join(COMMANDS)}; see tobremak --help)")
        return USAGE_STATUS
    try:
        return _command(name)(argv[1:])
    except SystemExit as done:  # argparse's --help
        return done.code if isinstance(done.code, int) else 0
