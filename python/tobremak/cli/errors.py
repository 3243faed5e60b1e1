"""How the command reports: one line on stderr, exit status 2 for a usage error and 1 for a failure,
warnings that --quiet silences."""

import os
import sys

PROGRAM = "tobremak"

USAGE_STATUS = 2
FAILURE_STATUS = 1


class CommandError(Exception):
    """A mistake or failure the user is told about in one line, without a traceback."""

    status = FAILURE_STATUS


class UsageError(CommandError):
    """A bad command line: an unknown effect, a missing or out-of-range argument."""

    status = USAGE_STATUS


class Failure(CommandError):
    """The command line was sound, but the work failed: an unreadable file, an unwritable OUT."""

    status = FAILURE_STATUS


def report(message):
    print(f"{PROGRAM}: {message}", file=sys.stderr)


class Warnings:
    """Warnings go to stderr unless the user asked for quiet."""

    def __init__(self, quiet=False):
        self.quiet = quiet

    def __call__(self, message):
        if not self.quiet:
            report(f"warning: {message}")

    def note(self, message):
        if not self.quiet:
            report(f"note: {message}")


def describe_os_error(error):
    """'out.wav: Permission denied' from an OSError."""
    reason = error.strerror or str(error)
    return f"{shown(error.filename)}: {reason}" if error.filename else reason


def shown(path):
    """path as one line of text: the bytes of a name that is not UTF-8 and control characters (a
    newline) written as escapes, so a message about it stays one line."""
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    path = str(path)
    text = path.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
    if text.isprintable():
        return text
    return "".join(char if char.isprintable() else repr(char)[1:-1] for char in text)


class WriteFailed(Exception):
    """A write to OUT that stored less than it was given; the sound output names OUT."""
