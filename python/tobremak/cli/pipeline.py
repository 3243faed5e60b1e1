"""`tobremak process`: the file streamed through the effect chain in chunks, on worker processes.

The main process plans the chunks in the file's order (the plans carry the timed effects' positions
from one to the next) and hands each to a worker process with a slot of shared memory. The worker
reads its chunk's input (with the frames its filters reach before and after it) from IN itself,
where the format stores plain samples and seeking is exact, runs the chain on it in records of its
own, counts the clipped samples and encodes the output into the bytes of OUT's subtype in the slot.
The main process writes the slots in order and lends them out again. Where the input must be
decoded in order (FLAC, the lossy formats) the main process reads it into the slots; where the
output is compressed the slots carry float64 samples and the main process's libsndfile encodes
them.

Memory is bounded by the slots, a fixed number per worker, and each worker's own arrays, which it
keeps from chunk to chunk: it does not grow with the file.
"""

import os
import threading
import time

import numpy as np

from . import audio
from .chain import Chain, Scratch
from .effect import WINDOW
from .progress import progress
from .scheduler import TASKS_PER_WORKER, Done, Schedule  # noqa: F401
from .workers import Slots, Workers, portable

DEFAULT_CHUNK = 131072
# The most samples of a chunk over all its channels (a stereo chunk of the default size), and the
# fewest frames a chunk is cut to.
CHUNK_SAMPLES = 2 * DEFAULT_CHUNK
MIN_CHUNK = 1024

# The most samples of the channels filtered together in a stage's array (a stereo chunk of the
# default size with its filters' reach fits); more channels than that go in groups.
GROUP_SAMPLES = 2 * CHUNK_SAMPLES

# Slots per worker: its tasks, and chunks done out of order waiting for an earlier one.
SLOTS_PER_WORKER = 3


def available_cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


# The jobs a chain of stateless and timed effects alone gets by default: its work is little
# more than the reading and encoding, which more workers than that only slow.
LIGHT_JOBS = 4


def default_jobs(effects):
    """The default job count: every core for a chain with a window effect, LIGHT_JOBS at most
    for a light one."""
    cores = available_cores()
    if any(effect.kind == WINDOW for effect in effects):
        return cores
    return min(cores, LIGHT_JOBS)


