"""The spectrum analyser: Kaiser window, Hartley transform, |DFT| / N magnitudes (or dB against a
calibration tone) and a running mean over blocks."""


import numpy as np

from . import _blocks, _native
from ._record import Record, channel_count, copy_of, make_records
from .errors import Check, Status, TobremakError, explain, finite


_fast_doFHT = _native.fast.doFHT

# TOBREMA_initFHT's checks, in its order.
INIT_FHT_CHECKS = (
    Check(Status.ERR_SAMPLE_RATE, "sample_rate", "above 1 Hz"),
    Check(Status.ERR_FHT_SIZE, "size", "a power of two, at least 32"),
)


def _frames(count, size, every):
    """(offset, samples) of the frames of a block of count samples: every full frame, then the
    rest (every=True: as a frame padded with zeros, and an empty block as one frame of silence;
    every=False: left out)."""
    full = count // size
    frames = [(size * frame, size) for frame in range(full)]
    rest = count - size * full
    if every and (rest or not full):
        frames.append((size * full, rest))
    return frames


def _analyse(_, addresses, records, base, count, size, every, pointer_of, bins):
    """Runs the frames of every channel and returns copies of each channel's bins values at
    pointer_of(record), all under one hold of the lock."""
    for channel, record in enumerate(addresses):
        row = base + 8 * count * channel if base else 0
        for offset, samples in _frames(count, size, every):
            _fast_doFHT(record, row + 8 * offset if samples else None, samples)
    return [copy_of(pointer_of(record), bins) for record in records]


def _frame(record):
    return record.frame


def _accumulator(record):
    return record.accumulator


