"""`tobremak process`: the file streamed through the effect chain in chunks.

A reader thread reads the file chunk by chunk and hands out each chunk's input (with the frames its
filters reach before and after it); a pool of worker threads runs the chain on the chunks, one set
of records per chunk (the library releases the interpreter inside each call); the main thread writes
the chunks in order (with several jobs the workers also convert their chunk into the bytes of the
output's subtype, so the writer only stores them). A fixed number of chunks is in flight, in arrays
lent from pools and given back, and each worker keeps its own arrays from chunk to chunk: memory
does not grow with the file, and no chunk touches fresh pages.
"""

import collections
import os
import queue
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import soundfile

from . import audio
from .chain import Chain, Scratch
from .errors import Failure
from .progress import progress

DEFAULT_CHUNK = 131072
SWITCH_INTERVAL = 0.0005  # seconds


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


class _Pool:
    """Arrays of one shape lent out and given back, at most limit of them: the chunks in flight
    reuse the same memory instead of fresh pages (and their faults) for every chunk."""

    def __init__(self, shape, dtype, limit):
        self.shape, self.dtype, self.limit = shape, dtype, limit
        self.free = queue.SimpleQueue()
        self.made = 0
        self.stopping = threading.Event()
        self.lock = threading.Lock()

    def take(self, stopping=None):
        """A free array (any contents); waits for one when limit are out. None when stopping is
        set while it waits."""
        try:
            return self.free.get_nowait()
        except queue.Empty:
            pass
        with self.lock:
            if self.made < self.limit:
                self.made += 1
                return np.empty(self.shape, self.dtype)
        while stopping is None or not stopping.is_set():
            try:
                return self.free.get(timeout=0.1)
            except queue.Empty:
                continue
        return None

    def give(self, array):
        self.free.put(array)


class _Reader(threading.Thread):
    """Reads the file in order and queues (plan, samples) for every chunk, samples lent from pool;
    None at the end, or the exception that stopped it."""

    def __init__(self, sound, path, chain, chunk, timings, depth, pool):
        super().__init__(name="tobremak-reader", daemon=True)
        self.sound, self.path, self.chain = sound, path, chain
        self.chunk, self.timings, self.pool = chunk, timings, pool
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
        # The frames the next chunk shares with this one (their filters' reach), kept apart: the
        # chunk's own array goes back to the pool once a worker has taken its channels.
        kept_low, kept = 0, np.empty((0, channels))
        for first in range(0, frames, self.chunk):
            plan = self.chain.plan(first, min(frames, first + self.chunk))
            low, high = plan.reads
            buffer = self.pool.take(self.stopping)
            if buffer is None:
                return
            samples = buffer[:high - low]
            shared = max(0, min(high, kept_low + kept.shape[0]) - low)
            samples[:shared] = kept[low - kept_low:low - kept_low + shared]
            start = time.perf_counter()
            audio.read_into(self.sound, samples[shared:], self.path)
            self.timings.reading += time.perf_counter() - start
            next_low = min(frames, first + self.chunk)
            if next_low < frames:
                next_low = self.chain.stretches(next_low, min(frames, next_low + self.chunk))[0][0]
            kept_low, kept = max(low, next_low), samples[max(0, next_low - low):].copy()
            self._put((plan, samples, buffer))


# The workers yield to the reader and the writer, which carry the pipeline: niceness 5 above them.
WORKER_NICENESS = 5


def _lower_priority():
    """Run by each worker thread as it starts: on Linux a thread's niceness is its own."""
    try:
        os.setpriority(os.PRIO_PROCESS, threading.get_native_id(),
                       os.getpriority(os.PRIO_PROCESS, 0) + WORKER_NICENESS)
    except (AttributeError, OSError):
        pass


