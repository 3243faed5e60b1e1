"""`tobremak process`: the file streamed through the effect chain in chunks.

A reader thread reads the file in blocks and hands out each chunk's input (with the frames its
filters reach before and after it); a pool of worker threads runs the chain on the chunks, one set
of records per chunk (the library releases the interpreter inside each call); the main thread writes
the chunks in order. A fixed number of chunks is in flight, so memory does not grow with the file.
"""

import collections
import os
import queue
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import soundfile

from . import audio
from .chain import Chain
from .errors import Failure
from .progress import progress

DEFAULT_CHUNK = 131072


def available_cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


class Timings:
    """Seconds spent reading, filtering (summed over the workers) and writing."""

    def __init__(self):
        self.reading = 0.0
        self.filtering = 0.0
        self.writing = 0.0
        self.lock = threading.Lock()

    def add_filtering(self, seconds):
        with self.lock:
            self.filtering += seconds


class _Reader(threading.Thread):
    """Reads the file in order and queues (plan, samples) for every chunk; None at the end, or the
    exception that stopped it."""

    def __init__(self, sound, path, chain, chunk, block_size, timings, depth):
        super().__init__(name="tobremak-reader", daemon=True)
        self.sound, self.path, self.chain = sound, path, chain
        self.chunk, self.block_size, self.timings = chunk, block_size, timings
        self.chunks = queue.Queue(maxsize=depth)
        self.stopping = threading.Event()

    def run(self):
        try:
            self._read_all()
            self._put(None)
        except BaseException as error:  # noqa: B036 - handed to the main thread, which reports it
            self._put(error)

    def _put(self, item):
        while not self.stopping.is_set():
            try:
                self.chunks.put(item, timeout=0.1)
                return
            except queue.Full:
                continue

    def _read_all(self):
        frames = self.chain.frames
        pieces = collections.deque()  # (first frame, samples) of the blocks read and still needed
        read_to = 0
        for first in range(0, frames, self.chunk):
            if self.stopping.is_set():
                return
            plan = self.chain.plan(first, min(frames, first + self.chunk))
            low, high = plan.reads
            while read_to < high:
                count = min(self.block_size, frames - read_to)
                start = time.perf_counter()
                samples = audio.read_exactly(self.sound, count, self.path)
                self.timings.reading += time.perf_counter() - start
                pieces.append((read_to, samples))
                read_to += count
            while pieces and pieces[0][0] + pieces[0][1].shape[0] <= low:
                pieces.popleft()
            parts = [samples[max(low - start, 0):high - start]
                     for start, samples in pieces if start < high]
            self._put((plan, parts[0] if len(parts) == 1 else np.concatenate(parts)))


def _run_chunk(chain, plan, samples, clipping, timings):
    """The chunk's output, interleaved (frames, channels), and its clipped samples per channel."""
    start = time.perf_counter()
    channels = samples.shape[1]
    low, high = plan.writes
    out = np.empty((high - low, channels))
    for channel in range(channels):
        # Each channel contiguous, and the run's own copy to work in.
        out[:, channel] = chain.run(plan, np.ascontiguousarray(samples[:, channel]))
    counts = clipping.count(out)
    timings.add_filtering(time.perf_counter() - start)
    return out, counts


def process(sound, in_path, sink, effects, *, block_size, chunk, jobs, clipping, quiet):
    """Runs effects over sound into sink (an open soundfile for writing); returns the Timings."""
    frames = sound.frames
    chain = Chain(effects, frames, block_size)
    timings = Timings()
    in_flight = 2 * jobs + 1
    reader = _Reader(sound, in_path, chain, chunk, block_size, timings, depth=jobs + 1)
    bar = progress(frames, "frame", quiet, "process")
    pending = collections.deque()

    def write_oldest():
        out, counts = pending.popleft().result()
        clipping.add(counts)
        start = time.perf_counter()
        try:
            sink.write(out)
        except (soundfile.LibsndfileError, RuntimeError, OSError) as error:
            raise Failure(f"cannot write the output: {error}") from None
        timings.writing += time.perf_counter() - start
        bar.update(out.shape[0])

    reader.start()
    try:
        with ThreadPoolExecutor(max_workers=jobs, thread_name_prefix="tobremak-chunk") as pool:
            try:
                while True:
                    item = reader.chunks.get()
                    if item is None:
                        break
                    if isinstance(item, BaseException):
                        raise item
                    plan, samples = item
                    pending.append(pool.submit(_run_chunk, chain, plan, samples, clipping,
                                               timings))
                    while len(pending) >= in_flight:
                        write_oldest()
                while pending:
                    write_oldest()
            finally:
                for future in pending:
                    future.cancel()
    finally:
        reader.stopping.set()
        reader.join()
        bar.close()
    return timings
