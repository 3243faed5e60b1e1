"""The automatic low-pass and high-pass designs of the command: the shortest odd length whose
response stays at or below -A dB over the whole stopband, not only at its first point.

The stopband of a low-pass at fc runs from f0 = 2 fc up to half the sample rate, that of a high-pass
from f0 = fc / 2 down to 0 Hz. A trial of odd length n (the sinc-window filter, window parameter 1)
is measured with the library's response function at f0 + k step (f0 - k step for the high-pass),
k = 0, 1, 2, ..., with step = rate / (32 n), while the point lies strictly inside the stopband, and
then at its far end: 32 points to every side lobe, whose width is about rate / n. The first point
above -A rejects the trial; lengths 7, 9, 11, ... 32767 are tried in turn and the first that passes
is the design.

Most trials fail at f0 itself, the first point, which is one response evaluation. A trial that
passes there is measured at its next points in order, which reject nearly every trial that still
fails (the highest lobe lies next to f0). For what is left, the response over the whole grid comes
from one transform of the taps; every point that the transform does not show clearly below -A (by
far more than its rounding error) is measured with the library, in grid order. The decision is
that of measuring every point with the library.
"""

import numpy as np

import tobremak
from tobremak import _native
from tobremak.band_equaliser import LONGEST

SHORTEST = 7

# Points measured with the library, in grid order, before the transform takes over.
FIRST_POINTS = 64
# Bound on the transform's error in the magnitude, relative to the sum of the taps' magnitudes: far
# above the rounding of a transform of 2^20 points and of the angles, far below any level asked.
TRANSFORM_ERROR = 1e-8


def stopband_start(kind, cutoff):
    return 2.0 * cutoff if kind == tobremak.Kind.LOWPASS else 0.5 * cutoff


def has_stopband(kind, sample_rate, cutoff):
    """False for a low-pass whose stopband would start at or beyond half the sample rate."""
    return kind != tobremak.Kind.LOWPASS or stopband_start(kind, cutoff) < 0.5 * sample_rate


def grid(kind, sample_rate, length, cutoff):
    """The stopband's points for a trial of length, in order (the far end last)."""
    f0 = stopband_start(kind, cutoff)
    step = sample_rate / (32.0 * length)
    if kind == tobremak.Kind.LOWPASS:
        end = 0.5 * sample_rate
        count = max(0, int(np.ceil((end - f0) / step)))
        points = f0 + np.arange(count + 2, dtype=np.float64) * step
        points = points[points < end]
    else:
        end = 0.0
        count = max(0, int(np.ceil(f0 / step)))
        points = f0 - np.arange(count + 2, dtype=np.float64) * step
        points = points[points > end]
    return np.append(points, end)


def _transform_levels(coefficients, sample_rate, f0, count, lowpass):
    """The magnitudes at f0 +- k rate / (32 n), k = 0 .. count - 1, from one transform."""
    n = coefficients.size
    size = 32 * n
    taps = np.arange(n, dtype=np.float64)
    omega0 = 6.28318530717958 * f0 / sample_rate
    turned = coefficients * np.exp(-1j * taps * omega0)
    if lowpass:
        spectrum = np.fft.fft(turned, size)
    else:
        spectrum = np.fft.ifft(turned, size) * size
    return np.abs(spectrum[:count])


class _Trial:
    """One trial record, set up and released around each length."""

    def __init__(self, kind, sample_rate, cutoff):
        self.kind, self.sample_rate, self.cutoff = int(kind), float(sample_rate), float(cutoff)
        self.record = _native.TOBREMA_FIR()

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        _native.doneFIR(self.record)

    def setup(self, length):
        _native.doneFIR(self.record)
        status = _native.initFIR(self.record, self.sample_rate, length, self.kind, self.cutoff,
                                 0.0, int(tobremak.Window.SINC), 1.0)
        if status != 0:
            raise tobremak.TobremakError(status, f"the trial of length {length} was refused "
                                         f"(status {status})")

    def level(self, frequency):
        return _native.calcAFC_dB(self.record, float(frequency))

    def coefficients(self, length):
        return np.ctypeslib.as_array(self.record.coeffs, shape=(length,)).copy()


def _passes(trial, length, points, limit):
    """Whether every point of the grid lies at or below limit dB (the library's decision)."""
    head = points[:FIRST_POINTS]
    for frequency in head:
        if not trial.level(frequency) <= limit:
            return False
    rest = points[FIRST_POINTS:-1]
    if rest.size:
        coefficients = trial.coefficients(length)
        f0 = points[0]
        magnitudes = _transform_levels(coefficients, trial.sample_rate, f0,
                                       FIRST_POINTS + rest.size,
                                       trial.kind == tobremak.Kind.LOWPASS)[FIRST_POINTS:]
        bound = 10.0 ** (limit / 20.0) - TRANSFORM_ERROR * float(np.abs(coefficients).sum())
        for index in np.flatnonzero(~(magnitudes < bound)):
            if not trial.level(rest[index]) <= limit:
                return False
    if points.size > FIRST_POINTS:
        return trial.level(points[-1]) <= limit
    return True


def shortest_length(kind, sample_rate, cutoff, attenuation, longest=LONGEST):
    """The first odd length from 7 whose response stays at or below -attenuation dB over the whole
    stopband, or None when none up to longest does."""
    limit = -float(attenuation)
    f0 = stopband_start(kind, cutoff)
    with _Trial(kind, sample_rate, cutoff) as trial:
        for length in range(SHORTEST, longest + 1, 2):
            trial.setup(length)
            # The grid's first point alone: most lengths fail there.
            if not trial.level(f0) <= limit:
                continue
            if _passes(trial, length, grid(kind, sample_rate, length, cutoff), limit):
                return length
    return None


def worst(fir, kind, cutoff):
    """(level in dB, frequency in Hz) of the highest point of fir's stopband grid, measured with
    the library at the point the transform shows highest."""
    points = grid(kind, fir.sample_rate, fir.length, cutoff)
    inner = points[:-1]
    magnitudes = _transform_levels(fir.coefficients, fir.sample_rate, points[0], inner.size,
                                   kind == tobremak.Kind.LOWPASS) if inner.size else np.empty(0)
    candidates = [points[-1]]
    if inner.size:
        top = int(np.argmax(magnitudes))
        candidates += list(inner[max(0, top - 1):top + 2])
    levels = [(fir.response_db(frequency), frequency) for frequency in candidates]
    return max(levels)
