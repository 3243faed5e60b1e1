"""The spectrum analyser: Kaiser window, Hartley transform, |DFT| / N magnitudes (or dB against a
calibration tone) and a running mean over blocks."""

import numpy as np

from . import _blocks, _native
from ._record import Record, copy_of
from .errors import check, out_of_range


class Analyser(Record):
    """An analyser over frames of size samples (a power of two, at least 32).

    ref_amplitude >= 0 gives spectra in dB, 0 dB being the level of a sine of that amplitude at a
    quarter of the sample rate; a negative ref_amplitude (the default) gives linear magnitudes
    |DFT| / N. beta is the Kaiser parameter, 0.0 for a rectangular window.
    """

    _noun = "analyser"

    def __init__(self, size, sample_rate, ref_amplitude=-1.0, beta=0.0):
        size = _blocks.c_int(size, "size")
        sample_rate = float(sample_rate)
        record = _native.TOBREMA_FHT()
        status = _native.initFHT(record, size, sample_rate, float(ref_amplitude), float(beta))

        def explain(code):
            if code == 3:
                return out_of_range("sample_rate", sample_rate, "above 1 Hz")
            if code == 8:
                return out_of_range("size", size, "a power of two, at least 32")
            return None

        check(status, explain)
        self._adopt(record, _native.doneFHT)

    def process(self, block, out=None):
        """Analyses one block (its first size samples, zero-padded when shorter), folds it into the
        running mean and returns the block's spectrum (bins values; written to out when given)."""
        record = self._live()
        block = _blocks.as_block(block)
        out = _blocks.output(out, (record.bins,))
        # Only the first size samples are read, so a longer block needs no chunks.
        count = min(block.size, record.size)
        _native.doFHT(record, _blocks.pointer(block), count)
        out[:] = np.ctypeslib.as_array(record.frame, shape=(record.bins,))
        return out

    def clear(self):
        """Restarts the running mean."""
        _native.clearAccFHT(self._live())

    @property
    def spectrum(self):
        """A copy of the latest block's spectrum, bins values."""
        record = self._live()
        return copy_of(record.frame, record.bins)

    @property
    def mean(self):
        """A copy of the running mean of the spectra since set-up or the last clear()."""
        record = self._live()
        return copy_of(record.accumulator, record.bins)

    @property
    def hartley_upper(self):
        """A copy of the Hartley coefficients H[N/2] .. H[N - 1] of the latest windowed block."""
        record = self._live()
        return copy_of(record.frame, record.size)[record.bins:]

    @property
    def window(self):
        """A copy of the Kaiser window, size values."""
        record = self._live()
        return copy_of(record.window, record.size)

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
