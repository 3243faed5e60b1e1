"""Batches on a Dask cluster: one task per file, run by the cluster's workers through the paths
they share with this machine, each giving what the same file gives here. Cluster holds what every
batch does with the cluster (the connection, the tasks under this run's own keys, their
completions, the cancelling of what is left on the way out); file_tasks counts the files' tasks
on one progress bar as they complete.

`process --scheduler ADDRESS --out-dir DIR IN... -- EFFECT...`: each file written by a worker as a
run on this machine writes it (atomically, the same bytes). A long file (more than CUT_CHUNKS
chunks of --chunk frames) is cut into its chunks instead, as --jobs cuts it here: each chunk a
task, primed with the frames before it, and OUT written here from the chunks' bytes in order
(atomically, the same bytes again). Dask runs again elsewhere the tasks of a worker that dies;
what such a worker left half-written is removed here at the end. A failing file is one line, the
batch goes on; Ctrl-C cancels the batch's tasks.

`spectrum --scheduler ADDRESS IN...`: each file measured by a worker (in_order), the measurements
taken here in the order of the files, so the command prints and writes what it does without the
cluster."""

import argparse
import itertools
import os
import uuid

import numpy as np

from . import audio, batch, output
from .errors import FAILURE_STATUS, Failure, UsageError, report, shown
from .progress import progress

# Seconds to reach the scheduler.
CONNECT_TIMEOUT = 30
# A file of more chunks than this is cut into them across the cluster.
CUT_CHUNKS = 8


class Cluster:
    """This run's connection to the cluster at address, a context manager: tasks submitted under
    keys of this run alone, their completions taken, and on the way out the tasks not taken yet
    (Ctrl-C, a failure here) cancelled before the client closes. The cluster's own security
    settings (Dask's configuration, a tls:// address's certificates) apply as they stand."""

    def __init__(self, address, connect=None):
        try:
            import distributed
        except ImportError:
            raise UsageError("--scheduler needs Dask's distributed (Debian: python3-distributed)") \
                from None
        self.distributed = distributed
        try:
            self.client = (connect or distributed.Client)(address, timeout=CONNECT_TIMEOUT)
        except (OSError, TimeoutError, TypeError, ValueError) as error:
            # TypeError: a tls:// address without the certificates in Dask's configuration.
            raise Failure(f"--scheduler {address}: cannot reach the cluster ({error})") from None
        self.run_id = uuid.uuid4().hex
        self.numbers = itertools.count()
        self.pending = set()  # the futures submitted whose results were not taken yet

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        try:
            self.cancel(list(self.pending))
        finally:
            self.client.close()
        return False

    def threads(self):
        """The threads of the cluster's workers, at least 1."""
        return max(1, sum(self.client.nthreads().values()))

    def submit(self, function, *arguments):
        """The future of function(*arguments) run on a worker, under a key of this run."""
        key = f"tobremak-{self.run_id}-{next(self.numbers)}"
        future = self.client.submit(function, *arguments, key=key, pure=False)
        self.pending.add(future)
        return future

    def completed(self, futures, first=False):
        """Yields (future, result, None) or (future, None, the exception) for each of futures as
        it completes; first: only those complete at the first completion."""
        if first:
            done, _ = self.distributed.wait(list(futures), return_when="FIRST_COMPLETED")
        else:
            done = self.distributed.as_completed(list(futures))
        for future in done:
            self.pending.discard(future)
            try:
                result = future.result()
            except Exception as error:  # noqa: BLE001 - the task's failure, the caller's to tell
                yield future, None, error
                continue
            yield future, result, None

    def cancel(self, futures):
        """Cancels futures on the cluster (those not taken yet)."""
        futures = [future for future in futures if future in self.pending]
        self.pending.difference_update(futures)
        if futures:
            self.client.cancel(futures)


def file_tasks(cluster, tasks, bar):
    """Yields (index, status, message, value) of each file's task as it completes, counted on
    bar; tasks: future -> (the file's index, its name). A task returns (status, message,
    value); one the cluster gave up on (its workers died too often) is a failure naming the
    file."""
    for future, result, error in cluster.completed(tasks):
        index, name = tasks[future]
        if error is not None:
            result = FAILURE_STATUS, f"{shown(name)}: {type(error).__name__}: {error}", None
        bar.update(1)
        yield (index, *result)


def _settings(options, leave_out):
    """options without the field leave_out (the batch's files), for the tasks."""
    return argparse.Namespace(**{name: value for name, value in vars(options).items()
                                 if name != leave_out})


