"""`tobremak process --out-dir DIR IN... -- EFFECT [ARG...]...`: one chain over many files in one
run. Each file goes to DIR under its own name (--suffix changes the type), written as a single run
writes it (atomically, the same bytes). The files run side by side on --jobs worker processes,
each file in one of them; a failing file is reported in one line and the others go on; the exit
status tells of the worst at the end. One progress bar counts the files.

A worker puts its files in place in groups: it writes each whole into its temporary file, and once
GROUP files are written, or no file waits for it, syncs them all, renames them and syncs the
directory (output.commit_group). A file counts as done, and the command succeeds, only once its
group is in place; a stopped worker removes the temporary files of its group."""

import os
import signal

from . import output, signals
from .errors import FAILURE_STATUS, CommandError, Failure, UsageError, report, shown
from .progress import progress
from .workers import Workers

# Files a worker writes before it puts them in place together.
GROUP = 16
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
    status = 0
    bar = progress(len(inputs), "file", options.quiet, "process")
    try:
        with Workers(jobs, _serving(inputs, targets, chain, options, run_file),
                     terminate=True) as workers:
            waiting = [0] * jobs
            sent = answered = 0
            while answered < len(inputs):
                for worker in range(jobs):
                    while sent < len(inputs) and waiting[worker] < QUEUED:
                        workers.send(worker, sent)
                        waiting[worker] += 1
                        sent += 1
                for worker, (taken, finished) in workers.answers():
                    waiting[worker] -= taken
                    for failed, message in finished:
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
        # does, so the file it was writing and the group waiting to be put in place leave
        # nothing behind.
        signal.signal(signal.SIGTERM, signals._stop)
        # Each answer: (the files taken up since the last one, [(status, message) of each file
        # done]); a written file is done once its group is in place.
        group = []
        try:
            while True:
                if group and (len(group) >= GROUP or not connection.poll()):
                    connection.send((0, _commit(group)))
                try:
                    index = connection.recv()
                except EOFError:
                    break
                written = len(group)
                result = one(inputs[index], targets[index], chain, options, run_file, group)
                connection.send((1, [] if len(group) > written else [result]))
        finally:
            # Left with files not in place only when the main process gave up the batch.
            for each in group:
                each.discard()
    return serve


def _commit(group):
    """Puts a worker's group in place and empties it; the (status, message) of each file."""
    failures = output.commit_group(group)
    group.clear()
    return [(0, None) if failure is None else (failure.status, str(failure))
            for failure in failures]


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
