"""Worker processes: forked before the main process starts any thread, each serving the tasks the
main process sends it through its own pipe and answering through the same pipe. The large data (the
chunks' samples and bytes) stay in memory shared with the main process (Slots); only small messages
go through the pipes.

Each worker runs in a process of its own, so no two of them wait for one interpreter. A worker
ignores Ctrl-C and the other stopping signals (the main process, which the terminal interrupts too,
stops it), ends when its pipe
closes (the main process finished or died), and never returns into the caller's code: it leaves
with os._exit, so nothing of the main process (its open OUT, its cleanup) runs twice.
"""

import mmap
import multiprocessing
import os
import pickle
import signal
from multiprocessing.connection import wait

import numpy as np

from . import signals
from .errors import Failure

# Seconds a stopping worker gets to leave before it is killed.
STOP_TIMEOUT = 5.0


class Slots:
    """count slots of memory shared with the processes forked after it, each an input area of
    input_bytes and an output area of output_bytes. Anonymous: the memory goes with the last process
    that maps it, whatever way the run ends."""

    def __init__(self, count, input_bytes, output_bytes):
        self.count = count
        self.input_bytes = _aligned(input_bytes)
        self.output_bytes = _aligned(output_bytes)
        self.stride = self.input_bytes + self.output_bytes
        self.memory = mmap.mmap(-1, max(1, count * self.stride))

    def holds(self, count, input_bytes, output_bytes):
        """Whether these slots serve as count slots of the sizes given (as large or larger)."""
        return count <= self.count and input_bytes <= self.input_bytes and \
            output_bytes <= self.output_bytes

    def input(self, slot, frames, channels):
        """The input area of slot as float64 (frames, channels)."""
        return np.frombuffer(self.memory, np.float64, frames * channels,
                             slot * self.stride).reshape(frames, channels)

    def output(self, slot, size=None):
        """The output area of slot as a uint8 array (its first size bytes)."""
        return np.frombuffer(self.memory, np.uint8, self.output_bytes if size is None else size,
                             slot * self.stride + self.input_bytes)

    def close(self):
        try:
            self.memory.close()
        except BufferError:
            pass  # a view still alive; the memory goes with it


def _aligned(size, unit=4096):
    return (size + unit - 1) // unit * unit


