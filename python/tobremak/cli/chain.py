"""The effect chain over one chunk of the file: which stretch of every stage's signal the chunk
needs, the planning of the chunks in the file's order, and the run of the stages over those
stretches.

Stage i's signal is defined on the file's frames 0 .. frames - 1 and is zero outside them (a fresh
record has seen zeros forever; the tail is flushed with zeros). A chunk that wants frames a .. b of
the last stage needs, of each earlier stage, the stretch its successor reaches, cut to the file;
edges beyond the file are filled with zeros. So a chunk computes exactly the samples one record per
effect over the whole file would, whatever the chunk and block sizes.

A stage's signal over a stretch is a C-contiguous (channels, frames) float64 array, a row per
channel, which the effects' records (one library record per channel) take without a copy.
"""

import numpy as np

from .effect import STATELESS, TIMED, WINDOW


class ChunkPlan:
    """What one chunk needs: the stretch of every stage (stage 0 is the file) and each effect's
    starting state."""

    def __init__(self, stretches, states):
        self.stretches = stretches
        self.states = states

    @property
    def reads(self):
        return self.stretches[0]

    @property
    def writes(self):
        return self.stretches[-1]


class Chain:
    """The bound effects of one file, with what planning carries from chunk to chunk: for each
    timed effect the number of samples of its ramp and its position there (the position one
    record over the file reaches, by one addition of the sample period per sample)."""

    def __init__(self, effects, frames, block_size):
        self.effects = effects
        self.frames = frames
        self.block_size = block_size
        # The runs of per-channel stages: (stop, remix) for each, the stages from the previous
        # remix up to stop, then the remix at stop (None after the last run).
        self.segments = [(index, effect) for index, effect in enumerate(effects)
                         if effect.mixes_channels] + [(len(effects), None)]
        self._cursors = {index: (0, 0.0) for index, effect in enumerate(effects)
                         if effect.kind == TIMED}

    def stretches(self, first, stop):
        """(low, high) of every stage for output frames first .. stop - 1, stage 0 first."""
        wanted = [(first, stop)]
        for effect in reversed(self.effects):
            low, high = wanted[0]
            left, right = effect.reach()
            wanted.insert(0, (max(0, low - left), min(self.frames, high + right)))
        return wanted

    def plan(self, first, stop):
        """The plan of the chunk first .. stop - 1. Chunks are planned in the file's order (a
        chunk before the last planned starts the timed effects' additions over from 0)."""
        stretches = self.stretches(first, stop)
        states = [None] * len(self.effects)
        for index, cursor in self._cursors.items():
            effect = self.effects[index]
            cursor = _advanced(cursor, effect.steps(stretches[index + 1][0]), effect.sample_period)
            self._cursors[index] = cursor
            states[index] = cursor[1]
        return ChunkPlan(stretches, states)

    def run(self, plan, samples, scratch=None, first=0, stop=None):
        """The channels' output over plan.writes from their samples over plan.reads, a C-contiguous
        (channels, frames) float64 array the run may overwrite; first, stop: only the stages
        first .. stop - 1, from samples over plan.stretches[first] to the output over
        plan.stretches[stop]. scratch, when given, lends the arrays the stages write (Scratch);
        the output may then be one of them, valid until the next run. samples may be
        scratch.input_rows(), the first of them."""
        scratch = scratch or _NEW
        stop = len(self.effects) if stop is None else stop
        blocks = Blocks(self.block_size, scratch)
        signal, have = samples, plan.stretches[first]
        channels = samples.shape[0]
        # Two arrays of scratch, whatever the chain's length: a stage pads its input into the one
        # that does not hold it, and a window effect writes into the one its input is not in.
        # Which of them holds signal (None: samples, the caller's own):
        where = _FIRST if scratch.holds(_FIRST, samples) else None
        # The C-contiguous array whose rows' ends signal is (a window effect's output without
        # its priming), which the run may overwrite.
        whole = samples
        for index in range(first, stop):
            effect = self.effects[index]
            low, high = plan.stretches[index + 1]
            left, right = effect.reach()
            need = (low - left, high + right)
            if need != have:
                where = _other(where)
                signal = whole = _padded(signal, have, need,
                                         scratch.rows(where, channels, need[1] - need[0]))
            elif effect.kind != STATELESS and not signal.flags.c_contiguous:
                # A record takes one C-contiguous array of its channels.
                signal = whole = _compacted(whole, signal.shape[1])
            out = None
            if effect.kind == WINDOW:
                where = _other(where)
                out = whole = scratch.rows(where, channels, signal.shape[1])
            signal = effect.apply(signal, low, high, plan.states[index], blocks, out)
            have = (low, high)
        return signal


