"""A linear-phase band equaliser: the band low .. high Hz boosted or cut by gain_db, the rest of the
spectrum untouched, built on the library's band-pass filter."""

import numpy as np

from . import _blocks
from .fir import FIRFilter, Kind, Window

# The default length: tones from a third of an octave inside the band's edges within IN_BAND_DB of
# the gain, tones an octave or more outside it within OUT_OF_BAND_DB of unity.
IN_BAND_DB = 1.0
OUT_OF_BAND_DB = 0.5
INSIDE_OCTAVES = 1.0 / 3.0
# The longest filter the library designs.
LONGEST = 32767

# The one quiet NaN that every NaN the mix makes is written as, whatever its sign and payload: the
# output's bits then do not depend on how the arithmetic met the NaN.
CANONICAL_NAN = np.array([0x7FF8000000000000], dtype=np.uint64).view(np.float64)[0]


def canonical_nans(samples):
    """Writes every NaN of samples (in place) as CANONICAL_NAN."""
    missing = np.isnan(samples)
    if missing.any():
        samples[missing] = CANONICAL_NAN
    return samples


class BandEqualiser:
    """Boosts or cuts the band low .. high Hz by gain_db with a linear-phase response.

    out[i] = x[i - (length - 1) / 2] + (g - 1) * bandpass(x)[i], g = 10 ** (gain_db / 20), where
    bandpass is the library's windowed-sinc band-pass of that length (sinc window, parameter 1.0):
    the input delayed to meet the band-pass's own delay, so the two add in phase, and the response
    is 1 + (g - 1) A(f) with A the band-pass's amplitude. The output lags the input by delay =
    (length - 1) / 2 samples. length None picks default_length(). close() (or a with block)
    releases the filter.
    """

    def __init__(self, sample_rate, length, low, high, gain_db):
        if length is None:
            length = default_length(sample_rate, low, high, gain_db)
        self._bandpass = FIRFilter(sample_rate, length, Kind.BANDPASS, low, high, Window.SINC,
                                   1.0)
        if length % 2 != 1:
            self._bandpass.close()
            raise ValueError(f"length must be odd, got {length}")
        self.gain_db = float(gain_db)
        self.k = 10.0 ** (self.gain_db / 20.0) - 1.0
        self._delayed = np.zeros((length - 1) // 2)

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.close()

    def close(self):
        """Releases the band-pass filter; later calls raise ValueError."""
        self._bandpass.close()

    @property
    def closed(self):
        """True once close() has run."""
        return self._bandpass.closed

    @property
    def length(self):
        """The band-pass's taps (odd)."""
        return self._bandpass.length

    @property
    def delay(self):
        """The latency in samples, (length - 1) / 2."""
        return (self.length - 1) // 2

    @property
    def sample_rate(self):
        """The sample rate in Hz."""
        return self._bandpass.sample_rate

    @property
    def band(self):
        """(low, high) in Hz."""
        return self._bandpass.freq1, self._bandpass.freq2

    def reset(self):
        """Back to silence, as new."""
        self._bandpass.reset()
        self._delayed[:] = 0.0

    def process(self, block, out=None):
        """Equalises one block (out may be the block itself); returns the output."""
        block = _blocks.as_block(block)
        if out is None:
            out = np.empty(block.size)
        else:
            out = _blocks.output(out, (block.size,))
        delay = self._delayed.size
        # The delayed input first: out may be block itself.
        joined = np.concatenate([self._delayed, block])
        delayed = joined[:block.size]
        if delay:
            self._delayed = joined[joined.size - delay:].copy()
        self._bandpass.process(block, out=out)
        np.multiply(out, self.k, out=out)
        np.add(delayed, out, out=out)
        return canonical_nans(out)

    def response_db(self, freq):
        """The equaliser's response in dB at freq Hz (a number or an array)."""
        amplitude = _amplitude(self._bandpass.coefficients, self.sample_rate,
                               np.asarray(freq, dtype=np.float64))
        return 20.0 * np.log10(np.abs(1.0 + self.k * amplitude))


def _amplitude(coefficients, sample_rate, frequencies):
    """The zero-phase amplitude of a symmetric kernel at frequencies (real, may be negative)."""
    centre = (coefficients.size - 1) // 2
    offsets = np.arange(1, centre + 1, dtype=np.float64)
    omega = (2.0 * np.pi / sample_rate) * np.atleast_1d(frequencies).reshape(-1)
    amplitude = np.empty(omega.size)
    for start in range(0, omega.size, 256):
        part = omega[start:start + 256]
        amplitude[start:start + 256] = coefficients[centre] + 2.0 * (
            np.cos(np.outer(part, offsets)) @ coefficients[centre + 1:])
    return amplitude.reshape(np.shape(frequencies))


def _grid_amplitude(coefficients, sample_rate):
    """(frequencies, amplitude) on 16 points per band-pass side lobe from 0 Hz to half the rate."""
    size = 32 * coefficients.size
    centre = (coefficients.size - 1) // 2
    spectrum = np.fft.rfft(coefficients, size)
    bins = np.arange(spectrum.size)
    # The kernel's delay taken out: what remains is real.
    amplitude = (spectrum * np.exp(2j * np.pi * bins * centre / size)).real
    return bins * (sample_rate / size), amplitude


def regions(sample_rate, low, high):
    """(inside, outside): boolean tests on frequencies for the default length's two bounds."""
    nyquist = 0.5 * sample_rate
    inner_low = low * 2.0 ** INSIDE_OCTAVES
    inner_high = high * 2.0 ** -INSIDE_OCTAVES
    if inner_low > inner_high:
        inner_low = inner_high = np.sqrt(low * high)

    def inside(frequencies):
        return (frequencies >= inner_low) & (frequencies <= inner_high)

    def outside(frequencies):
        return ((frequencies <= 0.5 * low) | (frequencies >= 2.0 * high)) & \
            (frequencies <= nyquist)

    return inside, outside, (inner_low, inner_high)


def meets_bounds(sample_rate, length, low, high, gain_db):
    """Whether the equaliser of length keeps the default length's two bounds."""
    k = 10.0 ** (gain_db / 20.0) - 1.0
    with FIRFilter(sample_rate, length, Kind.BANDPASS, low, high, Window.SINC, 1.0) as bandpass:
        coefficients = bandpass.coefficients
    frequencies, amplitude = _grid_amplitude(coefficients, sample_rate)
    inside, outside, ends = regions(sample_rate, low, high)
    # The inner edges themselves, which the grid may straddle.
    frequencies = np.concatenate([frequencies, ends])
    amplitude = np.concatenate([amplitude, _amplitude(coefficients, sample_rate,
                                                      np.array(ends))])
    with np.errstate(divide="ignore"):
        response = 20.0 * np.log10(np.abs(1.0 + k * amplitude))
    within = inside(frequencies)
    if not np.all(np.abs(response[within] - gain_db) <= IN_BAND_DB):
        return False
    beyond = outside(frequencies)
    return bool(np.all(np.abs(response[beyond]) <= OUT_OF_BAND_DB))


def default_length(sample_rate, low, high, gain_db):
    """The default length for the band and gain: lengths 7, 15, 31, ... (2^j - 1) are tried until
    one keeps tones from a third of an octave inside the band's edges within 1 dB of gain_db and
    tones an octave or more outside the band (below low / 2, above 2 high) within 0.5 dB of unity;
    then the shortest odd length between the last that failed and it that keeps them, found by
    halving. None when not even 32767 taps do."""
    failed, length = None, 7
    while not meets_bounds(sample_rate, length, low, high, gain_db):
        if length == LONGEST:
            return None
        failed, length = length, min(LONGEST, 2 * length + 1)
    if failed is None:
        return length
    # failed fails, length meets them: halve the odd lengths between.
    while length - failed > 2:
        middle = failed + 2 * ((length - failed) // 4)
        if middle == failed:
            middle += 2
        if meets_bounds(sample_rate, middle, low, high, gain_db):
            length = middle
        else:
            failed = middle
    return length
