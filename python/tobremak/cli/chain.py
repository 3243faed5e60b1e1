"""The effect chain over one chunk of the file: which stretch of every stage's signal the chunk
needs, and the run of the stages over those stretches.

Stage i's signal is defined on the file's frames 0 .. frames - 1 and is zero outside them (a fresh
record has seen zeros forever; the tail is flushed with zeros). A chunk that wants frames a .. b of
the last stage needs, of each earlier stage, the stretch its successor reaches, cut to the file;
edges beyond the file are filled with zeros. So a chunk computes exactly the samples one record per
effect over the whole file would, whatever the chunk and block sizes.
"""

import numpy as np

from .effects import WINDOW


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
    def __init__(self, effects, frames, block_size):
        self.effects = effects
        self.frames = frames
        self.block_size = block_size
        # The runs of per-channel stages: (stop, remix) for each, the stages from the previous
        # remix up to stop, then the remix at stop (None after the last run).
        self.segments = [(index, effect) for index, effect in enumerate(effects)
                         if getattr(effect, "mixes_channels", False)] + [(len(effects), None)]

    def stretches(self, first, stop):
        """(low, high) of every stage for output frames first .. stop - 1, stage 0 first."""
        wanted = [(first, stop)]
        for effect in reversed(self.effects):
            low, high = wanted[0]
            left, right = effect.reach()
            wanted.insert(0, (max(0, low - left), min(self.frames, high + right)))
        return wanted

    def plan(self, first, stop):
        """The plan of the chunk first .. stop - 1. Chunks must be planned in the file's order: the
        timed effects carry their position from one plan to the next."""
        stretches = self.stretches(first, stop)
        states = [effect.plan(*stretches[index + 1]) for index, effect in enumerate(self.effects)]
        return ChunkPlan(stretches, states)

    def run(self, plan, samples, scratch=None, first=0, stop=None):
        """One channel's output over plan.writes from its samples over plan.reads (a float64
        array the run may overwrite); first, stop: only the stages first .. stop - 1, from
        samples over plan.stretches[first] to the output over plan.stretches[stop]. scratch, when
        given, lends the arrays the stages write (Scratch); the output may then be one of them,
        valid until the next run."""
        scratch = scratch or _NEW
        stop = len(self.effects) if stop is None else stop
        signal, have = samples, plan.stretches[first]
        # Two arrays of scratch, whatever the chain's length: a stage pads its input into the one
        # that does not hold it, and a window effect writes into the one its input is not in.
        where = None  # which of them holds signal (None: samples, the caller's)
        for index in range(first, stop):
            effect = self.effects[index]
            low, high = plan.stretches[index + 1]
            left, right = effect.reach()
            need = (low - left, high + right)
            if need != have:
                where = _other(where)
                signal = _padded(signal, have, need, scratch, ("stage", where))
            out = None
            if effect.kind == WINDOW:
                where = _other(where)
                out = scratch.array(("stage", where), signal.size)
            signal = effect.apply(signal, low, high, plan.states[index], self.block_size, out)
            have = (low, high)
        return signal


def _other(where):
    """The stages' array other than where."""
    return 1 if where == 0 else 0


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


class _New:
    @staticmethod
    def array(key, size):
        return np.empty(size)


_NEW = _New()


def _padded(signal, have, need, scratch, key):
    """signal (covering the frames have) over the frames need, zeros where it has none, in the
    array of key (not signal's own)."""
    block = scratch.array(key, need[1] - need[0])
    low, high = max(have[0], need[0]), min(have[1], need[1])
    if high > low:
        block[:low - need[0]] = 0.0
        block[low - need[0]:high - need[0]] = signal[low - have[0]:high - have[0]]
        block[high - need[0]:] = 0.0
    else:
        block[:] = 0.0
    return block
