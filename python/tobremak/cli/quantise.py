"""Reducing the chain's float64 output to integer samples: rounded to the nearest step, with TPDF
dither by default, clipped at full scale, NaN written as silence; the clipped samples and the
samples that were not numbers counted per channel.

An integer subtype of b bits holds the steps q = -2^(b-1) .. 2^(b-1) - 1, sample value q / 2^(b-1).
A sample x becomes q = floor(x 2^(b-1) + d + 0.5), clipped to that range, where d, the dither, is
the difference of two uniform values from [0, 1): triangular from -1 to 1 step, mean 0, which makes
the error's mean and variance independent of the signal (no harmonics of a quiet tone), at the cost
of a noise floor 4.8 dB above plain rounding's. A sample that lies on a step already keeps it (no
dither), so a plain pass of integer samples and digital silence stay as they are. With --dither
none, d = 0: plain rounding.

The output is handed on as q / 2^(b-1), which libsndfile stores as q exactly.

The dither is a pure function of the sample's place in the file: two 32-bit halves of a 64-bit
hash (SplitMix64's finaliser) of the frame index and channel, keyed by the seed. The same input gives
the same bytes on every run, for every number of jobs, chunk size and block size.
"""

import numpy as np

from .audio import INTEGER_SUBTYPES

DITHERS = ("tpdf", "none")

_BITS = {"PCM_S8": 8, "PCM_U8": 8, "PCM_16": 16, "PCM_24": 24, "PCM_32": 32}

_GOLDEN = np.uint64(0x9E3779B97F4A7C15)
_MIX1 = np.uint64(0xBF58476D1CE4E5B9)
_MIX2 = np.uint64(0x94D049BB133111EB)
_LOW32 = np.uint64(0xFFFFFFFF)


def _mix(z):
    """SplitMix64's finaliser, on uint64 arrays (wrapping arithmetic)."""
    z = (z ^ (z >> np.uint64(30))) * _MIX1
    z = (z ^ (z >> np.uint64(27))) * _MIX2
    return z ^ (z >> np.uint64(31))


def dither(first, count, channel, seed):
    """The dither of frames first .. first + count - 1 of one channel, in steps (-1 .. 1)."""
    with np.errstate(over="ignore"):
        key = _mix(np.array([seed % 2 ** 64], dtype=np.uint64) * _GOLDEN + np.uint64(channel + 1))[0]
        frames = np.arange(first, first + count, dtype=np.uint64)
        z = _mix((frames + np.uint64(1)) * _GOLDEN ^ key)
    high = (z >> np.uint64(32)).astype(np.float64)
    low = (z & _LOW32).astype(np.float64)
    return (high - low) * (1.0 / 4294967296.0)


class Reduction:
    """What becomes of the chain's output on its way to OUT's subtype: for an integer subtype the
    rounding (with dither unless dither is 'none') and the counts, per channel, of the samples
    clipped (beyond -1.0 .. 1.0) and of those that were not numbers; float subtypes pass as they
    are."""

    def __init__(self, subtype, channels, dither="tpdf", seed=0):
        self.active = subtype in INTEGER_SUBTYPES
        self.scale = 2.0 ** (_BITS.get(subtype, 1) - 1)
        self.dithered = dither == "tpdf"
        self.seed = int(seed)
        self.counts = np.zeros((channels, 2), dtype=np.int64)

    def count(self, signal, first=0, channel=0):
        """Reduces one channel's samples of frames first .. (a contiguous array, changed in
        place); returns (clipped, not numbers)."""
        if not self.active or signal.size == 0:
            return (0, 0)
        clipped = 0
        if not (signal.max() <= 1.0 and signal.min() >= -1.0):
            clipped = int(np.count_nonzero(np.abs(signal) > 1.0))
        missing = np.isnan(signal)
        not_numbers = int(np.count_nonzero(missing))
        if not_numbers:
            signal[missing] = 0.0
        np.multiply(signal, self.scale, out=signal)
        if self.dithered:
            # A sample already on a step has no error to hide and stays as it is: a plain pass of
            # integer samples, and silence, keep every sample.
            steps = np.floor(signal)
            off = steps != signal
            np.add(signal, dither(first, signal.size, channel, self.seed), out=signal)
            np.add(signal, 0.5, out=signal)
            np.floor(signal, out=signal)
            np.copyto(signal, steps, where=~off)
        else:
            np.add(signal, 0.5, out=signal)
            np.floor(signal, out=signal)
        np.clip(signal, -self.scale, self.scale - 1.0, out=signal)
        np.multiply(signal, 1.0 / self.scale, out=signal)
        return (clipped, not_numbers)

    def add(self, counts):
        """Adds the counts of one chunk, one (clipped, not numbers) per channel."""
        self.counts += np.asarray(counts, dtype=np.int64).reshape(self.counts.shape)

    def warning(self, path):
        """The warning text, or None when every sample fitted."""
        if not self.active or not self.counts.any():
            return None
        messages = []
        for column, what in ((0, "clipped"), (1, "were not numbers (written as silence)")):
            counts = self.counts[:, column]
            if counts.any():
                parts = [f"{count} in channel {channel + 1}"
                         for channel, count in enumerate(counts) if count]
                messages.append(f"{int(counts.sum())} samples {what} ({', '.join(parts)})")
        return f"{path}: {'; '.join(messages)}"
