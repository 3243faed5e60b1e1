"""The main process's part of a run: the chunks planned in the file's order, each handed to the
worker with the fewest in flight (with its slot, read into first where the workers do not read
themselves), and the answers written to OUT in the file's order, their slots lent out again."""

import time
from collections import namedtuple

import numpy as np

from . import audio

# Chunks handed to a worker before it answers: its next chunk waits while it runs one.
TASKS_PER_WORKER = 2

# A chunk's task: its number in the file, its plan and its slot.
Task = namedtuple("Task", "index plan slot")
# A worker's answer for a chunk: its slot, the output bytes in it, the samples clipped per
# channel and the seconds of reading, filtering and encoding.
Done = namedtuple("Done", "index slot size counts seconds")


class Schedule:
    """One run's schedule. chain: the Chain; chunk: frames per chunk; workers: Workers (or one
    in this process), jobs of them; slots: Slots; reader: what reads a chunk into its slot in the
    file's order, or None where the workers read; sink: OUT (or a Peak); encoder: the Encoder
    whose bytes the slots carry, or None for float64 samples; clipping: Clipping, given each
    chunk's counts; timings: Timings, added to; bar: the progress bar."""

    def __init__(self, *, chain, chunk, workers, jobs, slots, reader, sink, encoder, clipping,
                 timings, bar):
        self.chain, self.chunk, self.workers, self.jobs = chain, chunk, workers, jobs
        self.slots, self.reader, self.sink, self.encoder = slots, reader, sink, encoder
        self.clipping, self.timings, self.bar = clipping, timings, bar
        self.firsts = range(0, chain.frames, chunk)
        self.free = list(range(slots.count))
        self.waiting = [0] * jobs  # tasks sent to each worker and not answered yet
        self.done = {}  # chunk number -> Done, for the chunks not yet written
        self.planned = self.written = 0

    def run(self):
        while self.written < len(self.firsts):
            self._hand_out()
            if self.written in self.done:
                self._write(self.done.pop(self.written))
            else:
                self._collect()

    def _hand_out(self):
        """Plans and sends chunks while a slot is free and a worker has room."""
        frames, timings = self.chain.frames, self.timings
        while self.planned < len(self.firsts) and self.free:
            worker = min(range(self.jobs), key=self.waiting.__getitem__)
            if self.waiting[worker] >= TASKS_PER_WORKER:
                return
            first = self.firsts[self.planned]
            plan = self.chain.plan(first, min(frames, first + self.chunk))
            slot = self.free.pop()
            if self.reader is not None:
                start = time.perf_counter()
                self.reader.read(plan, slot)
                timings.reading += time.perf_counter() - start
            self.workers.send(worker, Task(self.planned, plan, slot))
            self.waiting[worker] += 1
            self.planned += 1

    def _collect(self):
        """Waits for answers and keeps them until their turn; a worker's failure is raised."""
        timings = self.timings
        for worker, answer in self.workers.answers():
            if isinstance(answer, BaseException):
                raise answer
            self.waiting[worker] -= 1
            self.done[answer.index] = answer
            self.clipping.add(answer.counts)
            reading, filtering, encoding = answer.seconds
            timings.reading += reading
            timings.filtering += filtering
            timings.encoding += encoding

    def _write(self, answer):
        start = time.perf_counter()
        data = self.slots.output(answer.slot, answer.size)
        # A failure here leaves through the output, which names OUT.
        if self.encoder is None:
            self.sink.write(data.view(np.float64).reshape(-1, self.sink.channels))
        else:
            audio.write_encoded(self.sink, data)
        del data
        self.timings.writing += time.perf_counter() - start
        self.free.append(answer.slot)
        first = self.firsts[self.written]
        self.bar.update(min(self.chain.frames, first + self.chunk) - first)
        self.written += 1
