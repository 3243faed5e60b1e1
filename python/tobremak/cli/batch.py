"""`tobremak process --out-dir DIR IN... -- EFFECT [ARG...]...`: one chain over many files in one
run. Each file goes to DIR under its own name (--suffix changes the type), written as a single run
writes it (atomically, the same bytes). The files run side by side on --jobs worker processes,
each file in one of them; a failing file is reported in one line and the others go on; the exit
status tells of the worst at the end. One progress bar counts the files.

A worker puts its files in place in groups: it writes each whole into its temporary file, sets
the disk writing it at once and hands it to its committing thread, which syncs all the files
handed over since its last group, renames them and syncs the directory (output.commit_group)
while the worker writes the next ones: the waits for the disk overlap the work, and the faster
the files come the fewer journal commits they cost. A file counts as done, and the command
succeeds, only once its group is in place; a stopped worker removes the temporary files not
yet in place."""

import os
import queue
import signal
import threading

from . import output, signals
from .errors import FAILURE_STATUS, CommandError, Failure, UsageError, report, shown
from .progress import progress
from .workers import Workers

# The most files put in place together.
GROUP = 32
# Files sent to a worker and not yet taken up: its next waits while it runs one.
QUEUED = 2


def outputs(inputs, directory, suffix):
    """The output path of each input: directory/<its name>, with suffix as its extension when
    given (the directory made when missing); UsageError when two inputs would meet there."""
    if os.path.exists(directory) and not os.path.isdir(directory):
        raise UsageError(f"--out-dir {shown(directory)}: not a directory")
    try:
        os.makedirs(directory, exist_ok=True)
    except OSError as error:
        raise Failure(f"cannot make --out-dir {shown(directory)}: "
                      f"{error.strerror or error}") from None
    paths, seen = [], {}
    for path in inputs:
        name = os.path.basename(path)
        if suffix:
            name = os.path.splitext(name)[0] + "." + suffix.lstrip(".")
        target = os.path.join(directory, name)
        if target in seen:
            raise UsageError(f"{shown(path)} and {shown(seen[target])} would both be written to "
                             f"{shown(target)}")
        seen[target] = path
        paths.append(target)
    return paths


def run(inputs, directory, chain, options, run_file, jobs):
    """Runs run_file(in_path, out_path, chain, options, quiet) for every input on jobs worker
    processes; returns the exit status (0, or the worst of the failures)."""
    targets = outputs(inputs, directory, options.suffix)
    jobs = max(1, min(jobs, len(inputs)))
    dealing = _Dealing(len(inputs), progress(len(inputs), "file", options.quiet, "process"))
    try:
        # Each worker gets its first files as soon as it is made, and the answers are taken
        # while the others are made: a fork costs milliseconds.
        with Workers(jobs, _serving(inputs, targets, chain, options, run_file), terminate=True,
                     ready=dealing.started) as workers:
            while dealing.answered < len(inputs):
                dealing.deal(workers)
                dealing.take(workers)
    except BaseException:
        # A worker killed by a signal leaves the files it was writing; the others have ended.
        output.remove_orphans(targets)
        raise
    finally:
        dealing.bar.close()
    return dealing.status


class _Dealing:
    """The main process's side of a batch: the files sent to the workers, QUEUED at most
    waiting for each, and the answers counted. Once every file is sent, each worker is told
    that no more come (None): it ends as soon as its own files are in place, while the others
    still work, and its pipe is let go once it has answered for all of them."""

    def __init__(self, count, bar):
        self.count, self.bar = count, bar
        # Per worker made so far: files sent and not yet taken up; files sent and not yet
        # answered for; whether it was told that no more come.
        self.waiting, self.owed, self.told = [], [], []
        self.sent = self.answered = self.status = 0

    def started(self, workers, worker):
        self.waiting.append(0)
        self.owed.append(0)
        self.told.append(False)
        self.deal(workers)
        self.take(workers, timeout=0)

    def deal(self, workers):
        for worker, waiting in enumerate(self.waiting):
            while self.sent < self.count and waiting < QUEUED:
                workers.send(worker, self.sent)
                waiting += 1
                self.owed[worker] += 1
                self.sent += 1
            self.waiting[worker] = waiting
            if self.sent == self.count and not self.told[worker]:
                workers.send(worker, None)
                self.told[worker] = True
                self._let_go_when_done(workers, worker)

    def take(self, workers, timeout=None):
        for worker, (taken, finished) in workers.answers(timeout):
            self.waiting[worker] -= taken
            self.owed[worker] -= len(finished)
            for failed, message in finished:
                self.answered += 1
                if failed:
                    report(message)
                    self.status = max(self.status, failed)
                self.bar.update(1)
            self._let_go_when_done(workers, worker)

    def _let_go_when_done(self, workers, worker):
        if self.told[worker] and self.owed[worker] == 0:
            workers.let_go(worker)


