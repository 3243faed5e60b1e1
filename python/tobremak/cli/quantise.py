"""Reducing the chain's float64 output to integer samples: rounded to the nearest step, with TPDF
dither by default, clipped at full scale, NaN written as silence; the clipped samples and the
samples that were not numbers counted per channel.

An integer subtype of b bits holds the steps q = -2^(b-1) .. 2^(b-1) - 1, sample value q / 2^(b-1).
A sample x becomes q = floor(x 2^(b-1) + d + 0.5), clipped to that range, where d, the dither, is
the difference of two uniform values from [0, 1) (in steps of 2^-16): triangular from -1 to 1
step, mean 0, which makes the error's mean and variance independent of the signal (no harmonics
of a quiet tone), at the cost of a noise floor 4.8 dB above plain rounding's. A sample that lies
on a step already keeps it (no dither), so a plain pass of integer samples and digital silence
stay as they are. With --dither none, d = 0: plain rounding.

The output is handed on as q / 2^(b-1), which libsndfile stores as q exactly.

The dither is a pure function of the sample's place in the file: the two halves of a 32-bit hash
of the frame index, keyed by the seed and the channel. The same input gives
the same bytes on every run, for every number of jobs, chunk size and block size.
"""

import numpy as np

from .audio import INTEGER_SUBTYPES
from .parsing import nonnegative_int

DITHERS = ("tpdf", "none")

_BITS = {"PCM_S8": 8, "PCM_U8": 8, "PCM_16": 16, "PCM_24": 24, "PCM_32": 32}

_MASK64 = (1 << 64) - 1
_M1 = np.uint32(0x7FEB352D)
_M2 = np.uint32(0x846CA68B)

# Samples reduced at a time: the arrays of the dither's steps stay in the cache.
_PIECE = 8192


def _splitmix64(value):
    """SplitMix64's step and finaliser on one Python integer."""
    z = (value + 0x9E3779B97F4A7C15) & _MASK64
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & _MASK64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & _MASK64
    return z ^ (z >> 31)


def _hash32(z):
    """A bijective 32-bit integer hash, in place on a uint32 array."""
    z ^= z >> np.uint32(16)
    z *= _M1
    z ^= z >> np.uint32(15)
    z *= _M2
    z ^= z >> np.uint32(16)
    return z


def dither(first, count, channel, seed, offset=0.0):
    """The dither of frames first .. first + count - 1 of one channel, in steps (-1 .. 1): the
    difference of the two 16-bit halves of a 32-bit hash of the frame's low 32 bits under a key
    made from the seed, the channel and the frame's high bits, each half a uniform value; offset
    (a multiple of 2^-16) added."""
    low = first & 0xFFFFFFFF
    if low + count > 1 << 32:
        split = (1 << 32) - low
        return np.concatenate([dither(first, split, channel, seed, offset),
                               dither(first + split, count - split, channel, seed, offset)])
    key = _splitmix64(_splitmix64(_splitmix64(seed & _MASK64) ^ channel) ^ (first >> 32))
    hashed = _hash32(np.arange(low, low + count, dtype=np.uint32) ^ np.uint32(key & 0xFFFFFFFF))
    # The halves as signed integers (both below 2^16): their difference, plus the offset, in
    # steps of 2^-16, is exact in int32 and in the product.
    one = (hashed >> np.uint32(16)).view(np.int32)
    np.subtract(one, (hashed & np.uint32(0xFFFF)).view(np.int32), out=one)
    if offset:
        np.add(one, np.int32(round(offset * 65536.0)), out=one)
    return np.multiply(one, 1.0 / 65536.0)


def add_options(parser):
    """--dither and --seed: how integer OUT is reduced."""
    parser.add_argument("--dither", choices=DITHERS, type=str.lower, default="tpdf",
                        help="integer OUT: tpdf (the default) rounds to the nearest step after "
                             "adding triangular dither of +-1 step; none rounds plainly")
    parser.add_argument("--seed", type=nonnegative_int, default=0, metavar="N",
                        help="another dither sequence (default 0); the dither depends only on "
                             "the sample's frame, channel and N")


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
        top, bottom = signal.max(), signal.min()
        clipped = 0
        if not (top <= 1.0 and bottom >= -1.0):
            clipped = int(np.count_nonzero(np.abs(signal) > 1.0))
        missing = np.isnan(signal)
        not_numbers = int(np.count_nonzero(missing))
        if not_numbers:
            signal[missing] = 0.0
        # Rounding stays within the steps unless a sample lies within two steps of full scale
        # (or was NaN, which top and bottom do not tell).
        inside = bool(top <= 1.0 - 2.0 / self.scale and bottom >= -1.0 + 2.0 / self.scale)
        for start in range(0, signal.size, _PIECE):
            self._reduce(signal[start:start + _PIECE], first + start, channel, inside)
        return (clipped, not_numbers)

    def _reduce(self, piece, first, channel, inside):
        np.multiply(piece, self.scale, out=piece)
        if self.dithered:
            # A sample already on a step has no error to hide and stays as it is: a plain pass of
            # integer samples, and silence, keep every sample.
            steps = np.floor(piece)
            on_step = steps == piece
            if not on_step.all():
                np.add(piece, dither(first, piece.size, channel, self.seed, 0.5), out=piece)
                np.floor(piece, out=piece)
                if on_step.any():
                    np.copyto(piece, steps, where=on_step)
        else:
            np.add(piece, 0.5, out=piece)
            np.floor(piece, out=piece)
        if not inside:
            np.clip(piece, -self.scale, self.scale - 1.0, out=piece)
        np.multiply(piece, 1.0 / self.scale, out=piece)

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