def in_order(names, task, options, take, description, connect=None):
    """Runs task(path, options, name) for every file of names on the cluster at
    options.scheduler (path: the name made absolute, which the workers resolve; options without
    the files, quiet); take(status, message, value) for each file's answer, in the order of
    names, while one bar counts the tasks as they complete."""
    settings = _settings(options, "files")
    settings.quiet = True
    with Cluster(options.scheduler, connect) as cluster:
        bar = progress(len(names), "file", options.quiet, description)
        try:
            tasks = {cluster.submit(task, os.path.abspath(name), settings, name): (index, name)
                     for index, name in enumerate(names)}
            answers, taken = {}, 0
            for index, *answer in file_tasks(cluster, tasks, bar):
                answers[index] = answer
                while taken in answers:
                    take(*answers.pop(taken))
                    taken += 1
        finally:
            bar.close()


def run(inputs, directory, words, options, connect=None):
    """Runs the process batch on the cluster at options.scheduler; returns the exit status."""
    # The workers resolve the paths themselves: absolute ones, the same on every machine that
    # shares them.
    inputs = [os.path.abspath(path) for path in inputs]
    targets = batch.outputs(inputs, os.path.abspath(directory), options.suffix)
    settings = _settings(options, "inputs")
    status = 0
    try:
        with Cluster(options.scheduler, connect) as cluster:
            bar = progress(len(inputs), "file", options.quiet, "process")
            try:
                tasks, long = {}, []
                for index, (in_path, out_path) in enumerate(zip(inputs, targets)):
                    if _frames(in_path) > CUT_CHUNKS * options.chunk:
                        long.append((in_path, out_path))
                        continue
                    tasks[cluster.submit(run_file, in_path, out_path, words, settings)] = \
                        (index, in_path)
                # The long files one after another here, their chunks running beside the short
                # files' tasks.
                remote = _Remote(cluster)
                for in_path, out_path in long:
                    failed, message = batch.one(in_path, out_path, words, settings,
                                                lambda *arguments: _cut_file(*arguments, remote))
                    if failed:
                        report(message)
                        status = max(status, failed)
                    bar.update(1)
                for _, failed, message, _ in file_tasks(cluster, tasks, bar):
                    if failed:
                        report(message)
                        status = max(status, failed)
            finally:
                bar.close()
    finally:
        output.remove_orphans(targets)
    return status


def run_file(in_path, out_path, words, options):
    """A task: one file of the batch, on a worker; (status, message, None), the status and
    message as batch gives them."""
    from . import effects
    from .process import batch_file
    chain = effects.parse_chain(words, options)
    return (*batch.one(in_path, out_path, chain, options, batch_file), None)


def _frames(path):
    """The frames of the file at path; 0 where it cannot be read (its task reports why)."""
    try:
        with audio.open_input(path) as sound:
            return sound.frames
    except Exception:  # noqa: BLE001 - the file's own task fails with the reason
        return 0


def _cut_file(in_path, out_path, words, options, remote):
    """A long file of the batch: its chunks on the cluster, OUT written here."""
    from . import effects
    from .errors import Warnings
    from .process import process_file
    chain = effects.parse_chain(words, options)
    process_file(in_path, out_path, chain, options, Warnings(options.quiet), quiet=True,
                 remote=remote)


class _Remote:
    """The cluster as the pipeline's workers: a chunk's task submitted for each chunk, as many at
    a time as the cluster has threads, two each."""

    def __init__(self, cluster):
        self.cluster = cluster
        self.jobs = cluster.threads()

    def workers(self, job):
        return _RemoteWorkers(self.cluster, job)


class _RemoteWorkers:
    """The shape of workers.Workers over a cluster, for one run of the pipeline: send() submits a
    chunk's task (with its samples where the workers do not read IN), answers() yields the Done
    of each that completed, its bytes put into its slot here, or the task's failure."""

    def __init__(self, cluster, job):
        self.cluster, self.job = cluster, job
        self.shipped = job.shipped()
        self.futures = {}  # future -> the worker number the schedule gave it

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        self.cluster.cancel(list(self.futures))
        return False

    def send(self, worker, task):
        from .pipeline import run_remote
        samples = None
        if self.job.in_path is None:
            low, high = task.plan.reads
            samples = np.array(self.job.slots.input(task.slot, high - low, self.job.channels))
        self.futures[self.cluster.submit(run_remote, self.shipped, task, samples)] = worker

    def answers(self):
        for future, result, error in self.cluster.completed(self.futures, first=True):
            worker = self.futures.pop(future)
            if error is not None:
                # The chunk's failure, the file's.
                yield worker, error
                continue
            data, answer = result
            self.job.slots.output(answer.slot, answer.size)[:] = np.frombuffer(data, np.uint8)
            yield worker, answer