class _Worker(threading.local):
    """What each worker thread keeps from chunk to chunk: its stages' arrays, its interleaved
    frames and, for encoding, its file in memory."""

    def __init__(self, opened):
        super().__init__()
        self.scratch = Scratch()
        self.frames = None
        self.memory = None
        self.opened = opened  # every worker's file in memory, closed by process()

    def file_in_memory(self):
        if self.memory is None:
            self.memory = os.memfd_create("tobremak-chunk", os.MFD_CLOEXEC)
            self.opened.append(self.memory)
        return self.memory

    def interleaved(self, frames, channels):
        if self.frames is None or self.frames.shape[0] < frames:
            self.frames = np.empty((frames, channels))
        return self.frames[:frames]


def _taken(pool):
    held = pool.take(pool.stopping)
    if held is None:
        raise Failure("stopped")  # never reported: the run is failing already
    return held


def _run_chunk(chain, plan, samples, buffer, pools, clipping, encoder, timings, worker):
    """The chunk's output, interleaved (frames, channels) or encoded by encoder, in an array lent
    by the output pool; that array, the clipped samples per channel and the frames."""
    start = time.perf_counter()
    channels = samples.shape[1]
    low, high = plan.writes
    scratch = worker.scratch
    columns = []
    for channel in range(channels):
        # Each channel contiguous, and the run's own copy to work in.
        column = scratch.array(("channel", channel), samples.shape[0])
        np.copyto(column, samples[:, channel])
        columns.append(column)
    reading, output = pools
    reading.give(buffer)
    held = None
    if encoder is None:
        held = _taken(output)
        frames = held[:high - low]
    else:
        frames = worker.interleaved(high - low, channels)
    counts = []
    for channel, column in enumerate(columns):
        signal = chain.run(plan, column, scratch)
        counts.append(clipping.count(signal))
        frames[:, channel] = signal
    if encoder is None:
        out = frames
    else:
        held = _taken(output)
        out = held[:encoder.encode_into(frames, worker.file_in_memory(), held)]
    timings.add_filtering(time.perf_counter() - start)
    return out, held, counts, high - low


def process(sound, in_path, sink, effects, *, block_size, chunk, jobs, clipping, quiet):
    """Runs effects over sound into sink (an open soundfile for writing); returns the Timings."""
    frames = sound.frames
    channels = sound.channels
    chain = Chain(effects, frames, block_size)
    timings = Timings()
    in_flight = 2 * jobs + 1
    depth = jobs + 1
    longest = chunk + sum(sum(effect.reach()) for effect in effects)
    # Every chunk queued, submitted or being read holds one input array; every chunk submitted
    # or being written one output array.
    reading = _Pool((max(1, longest), channels), np.float64, in_flight + depth + 2)
    # With one job the writer thread would otherwise wait: it converts for libsndfile itself.
    encoder = (audio.Encoder.for_output(sink.format, sink.subtype, sink.samplerate,
                                        channels) if jobs > 1 else None)
    if encoder is None:
        output = _Pool((max(1, chunk), channels), np.float64, in_flight + 1)
    else:
        output = _Pool(max(1, chunk) * channels * encoder.width, np.uint8, in_flight + 1)
    pools = (reading, output)
    reader = _Reader(sound, in_path, chain, chunk, timings, depth, reading)
    opened = []
    worker = _Worker(opened)
    bar = progress(frames, "frame", quiet, "process")
    pending = collections.deque()

    def write_oldest():
        out, held, counts, frames_out = pending.popleft().result()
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
        output.give(held)
        bar.update(frames_out)

    # A thread back from a C call waits for the interpreter up to the switch interval: with many
    # workers that wait, not the filtering, would set the pace.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(min(interval, SWITCH_INTERVAL))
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
                    plan, samples, buffer = item
                    pending.append(pool.submit(_run_chunk, chain, plan, samples, buffer, pools,
                                               clipping, encoder, timings, worker))
                    while len(pending) >= in_flight:
                        write_oldest()
                while pending:
                    write_oldest()
            except BaseException:
                output.stopping.set()
                raise
            finally:
                for future in pending:
                    future.cancel()
    finally:
        reader.stopping.set()
        reader.join()
        bar.close()
        sys.setswitchinterval(interval)
        for memory in opened:
            os.close(memory)
    return timings