def chunk_frames(chunk, frames, channels):
    """The frames per chunk for --chunk chunk: no more than the file holds, and no more than
    CHUNK_SAMPLES samples over all channels (at least MIN_CHUNK frames), so that the buffers
    stay bounded whatever the channel count."""
    return max(1, min(chunk, frames, max(MIN_CHUNK, CHUNK_SAMPLES // channels)))


class Peak:
    """A sink that keeps only the largest magnitude written (NaN left out): the first pass of a
    norm. Its samples reach it as float64, over every channel."""

    format, subtype = "PEAK", "DOUBLE"

    def __init__(self, sample_rate, channels):
        self.samplerate, self.channels = sample_rate, channels
        self.peak = 0.0

    def write(self, frames):
        if frames.size:
            self.peak = max(self.peak, float(np.fmax.reduce(np.abs(frames), axis=None)))


class Timings:
    """Seconds spent reading, filtering and encoding (summed over the workers), writing, and
    syncing OUT to the disk at the end (set by the caller)."""

    def __init__(self):
        self.reading = 0.0
        self.filtering = 0.0
        self.encoding = 0.0
        self.writing = 0.0
        self.syncing = 0.0




class _Job:
    """What every worker process needs, forked with it: the chain (its effects bound to the file),
    the slots, and IN's path when the workers read their chunks themselves."""

    def __init__(self, chain, channels, outputs, in_path, slots, encoder, clipping):
        self.chain, self.channels, self.outputs, self.in_path = chain, channels, outputs, in_path
        self.slots, self.encoder, self.clipping = slots, encoder, clipping

    def shipped(self):
        """This job without its slots, for a task that runs elsewhere (run_remote)."""
        return _Job(self.chain, self.channels, self.outputs, self.in_path, None, self.encoder,
                    self.clipping)

    def serve(self, connection):
        """The worker's loop: a task in, its answer out, until the pipe closes; a failure is sent
        as the answer, and the worker ends."""
        worker = None
        try:
            worker = _Worker(self)
            while True:
                try:
                    task = connection.recv()
                except EOFError:
                    return
                connection.send(worker.run(task))
        except BaseException as error:  # noqa: B036 - reported by the main process
            connection.send(portable(error))
        finally:
            if worker is not None:
                worker.close()


class _Worker:
    """One worker's own state, kept from chunk to chunk: IN opened for itself, its arrays, its file
    in memory for encoding."""

    def __init__(self, job, kept=None):
        self.job = job
        self.kept = kept
        self.sound = audio.open_input(job.in_path) if job.in_path is not None else None
        if kept is not None:
            self.scratch = kept.scratch
            self.memory = kept.memory() if job.encoder else None
        else:
            self.scratch = Scratch()
            self.memory = os.memfd_create("tobremak-chunk", os.MFD_CLOEXEC) if job.encoder \
                else None

    def close(self):
        if self.sound is not None:
            self.sound.close()
        if self.memory is not None and self.kept is None:
            os.close(self.memory)

    def run(self, task):
        job = self.job
        plan, channels = task.plan, job.channels
        low, high = plan.reads
        start = time.perf_counter()
        if self.sound is None:
            samples = job.slots.input(task.slot, high - low, channels)
        else:
            samples = self.scratch.array("input", (high - low) * channels).reshape(-1, channels)
            self.sound.seek(low)
            audio.read_into(self.sound, samples, job.in_path)
        read = time.perf_counter()
        count, outputs = plan.writes[1] - plan.writes[0], job.outputs
        if job.encoder is None:
            # The samples themselves go to the main process, which encodes them.
            frames = job.slots.output(task.slot, count * outputs * 8).view(np.float64)
            frames = frames.reshape(count, outputs)
        else:
            frames = self.scratch.array("frames", count * outputs).reshape(count, outputs)
        counts = filter_chunk(job.chain, plan, samples, frames, self.scratch, job.clipping)
        filtered = time.perf_counter()
        if job.encoder is None:
            size = frames.nbytes
        else:
            size = job.encoder.encode_into(frames, self.memory, job.slots.output(task.slot))
        encoded = time.perf_counter()
        return Done(task.index, task.slot, size, counts,
                    (read - start, filtered - read, encoded - filtered))


def channel_groups(channels, frames):
    """(first, stop) of the runs of channels filtered together, in order: as many as keep a
    stage's array of them over frames frames within GROUP_SAMPLES samples (one at least)."""
    size = max(1, min(channels, GROUP_SAMPLES // max(1, frames)))
    return [(first, min(channels, first + size)) for first in range(0, channels, size)]


def filter_chunk(chain, plan, samples, frames, scratch, clipping):
    """Runs chain over one chunk: samples (frames, channels) over plan.reads in, frames (frames,
    output channels) over plan.writes out, the stages' arrays lent by scratch (a Scratch); clipping
    (a quantise.Reduction) reduces each output channel to OUT's subtype. Returns its counts per
    output channel."""
    first = 0
    for stop, remix in chain.segments:
        channels = samples.shape[1]
        if remix is None:
            target = frames
        else:
            low, high = plan.stretches[stop]
            target = scratch.array(("segment", stop), (high - low) * channels)
            target = target.reshape(high - low, channels)
        counts = []
        widest = max(high - low for low, high in plan.stretches[first:stop + 1])
        for group, end in channel_groups(channels, widest):
            # The group's channels a row each, the run's own copy to work in; one group at a
            # time, so the stages' arrays serve every group.
            rows = scratch.input_rows(end - group, samples.shape[0])
            # A channel at a time: a copy across the interleaved frames would run its inner loop
            # over the group's few channels.
            for row, channel in zip(rows, range(group, end)):
                row[:] = samples[:, channel]
            signal = chain.run(plan, rows, scratch, first, stop)
            for row, channel in zip(signal, range(group, end)):
                if remix is None:
                    counts.append(clipping.count(row, plan.writes[0], channel))
                target[:, channel] = row
        if remix is None:
            return counts
        mixed = scratch.array(("mixed", stop), target.shape[0] * len(remix.groups))
        samples = remix.mix(target, mixed.reshape(target.shape[0], len(remix.groups)))
        first = stop + 1
    raise AssertionError("a chain ends with a run of stages")


def run_remote(job, task, samples):
    """A chunk's task on another machine (a cluster's worker): job.shipped(), the Task, and the
    chunk's input samples where the workers do not read IN themselves (else None). Runs the chunk
    as a worker process here does, in slots of its own; returns (the output bytes, its Done)."""
    low, high = task.plan.reads
    count = task.plan.writes[1] - task.plan.writes[0]
    width = job.encoder.width if job.encoder is not None else 8
    slots = Slots(1, 0 if samples is None else samples.nbytes, count * job.outputs * width)
    worker = None
    try:
        if samples is not None:
            slots.input(0, high - low, job.channels)[:] = samples
        local = _Job(job.chain, job.channels, job.outputs, job.in_path, slots, job.encoder,
                     job.clipping)
        worker = _Worker(local)
        done = worker.run(task._replace(slot=0))
        data = bytes(slots.output(0, done.size))
    finally:
        if worker is not None:
            worker.close()
        slots.close()
    return data, done._replace(slot=task.slot)


class _InOrder:
    """Reads IN in the file's order into the slots' input areas, for inputs decoded in order; keeps
    the frames the next chunk shares with this one (its filters' reach)."""

    def __init__(self, sound, path, chain, chunk, slots):
        self.sound, self.path, self.chain, self.chunk, self.slots = sound, path, chain, chunk, slots
        self.kept_low, self.kept = 0, np.empty((0, sound.channels))

    def read(self, plan, slot):
        low, high = plan.reads
        frames, kept_low, kept = self.chain.frames, self.kept_low, self.kept
        samples = self.slots.input(slot, high - low, self.sound.channels)
        shared = max(0, min(high, kept_low + kept.shape[0]) - low)
        samples[:shared] = kept[low - kept_low:low - kept_low + shared]
        audio.read_into(self.sound, samples[shared:], self.path)
        following = plan.writes[1]
        if following < frames:
            next_low = self.chain.stretches(following, min(frames, following + self.chunk))[0][0]
            self.kept_low = max(low, next_low)
            self.kept = samples[self.kept_low - low:].copy()


class _InProcess:
    """One worker run in this process, in the shape of Workers: each task is done as it is
    sent. For runs that are one of many in parallel already (a batch's files)."""

    def __init__(self, job):
        self.worker = _Worker(job, _kept())
        self.done = []

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        self.worker.close()
        return False

    def send(self, worker, task):
        self.done.append(self.worker.run(task))

    def answers(self):
        done, self.done = self.done, []
        for answer in done:
            yield 0, answer


class _Kept:
    """What the runs in this process alone (inline) keep from one to the next, in each thread:
    the slots, the stages' arrays (Scratch, whose contents no run relies on) and the file in
    memory the encoder writes into. A batch's files run one after another in each worker, and
    fresh ones for each would cost their mapping and first touch every time."""

    def __init__(self):
        self.slots = None
        self.scratch = Scratch()
        self.descriptor = None

    def slots_for(self, count, input_bytes, output_bytes):
        if self.slots is not None and not self.slots.holds(count, input_bytes, output_bytes):
            self.slots.close()
            self.slots = None
        if self.slots is None:
            self.slots = Slots(count, input_bytes, output_bytes)
        return self.slots

    def memory(self):
        if self.descriptor is None:
            self.descriptor = os.memfd_create("tobremak-chunk", os.MFD_CLOEXEC)
        return self.descriptor


# Per thread: a cluster's worker may run several files' tasks at once in threads of one process.
_KEPT = threading.local()


def _kept():
    kept = getattr(_KEPT, "kept", None)
    if kept is None:
        kept = _KEPT.kept = _Kept()
    return kept


def process(sound, in_path, sink, effects, *, block_size, chunk, jobs, clipping, quiet,
            started=None, inline=False, remote=None):
    """Runs effects over sound into sink (an open soundfile for writing, or a Peak; its channels
    those the chain leaves), from sound's current frame, which is its first; returns the Timings.
    inline: in this process alone, no worker processes (jobs is then 1). remote: the chunks run
    elsewhere instead (on a cluster): remote.jobs tasks at a time, through remote.workers(job),
    which has the shape of Workers, the tasks run by run_remote.
    started(), when given, is called once the workers run (the main process may start threads
    from then on)."""
    frames, channels, outputs = sound.frames, sound.channels, sink.channels
    chain = Chain(effects, frames, block_size)
    timings = Timings()
    chunk = chunk_frames(chunk, frames, max(channels, outputs))
    firsts = range(0, frames, chunk)
    if not firsts:
        return timings
    if remote is not None:
        jobs = min(remote.jobs, len(firsts))
    else:
        jobs = 1 if inline else min(jobs, len(firsts))
    encoder = audio.Encoder.for_output(sink.format, sink.subtype, sink.samplerate, outputs)
    # With one worker the main process reads (in order) while the worker filters; with more,
    # each worker reads its own chunk where a seek is exact, so the reading runs in parallel.
    workers_read = (jobs > 1 or remote is not None) and audio.seeks_exactly(sound) and \
        in_path != audio.STDIN
    longest = chunk + sum(sum(effect.reach()) for effect in effects)
    width = encoder.width if encoder is not None else 8
    sizes = (SLOTS_PER_WORKER * jobs, 0 if workers_read else longest * channels * 8,
             chunk * outputs * width)
    slots = _kept().slots_for(*sizes) if inline else Slots(*sizes)
    job = _Job(chain, channels, outputs, in_path if workers_read else None, slots, encoder,
               clipping)
    try:
        if remote is not None:
            running = remote.workers(job)
        else:
            running = _InProcess(job) if inline else Workers(jobs, job.serve)
        with running as workers:
            if started is not None:
                started()
            bar = progress(frames, "frame", quiet, "process")
            try:
                reader = None if workers_read else _InOrder(sound, in_path, chain, chunk, slots)
                Schedule(chain=chain, chunk=chunk, workers=workers, jobs=jobs, slots=slots,
                         reader=reader, sink=sink, encoder=encoder, clipping=clipping,
                         timings=timings, bar=bar).run()
            finally:
                bar.close()
    finally:
        if not inline:
            slots.close()
    return timings