class Workers:
    """count worker processes, each running serve(connection) until its connection closes.

        with Workers(count, serve) as workers:
            workers.send(worker, task)
            for worker, answer in workers.answers():
                ...

    ready(workers, index), when given, is called as soon as each worker is made, before the
    next: it may send that worker its first tasks and take answers already.

    Leaving the with block normally lets the workers finish and waits for them; leaving it by an
    exception kills them (terminate: asks them with SIGTERM first, for workers that clean up
    after themselves, and kills those still there after STOP_TIMEOUT). A worker that dies raises
    Failure from answers()."""

    def __init__(self, count, serve, terminate=False, ready=None):
        self.serve = serve
        self.terminate = terminate
        self.pids = []
        self.connections = []
        try:
            for index in range(count):
                self._fork()
                if ready is not None:
                    ready(self, index)
        except BaseException as error:
            self.stop(kill=True)
            if isinstance(error, OSError):
                raise Failure(f"cannot start the worker processes: {error.strerror or error}") \
                    from None
            raise

    def _fork(self):
        ours, theirs = multiprocessing.Pipe()
        # A stopping signal (Ctrl-C) waits while the worker is made and recorded: the
        # interpreter's own steps after a fork (and the worker's first lines) would otherwise take
        # it with a traceback, and a worker not yet recorded when it strikes would outlive the
        # stop.
        with signals.held():
            try:
                pid = os.fork()
            except BaseException:
                ours.close()
                theirs.close()
                raise
            if pid == 0:
                self._serve(ours, theirs)
            self.pids.append(pid)
            self.connections.append(ours)
            theirs.close()
            del theirs  # its finaliser runs here, not where a Ctrl-C would be lost in it

    def _serve(self, ours, theirs):
        """The worker's life, from the fork to its exit."""
        status = 1
        try:
            signals.ignore()
            for connection in self.connections + [ours]:
                connection.close()
            self.serve(theirs)
            status = 0
        finally:
            os._exit(status)

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        self.stop(kill=kind is not None)
        return False

    def __del__(self):
        # Workers never stopped: a stop (Ctrl-C) that struck after they were made and before the
        # with block took them over, which then never leaves through __exit__. They are stopped
        # as the stop unwinds, before the command ends, instead of outliving it.
        if any(pid is not None for pid in getattr(self, "pids", ())):
            self.stop(kill=True)

    def send(self, worker, task):
        connection = self.connections[worker]
        try:
            connection.send(task)
        except OSError:
            # A worker that failed answers with its failure and ends: that is the reason.
            answer = None
            try:
                if connection.poll():
                    answer = connection.recv()
            except (EOFError, OSError):
                pass
            if isinstance(answer, BaseException):
                raise answer from None
            raise self._lost(worker) from None

    def let_go(self, worker):
        """Closes the main process's end of worker's pipe: it has answered for everything and
        is ending, so its end is no loss; stop() still waits for it."""
        self.connections[worker].close()

    def answers(self, timeout=None):
        """Waits for answers (at most timeout seconds, when given); yields (worker, answer) for
        each that came."""
        listening = [connection for connection in self.connections if not connection.closed]
        if not listening:
            raise RuntimeError("answers awaited from workers all let go")  # never waits forever
        ready = wait(listening, timeout)
        for connection in ready:
            worker = self.connections.index(connection)
            try:
                answer = connection.recv()
            except (EOFError, OSError):
                raise self._lost(worker) from None
            yield worker, answer

    def _lost(self, worker):
        """The Failure of a worker that ended without answering."""
        pid = self.pids[worker]
        try:
            done, status = os.waitpid(pid, 0)
        except ChildProcessError:
            done, status = 0, 0
        self.pids[worker] = None
        if done and os.WIFSIGNALED(status):
            number = os.WTERMSIG(status)
            how = f"was killed by signal {number} ({signal.Signals(number).name})"
        else:
            how = "ended unexpectedly"
        return Failure(f"a worker process {how}")

    def stop(self, kill=False):
        """Ends every worker: lets it finish (its pipe closes) or kills it, and waits for it."""
        for connection in self.connections:
            connection.close()
        if kill and self.terminate:
            for pid in self.pids:
                if pid is not None:
                    _kill(pid, signal.SIGTERM)
        for index, pid in enumerate(self.pids):
            if pid is None:
                continue
            if kill and self.terminate:
                if not _exited(pid, STOP_TIMEOUT):
                    _kill(pid)
            elif kill:
                _kill(pid)
            elif not _exited(pid, STOP_TIMEOUT):
                _kill(pid)
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass
            self.pids[index] = None


def _kill(pid, number=signal.SIGKILL):
    try:
        os.kill(pid, number)
    except ProcessLookupError:
        pass


def _exited(pid, timeout):
    """Whether pid has ended within timeout seconds (it is then still to be reaped)."""
    try:
        descriptor = os.pidfd_open(pid)
    except (AttributeError, OSError):
        return True  # waitpid will wait for it
    try:
        return bool(wait([descriptor], timeout))
    finally:
        os.close(descriptor)


class WorkerError(Exception):
    """An exception of a worker that does not survive the pipe as itself (one whose class takes
    other arguments than it pickles, such as the library's TobremakError): its class's name and
    its text. The command reports it as it would the exception itself."""

    def __init__(self, kind, text):
        super().__init__(kind, text)
        self.kind, self.text = kind, text

    def __str__(self):
        return self.text


def portable(error):
    """error as the main process can receive it: itself when it survives a round trip through
    pickle, else a WorkerError."""
    try:
        pickle.loads(pickle.dumps(error))
        return error
    except Exception:  # noqa: BLE001 - whatever keeps it from travelling
        return WorkerError(type(error).__name__, str(error))
