"""`process --scheduler ADDRESS --out-dir DIR IN... -- EFFECT...`: a batch on a Dask cluster, one
task per file, each written by a worker as a run on this machine writes it (atomically, the same
bytes), through the paths the workers share with this machine. A long file (more than
CUT_CHUNKS chunks of --chunk frames) is cut into its chunks instead, as --jobs cuts it here: each
chunk a task, primed with the frames before it, and OUT written here from the chunks' bytes in
order (atomically, the same bytes again). Dask runs again elsewhere the tasks of a worker that
dies; what such a worker left half-written is removed here at the end. A failing file is one line,
the batch goes on; Ctrl-C cancels the batch's tasks. One progress bar counts the files as their
tasks complete."""

import argparse
import itertools
import os
import uuid

import numpy as np

from . import audio, batch, output
from .errors import Failure, UsageError, report, shown
from .progress import progress

# Seconds to reach the scheduler.
CONNECT_TIMEOUT = 30
# A file of more chunks than this is cut into them across the cluster.
CUT_CHUNKS = 8


def run(inputs, directory, words, options, connect=None):
    """Runs the batch on the cluster at options.scheduler; returns the exit status."""
    try:
        import distributed
    except ImportError:
        raise UsageError("--scheduler needs Dask's distributed (Debian: python3-distributed)") \
            from None
    # The workers resolve the paths themselves: absolute ones, the same on every machine that
    # shares them.
    inputs = [os.path.abspath(path) for path in inputs]
    targets = batch.outputs(inputs, os.path.abspath(directory), options.suffix)
    settings = argparse.Namespace(**{name: value for name, value in vars(options).items()
                                     if name != "inputs"})
    try:
        # The cluster's own security settings (dask's configuration) apply as they stand.
        client = (connect or distributed.Client)(options.scheduler, timeout=CONNECT_TIMEOUT)
    except (OSError, TimeoutError, ValueError) as error:
        raise Failure(f"--scheduler {options.scheduler}: cannot reach the cluster ({error})") \
            from None
    status = 0
    run_id = uuid.uuid4().hex
    bar = progress(len(inputs), "file", options.quiet, "process")
    futures = {}
    try:
        long = []
        for index, (in_path, out_path) in enumerate(zip(inputs, targets)):
            if _frames(in_path) > CUT_CHUNKS * options.chunk:
                long.append((in_path, out_path))
                continue
            future = client.submit(run_file, in_path, out_path, words, settings,
                                   key=f"tobremak-{run_id}-{index}", pure=False)
            futures[future] = in_path
        try:
            # The long files one after another here, their chunks running beside the short
            # files' tasks.
            remote = _Remote(client, distributed, run_id)
            for in_path, out_path in long:
                failed, message = batch.one(in_path, out_path, words, settings,
                                            lambda *arguments: _cut_file(*arguments, remote))
                if failed:
                    report(message)
                    status = max(status, failed)
                bar.update(1)
            for future in distributed.as_completed(list(futures)):
                try:
                    failed, message = future.result()
                except Exception as error:  # noqa: BLE001 - a task the cluster gave up on
                    failed = 1
                    message = f"{shown(futures[future])}: {type(error).__name__}: {error}"
                if failed:
                    report(message)
                    status = max(status, failed)
                bar.update(1)
        except BaseException:
            client.cancel(list(futures))
            raise
    finally:
        bar.close()
        client.close()
        _remove_leftovers(targets)
    return status


def run_file(in_path, out_path, words, options):
    """A task: one file of the batch, on a worker; (status, message) as batch gives them."""
    from . import effects
    from .process import batch_file
    chain = effects.parse_chain(words, options)
    return batch.one(in_path, out_path, chain, options, batch_file)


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

    def __init__(self, client, distributed, run_id):
        self.client, self.distributed, self.run_id = client, distributed, run_id
        self.jobs = max(1, sum(client.nthreads().values()))
        self.numbers = itertools.count()

    def workers(self, job):
        return _RemoteWorkers(self, job)


class _RemoteWorkers:
    """The shape of workers.Workers over a cluster, for one run of the pipeline: send() submits a
    chunk's task (with its samples where the workers do not read IN), answers() yields the Done
    of each that completed, its bytes put into its slot here, or the task's failure."""

    def __init__(self, remote, job):
        self.remote, self.job = remote, job
        self.shipped = job.shipped()
        self.futures = {}  # future -> the worker number the schedule gave it

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if self.futures:
            self.remote.client.cancel(list(self.futures))
        return False

    def send(self, worker, task):
        from .pipeline import run_remote
        samples = None
        if self.job.in_path is None:
            low, high = task.plan.reads
            samples = np.array(self.job.slots.input(task.slot, high - low, self.job.channels))
        key = f"tobremak-{self.remote.run_id}-chunk-{next(self.remote.numbers)}"
        future = self.remote.client.submit(run_remote, self.shipped, task, samples, key=key,
                                           pure=False)
        self.futures[future] = worker

    def answers(self):
        done, _ = self.remote.distributed.wait(list(self.futures), return_when="FIRST_COMPLETED")
        for future in done:
            worker = self.futures.pop(future)
            try:
                data, answer = future.result()
            except Exception as error:  # noqa: BLE001 - the chunk's failure, the file's
                yield worker, error
                continue
            self.job.slots.output(answer.slot, answer.size)[:] = np.frombuffer(data, np.uint8)
            yield worker, answer


def _remove_leftovers(targets):
    """Removes the temporary files of targets that a worker which died left behind."""
    by_directory = {}
    for target in targets:
        by_directory.setdefault(os.path.dirname(target), []).append(output.temporary_names(target))
    for directory, patterns in by_directory.items():
        try:
            names = os.listdir(os.fsencode(directory))
        except OSError:
            continue
        for name in names:
            if any(pattern.match(name) for pattern in patterns):
                try:
                    os.unlink(os.path.join(os.fsencode(directory), name))
                except FileNotFoundError:
                    pass