def _serving(inputs, targets, chain, options, run_file):
    def serve(connection):
        # The main process stops a batch worker with SIGTERM: it unwinds as a stopped command
        # does, so the file it was writing and those waiting to be put in place leave nothing
        # behind.
        signal.signal(signal.SIGTERM, signals._stop)
        # Each answer: (the files taken up since the last one, [(status, message) of each file
        # done]); a written file is done once its group is in place.
        written = []  # the file just written, until the committer has it
        committer = _Committer(connection)
        stopped = True
        try:
            while True:
                try:
                    index = connection.recv()
                except EOFError:
                    break
                if index is None:
                    break  # no more files
                result = one(inputs[index], targets[index], chain, options, run_file, written)
                committer.send((1, [] if written else [result]))
                if written:
                    start_writing_back(written[0].descriptor)
                    committer.commit(written[0])
                    written.clear()
            stopped = False
        finally:
            # Left with files not in place only when the main process gave up the batch.
            committer.stop(stopped)
            for each in written:
                each.discard()
    return serve


def start_writing_back(descriptor):
    """Sets the disk writing the whole file at descriptor now, without waiting for it: the
    group's sync then finds most of it written, and the last groups of a batch wait for less.
    Linux starts writing a file's dirty pages back when told that they are not needed again
    (nothing here reads the file back, so its pages may leave the cache once written);
    elsewhere nothing happens."""
    advise = getattr(os, "posix_fadvise", None)
    if advise is None:
        return
    try:
        advise(descriptor, 0, 0, os.POSIX_FADV_DONTNEED)
    except OSError:
        pass  # only a hint: the group's sync still writes the file


class _Committer:
    """A worker's thread that puts the files handed to it in place, in groups, and answers for
    them; started once for the worker's life. send() is the worker's way to answer too (one
    message at a time through the pipe)."""

    def __init__(self, connection):
        self.connection = connection
        self.lock = threading.Lock()
        self.waiting = queue.SimpleQueue()
        self.thread = None

    def send(self, message):
        with self.lock:
            self.connection.send(message)

    def commit(self, written):
        """Hands over a file written whole (an output.Output) to be put in place."""
        if self.thread is None:
            thread = threading.Thread(target=self._run, name="tobremak-commit", daemon=True)
            thread.start()
            self.thread = thread
        self.waiting.put(written)

    def _run(self):
        while True:
            group = [self.waiting.get()]
            # With it, every file handed over meanwhile.
            while group[-1] is not None and len(group) < GROUP:
                try:
                    group.append(self.waiting.get_nowait())
                except queue.Empty:
                    break
            ending = group[-1] is None
            group = [each for each in group if each is not None]
            if not group:
                return
            try:
                failures = output.commit_group(group)
                self.send((0, [(0, None) if failure is None else (failure.status, str(failure))
                               for failure in failures]))
            except BaseException:  # noqa: B036 - the pipe gone: the batch was given up
                for each in group:
                    each.discard()
                self._drain()
                return
            if ending:
                return

    def _drain(self):
        """Discards the files still waiting."""
        while True:
            try:
                each = self.waiting.get_nowait()
            except queue.Empty:
                return
            if each is not None:
                each.discard()

    def stop(self, stopped):
        """Waits for the files handed over so far to be put in place, or, once the worker was
        stopped, for the group in hand only, and discards the rest."""
        if stopped:
            self._drain()
        if self.thread is not None:
            self.waiting.put(None)
            self.thread.join()
        self._drain()


def one(in_path, out_path, chain, options, run_file, pending=None):
    """(status, message) of one file: (0, None), or the failure's status and line. pending: a
    list for OUT's output.Output to be committed with others, when run_file takes one."""
    try:
        if pending is None:
            run_file(in_path, out_path, chain, options)
        else:
            run_file(in_path, out_path, chain, options, pending)
    except CommandError as error:
        text = str(error)
        named = shown(in_path) in text or shown(out_path) in text
        return error.status, text if named else f"{shown(in_path)}: {text}"
    except MemoryError:
        return FAILURE_STATUS, f"{shown(in_path)}: out of memory"
    except OSError as error:
        return FAILURE_STATUS, f"{shown(in_path)}: {error.strerror or error}"
    except signals.Stopped:
        raise
    except Exception as error:  # noqa: BLE001 - a fault of the command itself, still one line
        return FAILURE_STATUS, f"{shown(in_path)}: internal error: {type(error).__name__}: {error}"
    return 0, None
