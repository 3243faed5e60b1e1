"""`tobremak process --out-dir DIR IN... -- EFFECT [ARG...]...`: one chain over many files in one
run. Each file goes to DIR under its own name (--suffix changes the type), written as a single run
writes it (atomically, the same bytes). The files run side by side on --jobs worker processes,
each file in one of them; a failing file is reported in one line and the others go on; the exit
status tells of the worst at the end. One progress bar counts the files."""

import os
import signal

from . import signals
from .errors import FAILURE_STATUS, CommandError, Failure, UsageError, report, shown
from .progress import progress
from .workers import Workers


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
    status = 0
    bar = progress(len(inputs), "file", options.quiet, "process")
    try:
        with Workers(jobs, _serving(inputs, targets, chain, options, run_file),
                     terminate=True) as workers:
            waiting = [0] * jobs
            sent = answered = 0
            while answered < len(inputs):
                for worker in range(jobs):
                    # Two files per worker: its next waits while it runs one.
                    while sent < len(inputs) and waiting[worker] < 2:
                        workers.send(worker, sent)
                        waiting[worker] += 1
                        sent += 1
                for worker, (index, failed, message) in workers.answers():
                    waiting[worker] -= 1
                    answered += 1
                    if failed:
                        report(message)
                        status = max(status, failed)
                    bar.update(1)
    finally:
        bar.close()
    return status


def _serving(inputs, targets, chain, options, run_file):
    def serve(connection):
        # The main process stops a batch worker with SIGTERM: it unwinds as a stopped command
        # does, so the file it was writing leaves nothing behind.
        signal.signal(signal.SIGTERM, signals._stop)
        while True:
            try:
                index = connection.recv()
            except EOFError:
                return
            connection.send((index,) + one(inputs[index], targets[index], chain, options,
                                            run_file))
    return serve


def one(in_path, out_path, chain, options, run_file):
    """(status, message) of one file: (0, None), or the failure's status and line."""
    try:
        run_file(in_path, out_path, chain, options)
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
