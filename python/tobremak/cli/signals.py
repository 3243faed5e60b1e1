"""The signals that stop the command: Ctrl-C (SIGINT), and SIGTERM, SIGHUP, SIGQUIT and SIGALRM
handled the same way. Each raises Stopped (a KeyboardInterrupt) in the main thread, so the command
cleans up as it unwinds (temporary files removed, workers stopped) and exits with 128 + the
signal's number. The worker processes ignore them: the main process stops its workers."""

import contextlib
import signal

STOPPING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM)


class Stopped(KeyboardInterrupt):
    """A stopping signal arrived; number: which."""

    def __init__(self, number=signal.SIGINT):
        super().__init__(number)
        self.number = number

    @property
    def status(self):
        return 128 + self.number

    @property
    def message(self):
        if self.number == signal.SIGINT:
            return "interrupted"
        return f"stopped by {signal.Signals(self.number).name}"


def _stop(number, frame):
    raise Stopped(number)


def install():
    """Every stopping signal raises Stopped from now on, and a write beyond the file-size limit
    (ulimit -f) fails with its reason instead of killing the command (the main thread only may
    call it). Returns the handlers it replaced, for restore()."""
    previous = {number: signal.signal(number, _stop) for number in STOPPING}
    if hasattr(signal, "SIGXFSZ"):
        previous[signal.SIGXFSZ] = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    return previous


def restore(previous):
    """Puts back the handlers install() replaced (the command run inside another program)."""
    for number, handler in previous.items():
        signal.signal(number, handler)


def ignore():
    """A worker's: every stopping signal ignored."""
    for number in STOPPING:
        signal.signal(number, signal.SIG_IGN)


@contextlib.contextmanager
def held():
    """Holds the stopping signals over a stretch that must not be cut (a fork and the recording
    of its child): one that arrives is raised as Stopped at the end. Blocking them would not do:
    another thread of the process (a numerical library's) may take a blocked signal."""
    arrived = []
    previous = {number: signal.signal(number, lambda number, frame: arrived.append(number))
                for number in STOPPING}
    try:
        yield
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)
    if arrived:
        raise Stopped(arrived[0])
