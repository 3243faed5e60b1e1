"""The spectrum analyser: Kaiser window, Hartley transform, |DFT| / N magnitudes (or dB against a
calibration tone) and a running mean over blocks."""

import ctypes

import numpy as np

from . import _blocks, _native
from ._record import Record, copy_of
from .errors import Status, TobremakError, check, finite, out_of_range


_fast_doFHT = _native.fast.doFHT


def _analyse(record, source, count, out):
    # Only the first size samples are read, so a longer block needs no chunks.
    _fast_doFHT(ctypes.addressof(record), source, min(count, record.size))
    spectrum = np.ctypeslib.as_array(record.frame, shape=(record.bins,))
    if out is None:
        return spectrum.copy()
    out[:] = spectrum
    return out


def _measure(record, signal):
    size = record.size
    if signal.size >= size:
        start = _blocks.address(signal)
        for frame in range(signal.size // size):
            _fast_doFHT(ctypes.addressof(record), start + 8 * size * frame, size)
    return copy_of(record.accumulator, record.bins)


class Analyser(Record):
    """An analyser over frames of size samples (a power of two, at least 32).

    ref_amplitude > 0 gives spectra in dB, 0 dB being the level of a sine of that amplitude at a
    quarter of the sample rate; a negative ref_amplitude (the default) gives linear magnitudes
    |DFT| / N. beta is the Kaiser parameter, 0.0 for a rectangular window. A reference of 0 (whose
    dB would all be infinite) and settings that are NaN or infinite raise TobremakError.

    process() analyses one frame: the first size samples of the block, zero-padded when shorter,
    and every call, an empty block's too, adds one frame to the running mean. measure() runs a
    whole signal frame by frame.
    """

    _noun = "analyser"

    def __init__(self, size, sample_rate, ref_amplitude=-1.0, beta=0.0):
        size = _blocks.c_int(size, "size")
        sample_rate, ref_amplitude, beta = float(sample_rate), float(ref_amplitude), float(beta)
        finite(Status.ERR_SAMPLE_RATE, sample_rate=sample_rate)
        finite(None, ref_amplitude=ref_amplitude, beta=beta)
        if ref_amplitude == 0.0:
            raise TobremakError(None, "ref_amplitude must not be 0: the dB of every bin against a "
                                "zero reference would be infinite (a negative value gives linear "
                                "magnitudes)", "ref_amplitude")
        record = _native.TOBREMA_FHT()
        status = _native.initFHT(record, size, sample_rate, ref_amplitude, beta)

        def explain(code):
            if code == 3:
                return out_of_range("sample_rate", sample_rate, "above 1 Hz")
            if code == 8:
                return out_of_range("size", size, "a power of two, at least 32")
            return None

        check(status, explain)
        self._adopt(record, _native.doneFHT)

    def process(self, block, out=None):
        """Analyses one frame, folds it into the running mean and returns its spectrum (bins
        values; written to out when given).

        The frame is the block's first size samples: a longer block's other samples are not
        read, and a shorter one is padded with zeros, so an empty block adds a frame of silence
        to the mean.
        """
        if not _blocks.plain(block):
            block = _blocks.as_block(block)
        if out is not None:
            out = _blocks.output(out, (self._live().bins,))
        source = _blocks.address(block) if block.size else None
        return self._locked(_analyse, source, block.size, out)

    def measure(self, signal):
        """Feeds every full frame of signal (samples k * size .. (k + 1) * size - 1, k = 0, 1, ...)
        into the running mean, leaving out a shorter rest, and returns a copy of the mean (the mean
        since set-up or the last clear())."""
        signal = _blocks.as_block(signal, "signal")
        return self._locked(_measure, signal)

    def clear(self):
        """Restarts the running mean."""
        self._locked(_native.clearAccFHT)

    @property
    def spectrum(self):
        """A copy of the latest block's spectrum, bins values."""
        return self._locked(lambda record: copy_of(record.frame, record.bins))

    @property
    def mean(self):
        """A copy of the running mean of the spectra since set-up or the last clear()."""
        return self._locked(lambda record: copy_of(record.accumulator, record.bins))

    @property
    def hartley_upper(self):
        """A copy of the Hartley coefficients H[N/2] .. H[N - 1] of the latest windowed block."""
        return self._locked(lambda record: copy_of(record.frame, record.size)[record.bins:])

    @property
    def window(self):
        """A copy of the Kaiser window, size values."""
        return self._locked(lambda record: copy_of(record.window, record.size))

    @property
    def frequencies(self):
        """The frequency of every bin in Hz: k * bin_width."""
        record = self._live()
        return np.arange(record.bins) * record.binWidth

    @property
    def size(self):
        return self._live().size

    @property
    def bins(self):
        return self._live().bins

    @property
    def sample_rate(self):
        return self._live().sampleRate

    @property
    def bin_width(self):
        return self._live().binWidth

    @property
    def in_db(self):
        return bool(self._live().inDB)

    @property
    def ref_level(self):
        return self._live().refLevel

    @property
    def beta(self):
        return self._live().beta

    @property
    def frame_count(self):
        return self._live().frameCount

    def __repr__(self):
        if self.closed:
            return "<Analyser closed>"
        scale = "dB" if self.in_db else "linear"
        return (f"<Analyser size={self.size} sample_rate={self.sample_rate!r} {scale} "
                f"beta={self.beta!r} frames={self.frame_count}>")
