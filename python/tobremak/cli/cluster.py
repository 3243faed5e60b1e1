"""`process --scheduler ADDRESS --out-dir DIR IN... -- EFFECT...`: a batch on a Dask cluster, one
task per file, each written by a worker as a run on this machine writes it (atomically, the same
bytes), through the paths the workers share with this machine. Dask runs again elsewhere the tasks
of a worker that dies; what such a worker left half-written is removed here at the end. A failing
file is one line, the batch goes on; Ctrl-C cancels the batch's tasks. One progress bar counts the
files as their tasks complete."""

import argparse
import os
import uuid

from . import batch, output
from .errors import Failure, UsageError, report, shown
from .progress import progress

# Seconds to reach the scheduler.
CONNECT_TIMEOUT = 30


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
        for index, (in_path, out_path) in enumerate(zip(inputs, targets)):
            future = client.submit(run_file, in_path, out_path, words, settings,
                                   key=f"tobremak-{run_id}-{index}", pure=False)
            futures[future] = in_path
        try:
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