class Analyser(Record):
    """A spectrum analyser over frames of size samples: Kaiser window, Hartley transform, the
    magnitude of every bin (in dB against a reference, or linear |DFT| / N) and a running mean of
    the frames' spectra.

    Parameters:
        size: samples a frame, a power of two, at least 32; the spectra have size / 2 bins,
            bin k at k * sample_rate / size Hz.
        sample_rate: Hz, above 1.
        ref_amplitude: above 0 gives spectra in dB, 0 dB being the level of a sine of that
            amplitude at a quarter of the sample rate; the default 1.0 reads dBFS, as the
            tobremak command's spectrum does. A negative value gives linear magnitudes
            |DFT| / N.
        beta: the Kaiser window's parameter, 0.0 for a rectangular window; the default 9.0 is
            the command's (sidelobes below -90 dB).
        channels: the number of channels, one record each.

    The running mean is the library's: a mean of the frames' dB values in dB mode (white noise
    reads about 2.5 dB below its power mean; tobremak.spectrum averages power).

    Raises:
        TobremakError: a setting was refused (a reference of 0, whose dB would all be infinite,
            and NaN or infinite settings included).
        TobremakMemoryError: the buffers could not be allocated.
    """

    _noun = "analyser"

    def __init__(self, size, sample_rate, ref_amplitude=1.0, beta=9.0, channels=1):
        size = _blocks.c_int(size, "size")
        sample_rate, ref_amplitude, beta = float(sample_rate), float(ref_amplitude), float(beta)
        channels = channel_count(channels)
        finite(Status.ERR_SAMPLE_RATE, sample_rate=sample_rate)
        finite(None, ref_amplitude=ref_amplitude, beta=beta)
        if ref_amplitude == 0.0:
            raise TobremakError(None, "ref_amplitude must not be 0: the dB of every bin against a "
                                "zero reference would be infinite (a negative value gives linear "
                                "magnitudes)", "ref_amplitude")
        settings = dict(size=size, sample_rate=sample_rate)
        records = make_records(_native.TOBREMA_FHT, _native.initFHT,
                               (size, sample_rate, ref_amplitude, beta), channels,
                               explain(INIT_FHT_CHECKS, settings), _native.doneFHT)
        self._adopt(records, _native.doneFHT)

    def _run(self, block, axis, every, pointer_of, out, name):
        """Analyses block (every=True: every frame, the rest padded; False: the full frames) and
        returns the bins values at pointer_of(record) of every channel, laid out like the block
        (bins along its time axis), in out or a new array of the block's dtype."""
        array = _blocks.real(block, name)
        axis = _blocks.frames_axis(array, self.channels, axis, name)
        source = np.ascontiguousarray(_blocks.rows(array, axis), dtype=np.float64)
        count = source.shape[1]
        base = _blocks.data_pointer(source) if source.size else 0
        record = self._live()
        size, bins = record.size, record.bins
        shape = (bins,) if self.channels == 1 else ((bins, self.channels) if axis == 0
                                                   else (self.channels, bins))
        if out is None:
            out = np.empty(shape, _blocks.result_dtype(array))
        else:
            out = _blocks.output(out, shape)
        values = self._locked(_analyse, self._addresses, self._records, base, count, size, every,
                              pointer_of, bins)
        _blocks.rows(out, axis if self.channels > 1 else 0)[...] = values
        return out

    def process(self, block, out=None, axis=0):
        """Analyses a block frame by frame, folds every frame into the running mean, and returns
        the spectrum of the block's last frame.

        The block is cut into frames of size samples: samples k * size .. (k + 1) * size - 1,
        k = 0, 1, ...; a shorter rest at the end (or a block shorter than size) is padded with
        zeros to a last frame, and an empty block adds one frame of silence. Streaming a signal in
        blocks of exactly size samples gives its frames one by one.

        Parameters:
            block: the samples, one-dimensional for one channel, (frames, channels) for several
                (or (channels, frames) with axis=1); dtypes as FIRFilter.process.
            out: an array for the spectrum, float64 or float32, of shape (bins,) for one channel,
                (bins, channels) (or (channels, bins) with axis=1) for several.
            axis: the axis that runs over time, for several channels.

        Returns:
            The last frame's spectrum, bins values a channel (out when given), float32 for a
            float32 block.

        Raises:
            TypeError: a complex block, or out of another dtype.
            ValueError: a block or out of the wrong shape, a closed analyser.
        """
        return self._run(block, axis, True, _frame, out, "block")

    def measure(self, signal, axis=0):
        """Feeds every full frame of signal (samples k * size .. (k + 1) * size - 1, k = 0, 1, ...)
        into the running mean, leaving out a shorter rest, and returns a copy of the mean (the mean
        since set-up or the last clear()), laid out as process() returns spectra."""
        return self._run(signal, axis, False, _accumulator, None, "signal")

    def clear(self):
        """Restarts the running mean of every channel."""
        self._each_locked(_native.clearAccFHT)

    @property
    def spectrum(self):
        """A copy of the latest frame's spectrum, bins values (of the first channel)."""
        return self._locked(lambda record: copy_of(record.frame, record.bins))

    @property
    def mean(self):
        """A copy of the running mean of the spectra since set-up or the last clear() (of the
        first channel)."""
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
        """Samples a frame."""
        return self._live().size

    @property
    def bins(self):
        """Values a spectrum: size / 2."""
        return self._live().bins

    @property
    def sample_rate(self):
        """The sample rate in Hz."""
        return self._live().sampleRate

    @property
    def bin_width(self):
        """Hz between bins: sample_rate / size."""
        return self._live().binWidth

    @property
    def in_db(self):
        """True when the spectra are in dB."""
        return bool(self._live().inDB)

    @property
    def ref_level(self):
        """The calibration level the dB values are taken against."""
        return self._live().refLevel

    @property
    def beta(self):
        """The Kaiser window's parameter."""
        return self._live().beta

    @property
    def frame_count(self):
        """Frames in the running mean (of the first channel)."""
        return self._live().frameCount

    def __repr__(self):
        if self._closing:
            return "<Analyser closed>"
        scale = "dB" if self.in_db else "linear"
        return (f"<Analyser size={self.size} sample_rate={self.sample_rate!r} {scale} "
                f"beta={self.beta!r} frames={self.frame_count}>")