def _advanced(cursor, target, period):
    """(target, the position after target additions of period from 0.0), from cursor: the same
    pair for an earlier count, reached without adding its steps again."""
    done, position = cursor
    if target < done:
        done, position = 0, 0.0
    if target > done:
        steps = np.full(target - done + 1, period)
        steps[0] = position
        # add.accumulate adds strictly in order, one addition per sample, like the record.
        position = float(np.add.accumulate(steps)[-1])
    return target, position


# The stages' arrays, and the one the samples of a run start in when the caller puts them there.
_FIRST, _SECOND = ("stage", 0), ("stage", 1)


def _compacted(rows, frames):
    """The last frames of each row of rows (C-contiguous, (channels, length)) as one C-contiguous
    array in rows' own memory: the rows moved up in place."""
    channels, length = rows.shape
    if channels == 1:
        return rows[:, length - frames:]
    flat = rows.reshape(-1)
    for channel in range(channels):
        # Each row moves to a place at or before its own, after the rows before it have moved.
        start = (channel + 1) * length - frames
        flat[channel * frames:(channel + 1) * frames] = flat[start:start + frames]
    return flat[:channels * frames].reshape(channels, frames)


def _other(where):
    """The stages' array other than where."""
    return _SECOND if where == _FIRST else _FIRST


class Blocks:
    """Runs a record over a stretch, at most block_size frames a call. The record takes a
    C-contiguous stretch as it is; the rest (the tails of rows, as a fade that starts inside the
    stretch runs on, and the pieces of a stretch longer than a call) goes through arrays of
    scratch a call's size."""

    def __init__(self, block_size, scratch):
        self.block_size, self.scratch = block_size, scratch

    def run(self, record, block, out):
        """record over block into out, both (channels, frames); out may be block itself."""
        channels, frames = block.shape
        size = self.block_size
        if channels == 1:
            # One row is contiguous, and a one-channel record takes it by itself.
            source, target = block[0], out[0]
            for start in range(0, frames, size):
                record.process(source[start:start + size], out=target[start:start + size])
            return
        for start in range(0, frames, size):
            stop = min(frames, start + size)
            source, target = block[:, start:stop], out[:, start:stop]
            if not source.flags.c_contiguous:
                copy = self.scratch.rows("block in", channels, stop - start)
                np.copyto(copy, source)
                source = copy
            if target.flags.c_contiguous:
                record.process(source, out=target, axis=1)
            else:
                result = self.scratch.rows("block out", channels, stop - start)
                record.process(source, out=result, axis=1)
                target[...] = result


class Scratch:
    """Float64 arrays kept for reuse, one per key, grown as needed: a worker's stages write into
    the same memory chunk after chunk instead of fresh pages."""

    def __init__(self):
        self.arrays = {}

    def array(self, key, size):
        """An array of size samples (any contents), the same memory as the last one of key."""
        kept = self.arrays.get(key)
        if kept is None or kept.size < size:
            kept = self.arrays[key] = np.empty(size)
        return kept[:size]

    def rows(self, key, channels, frames):
        """A C-contiguous (channels, frames) array of key's memory."""
        return self.array(key, channels * frames).reshape(channels, frames)

    def input_rows(self, channels, frames):
        """rows() for the samples a run starts from, in the first of the stages' arrays: the run
        then needs only one more."""
        return self.rows(_FIRST, channels, frames)

    def holds(self, key, array):
        """Whether array lies in key's memory."""
        kept = self.arrays.get(key)
        return kept is not None and np.may_share_memory(kept, array)


class _New:
    @staticmethod
    def array(key, size):
        return np.empty(size)

    @staticmethod
    def rows(key, channels, frames):
        return np.empty((channels, frames))

    @staticmethod
    def holds(key, array):
        return False


_NEW = _New()


def _padded(signal, have, need, block):
    """signal (covering the frames have) over the frames need in block (not signal's own
    memory), zeros where it has none."""
    low, high = max(have[0], need[0]), min(have[1], need[1])
    if high > low:
        block[:, :low - need[0]] = 0.0
        block[:, low - need[0]:high - need[0]] = signal[:, low - have[0]:high - have[0]]
        block[:, high - need[0]:] = 0.0
    else:
        block[:] = 0.0
    return block
