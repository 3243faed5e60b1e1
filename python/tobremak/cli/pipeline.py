"""`tobremak process`: the file streamed through the effect chain in chunks.

A reader thread reads the file chunk by chunk and hands out each chunk's input (with the frames its
filters reach before and after it); a pool of worker threads runs the chain on the chunks, one set
of records per chunk (the library releases the interpreter inside each call); the main thread writes
the chunks in order (with several jobs the workers also convert their chunk into the bytes of the
output's subtype, so the writer only stores them). A fixed number of chunks is in flight, so memory does not grow with the file.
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

    def __init__(self, sound, path, chain, chunk, timings, depth):
        super().__init__(name="tobremak-reader", daemon=True)
        self.sound, self.path, self.chain = sound, path, chain
        self.chunk, self.timings = chunk, timings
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
        frames, channels = self.chain.frames, self.sound.channels
        previous_low, previous_high, previous = 0, 0, np.empty((0, channels))
        for first in range(0, frames, self.chunk):
            if self.stopping.is_set():
                return
            plan = self.chain.plan(first, min(frames, first + self.chunk))
            low, high = plan.reads
            # The frames this chunk shares with the one before (their filters' reach) are copied;
            # the rest is read, in one call, straight into place.
            samples = np.empty((high - low, channels))
            shared = max(0, previous_high - low)
            samples[:shared] = previous[low - previous_low:previous_high - previous_low]
            start = time.perf_counter()
            audio.read_into(self.sound, samples[shared:], self.path)
            self.timings.reading += time.perf_counter() - start
            previous_low, previous_high, previous = low, high, samples
            self._put((plan, samples))


# The workers yield to the reader and the writer, which carry the pipeline: niceness 5 above them.
WORKER_NICENESS = 5


def _lower_priority():
    """Run by each worker thread as it starts: on Linux a thread's niceness is its own."""
    try:
        os.setpriority(os.PRIO_PROCESS, threading.get_native_id(),
                       os.getpriority(os.PRIO_PROCESS, 0) + WORKER_NICENESS)
    except (AttributeError, OSError):
        pass


def _run_chunk(chain, plan, samples, clipping, encoder, timings):
    """The chunk's output, interleaved (frames, channels) or encoded by encoder, its clipped
    samples per channel and its frames."""
    start = time.perf_counter()
    channels = samples.shape[1]
    low, high = plan.writes
    out = np.empty((high - low, channels))
    counts = []
    for channel in range(channels):
        # Each channel contiguous, and the run's own copy to work in.
        signal = chain.run(plan, np.ascontiguousarray(samples[:, channel]))
        counts.append(clipping.count(signal))
        out[:, channel] = signal
    if encoder is not None:
        out = encoder.encode(out)
    timings.add_filtering(time.perf_counter() - start)
    return out, counts, high - low


def process(sound, in_path, sink, effects, *, block_size, chunk, jobs, clipping, quiet):
    """Runs effects over sound into sink (an open soundfile for writing); returns the Timings."""
    frames = sound.frames
    chain = Chain(effects, frames, block_size)
    timings = Timings()
    in_flight = 2 * jobs + 1
    reader = _Reader(sound, in_path, chain, chunk, timings, depth=jobs + 1)
    # With one job the writer thread would otherwise wait: it converts for libsndfile itself.
    encoder = (audio.Encoder.for_output(sink.format, sink.subtype, sink.samplerate,
                                        sink.channels) if jobs > 1 else None)
    bar = progress(frames, "frame", quiet, "process")
    pending = collections.deque()

    def write_oldest():
        out, counts, frames_out = pending.popleft().result()
        clipping.add(counts)
        start = time.perf_counter()
        try:
            if encoder is None:
                sink.write(out)
            else:
                audio.write_encoded(sink, out)
        except (soundfile.LibsndfileError, RuntimeError, OSError) as error:
            raise Failure(f"cannot write the output: {error}") from None
        timings.writing += time.perf_counter() - start
        bar.update(frames_out)

    reader.start()
    try:
        with ThreadPoolExecutor(max_workers=jobs, thread_name_prefix="tobremak-chunk",
                                initializer=_lower_priority) as pool:
            try:
                while True:
                    item = reader.chunks.get()
                    if item is None:
                        break
                    if isinstance(item, BaseException):
                        raise item
                    plan, samples = item
                    pending.append(pool.submit(_run_chunk, chain, plan, samples, clipping,
                                               encoder, timings))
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
