"""FIR filters: windowed-sinc low-pass, high-pass, band-pass and band-stop filters, rank filters,
the automatic shortest designs, the frequency response, and the process-wide convolution routine."""

from enum import IntEnum

import numpy as np

from . import _blocks, _native, _routine
from ._record import Record, channel_count, copy_of, make_records
from ._routine import fir_routine, set_fir_routine
from .errors import Check, Status, TobremakError, check, explain, finite


class Kind(IntEnum):
    """The kinds of FIR filter: four windowed-sinc designs and three rank filters."""

    LOWPASS = 1
    HIGHPASS = 2
    BANDPASS = 3
    BANDSTOP = 4
    MINIMUM = 5
    MEDIAN = 6
    MAXIMUM = 7
    RELEASED = -1


class Window(IntEnum):
    """The window of the windowed-sinc designs."""

    CUBIC = 0  # piecewise-cubic window, width set by window_param
    SINC = 1   # sinc (Lanczos) window; window_param has no effect


_LINEAR = (Kind.LOWPASS, Kind.HIGHPASS, Kind.BANDPASS, Kind.BANDSTOP)

# TOBREMA_initFIR's checks, in its order.
INIT_FIR_CHECKS = (
    Check(Status.ERR_WINDOW_TYPE, "window", "must be 0 (cubic) or 1 (sinc), got {window!r}",
          form="plain"),
    Check(Status.ERR_WINDOW_PARAM, "window_param", "above 0"),
    Check(Status.ERR_SAMPLE_RATE, "sample_rate", "above 1 Hz"),
    Check(Status.ERR_LENGTH, "length", "at least 2"),
    Check(Status.ERR_KIND, "kind", "must be one of 1 .. 7, got {kind!r}", form="plain"),
    Check(Status.ERR_FREQUENCY, "freq1", "at least 1 Hz and below {nyquist}",
          lambda s: s["kind"] in (Kind.LOWPASS, Kind.HIGHPASS)),
    Check(Status.ERR_FREQUENCY, "freq1", "at least 1 Hz", lambda s: s["freq1"] < 1),
    Check(Status.ERR_FREQUENCY, "freq2", "at least 1 Hz", lambda s: s["freq2"] < 1),
    Check(Status.ERR_FREQUENCY, "freq1",
          "out of range: must not exceed {freq2_name} ({freq2!r} Hz), got {freq1!r}",
          lambda s: s["freq1"] > s["freq2"], form="plain"),
    Check(Status.ERR_FREQUENCY, "freq2", "below {nyquist}"),
)

# TOBREMA_initLPFAuto's and TOBREMA_initHPFAuto's checks, in their order.
INIT_AUTO_CHECKS = (
    Check(Status.ERR_SAMPLE_RATE, "sample_rate", "above 1 Hz"),
    Check(Status.ERR_FREQUENCY, "cutoff", "at least 1 Hz and below {nyquist}"),
    Check(Status.ERR_NO_LENGTH, "attenuation",
          "{attenuation!r} dB is not reached by any odd length from 7 to 999", form="plain"),
)


class FIRFilter(Record):
    """A FIR filter: windowed-sinc low-pass, high-pass, band-pass or band-stop (kinds 1-4), or a
    rank filter (minimum, median, maximum over the last length samples, kinds 5-7).

    Build it with the constructor or a named constructor (lowpass, highpass, bandpass, bandstop,
    minimum, median, maximum, lowpass_auto, highpass_auto). process() filters blocks one after
    another, the history carried from block to block, so any split of a signal gives the same
    samples. With channels=N it holds one record per channel and filters (frames, N) arrays.
    close() releases its buffers (so does a with block, or collection).

    Parameters:
        sample_rate: Hz, above 1.
        length: taps, at least 2.
        kind: a Kind (1 .. 7).
        freq1, freq2: Hz; the cut-off (freq1) of a low-pass or high-pass, the band freq1 ..
            freq2 of a band-pass or band-stop; not used by the rank kinds.
        window: Window.SINC (the default, as the tobremak command designs) or Window.CUBIC.
        window_param: the cubic window's width, above 0 (the sinc window takes 1.0 and ignores
            it).
        channels: the number of channels, one record each.

    Raises:
        TobremakError: a setting was refused; its parameter and status say which and why.
        TobremakMemoryError: the buffers could not be allocated.
    """

    _noun = "filter"

    def __init__(self, sample_rate, length, kind, freq1=0.0, freq2=0.0, window=Window.SINC,
                 window_param=1.0, channels=1):
        self._design(sample_rate, length, kind, freq1, freq2, window, window_param, channels)

    def _design(self, sample_rate, length, kind, freq1, freq2, window, window_param, channels,
                names=None):
        """Sets the wrapper up; names maps freq1 and freq2 to the caller's names for them."""
        arguments = (float(sample_rate), _blocks.c_int(length, "length"),
                     _blocks.c_int(kind, "kind"),
                     float(freq1), float(freq2), _blocks.c_int(window, "window"),
                     float(window_param))
        sample_rate, length, kind, freq1, freq2, window, window_param = arguments
        channels = channel_count(channels)
        # Settings that can only give NaN or infinite coefficients, in the library's order of
        # checks; the frequencies a kind does not use are not looked at.
        finite(Status.ERR_WINDOW_PARAM, window_param=window_param)
        finite(Status.ERR_SAMPLE_RATE, sample_rate=sample_rate)
        if kind in _LINEAR:
            finite(Status.ERR_FREQUENCY, names, freq1=freq1)
        if kind in (Kind.BANDPASS, Kind.BANDSTOP):
            finite(Status.ERR_FREQUENCY, names, freq2=freq2)
        settings = dict(sample_rate=sample_rate, length=length, kind=kind, freq1=freq1,
                        freq2=freq2, window=window, window_param=window_param)
        records = make_records(_native.TOBREMA_FIR, _native.initFIR, arguments, channels,
                               explain(INIT_FIR_CHECKS, settings, names), _native.doneFIR)
        self._adopt(records, _native.doneFIR, (_native.initFIR, arguments))

    @classmethod
    def lowpass(cls, sample_rate, length, cutoff, window=Window.SINC, window_param=1.0,
                channels=1):
        """A windowed-sinc low-pass of length taps with its cut-off at cutoff Hz (see the class
        for the other parameters)."""
        self = cls.__new__(cls)
        self._design(sample_rate, length, Kind.LOWPASS, cutoff, 0.0, window, window_param,
                     channels, {"freq1": "cutoff"})
        return self

    @classmethod
    def highpass(cls, sample_rate, length, cutoff, window=Window.SINC, window_param=1.0,
                 channels=1):
        """A windowed-sinc high-pass of length taps with its cut-off at cutoff Hz (see the class
        for the other parameters)."""
        self = cls.__new__(cls)
        self._design(sample_rate, length, Kind.HIGHPASS, cutoff, 0.0, window, window_param,
                     channels, {"freq1": "cutoff"})
        return self

    @classmethod
    def bandpass(cls, sample_rate, length, freq1, freq2, window=Window.SINC, window_param=1.0,
                 channels=1):
        """A windowed-sinc band-pass of length taps passing freq1 .. freq2 Hz (see the class for
        the other parameters)."""
        return cls(sample_rate, length, Kind.BANDPASS, freq1, freq2, window, window_param,
                   channels)

    @classmethod
    def bandstop(cls, sample_rate, length, freq1, freq2, window=Window.SINC, window_param=1.0,
                 channels=1):
        """A windowed-sinc band-stop of length taps removing freq1 .. freq2 Hz (see the class for
        the other parameters)."""
        return cls(sample_rate, length, Kind.BANDSTOP, freq1, freq2, window, window_param,
                   channels)

    @classmethod
    def minimum(cls, sample_rate, length, channels=1):
        """The minimum of the last length samples (sample_rate in Hz, kept for the record)."""
        return cls(sample_rate, length, Kind.MINIMUM, channels=channels)

    @classmethod
    def median(cls, sample_rate, length, channels=1):
        """The median of the last length samples: the (length // 2)-th smallest (the upper of
        the two middle values for an even length)."""
        return cls(sample_rate, length, Kind.MEDIAN, channels=channels)

    @classmethod
    def maximum(cls, sample_rate, length, channels=1):
        """The maximum of the last length samples."""
        return cls(sample_rate, length, Kind.MAXIMUM, channels=channels)

    @classmethod
    def _auto(cls, design, sample_rate, attenuation, cutoff, channels):
        arguments = (float(sample_rate), float(attenuation), float(cutoff))
        channels = channel_count(channels)
        finite(Status.ERR_SAMPLE_RATE, sample_rate=arguments[0])
        finite(Status.ERR_FREQUENCY, cutoff=arguments[2])
        finite(Status.ERR_NO_LENGTH, attenuation=arguments[1])
        record = _native.TOBREMA_FIR()
        settings = dict(sample_rate=arguments[0], attenuation=arguments[1], cutoff=arguments[2])
        check(design(record, *arguments), explain(INIT_AUTO_CHECKS, settings))
        # The design found is the sinc-window filter of its length: the other channels and
        # reset() build that again.
        setup = (record.sampleRate, record.length, record.kind, record.freq1, 0.0, Window.SINC,
                 1.0)
        try:
            others = make_records(_native.TOBREMA_FIR, _native.initFIR, setup, channels - 1,
                                  lambda code: None, _native.doneFIR)
        except BaseException:
            _native.doneFIR(record)
            raise
        self = cls.__new__(cls)
        self._adopt([record] + others, _native.doneFIR, (_native.initFIR, setup))
        return self

    @classmethod
    def lowpass_auto(cls, sample_rate, attenuation, cutoff, channels=1):
        """The library's automatic low-pass: the shortest sinc-window design (odd length
        7 .. 999) whose response falls by at least attenuation dB from cutoff Hz to 2 * cutoff.

        The attenuation is met at the octave point; the sidelobes further out may stand higher
        (see tobremak.lowpass for a design that holds it over the whole stopband).

        Raises:
            TobremakError: sample_rate or cutoff out of range, or no length reaches the
                attenuation (status ERR_NO_LENGTH).
        """
        return cls._auto(_native.initLPFAuto, sample_rate, attenuation, cutoff, channels)

    @classmethod
    def highpass_auto(cls, sample_rate, attenuation, cutoff, channels=1):
        """The same for a high-pass, measured from cutoff Hz down to 0.5 * cutoff."""
        return cls._auto(_native.initHPFAuto, sample_rate, attenuation, cutoff, channels)

    process = _blocks.block_method(_native.fast.doFIR, True, """Filters a block.

        Parameters:
            block: the samples, one-dimensional for one channel, (frames, channels) for several
                (or (channels, frames) with axis=1). float64 is used as it is; float32 is
                computed in double and rounded once; other real dtypes are converted to float64.
            out: an array of the block's shape, float64 or float32, to write into (it may be
                the block itself: in-place filtering); None gives a new array of the block's
                dtype (float32 for float32, float64 for every other).
            axis: the axis that runs over time, for several channels.

        Returns:
            The filtered samples (out when given). They lag the input by delay samples,
            (length - 1) / 2 for every kind; tobremak.lowpass and its siblings remove it.

        Raises:
            TypeError: a complex block, or out of another dtype.
            ValueError: a block or out of the wrong shape, a read-only out, a closed filter.
            RuntimeError: the installed FIR routine failed (see set_fir_routine).
        """, _routine.raise_failure, _routine.installed)

    def reset(self):
        """Sets the filter up again with its settings: the history back to zeros, as new."""
        self._reset()

    @property
    def delay(self):
        """The filter's latency in samples, (length - 1) / 2: the group delay of the symmetric
        (linear-phase) kernels of the kinds 1-4, and the distance from the newest sample to the
        centre of the window for the rank kinds 5-7."""
        return (self._live().length - 1) / 2

    group_delay = delay

    def response(self, freq):
        """The magnitude of the frequency response at freq Hz (a number or an array of any
        shape), as a factor; 1.0 for the rank kinds."""
        return self._locked(_respond, _native.calcAFC, freq)

    def response_db(self, freq):
        """The same in dB; -1000.0 where the magnitude is exactly 0."""
        return self._locked(_respond, _native.calcAFC_dB, freq)

    @property
    def kind(self):
        """The filter's Kind."""
        return Kind(self._live().kind)

    @property
    def length(self):
        """The number of taps."""
        return self._live().length

    @property
    def sample_rate(self):
        """The sample rate in Hz."""
        return self._live().sampleRate

    @property
    def freq1(self):
        """The cut-off, or the lower band edge, in Hz (0.0 for the rank kinds)."""
        return self._live().freq1

    @property
    def freq2(self):
        """The upper band edge in Hz (0.0 for the kinds without one)."""
        return self._live().freq2

    @property
    def coefficients(self):
        """A copy of the kernel (kinds 1-4; the sorted window for the rank kinds), of the first
        channel."""
        return self._locked(lambda record: copy_of(record.coeffs, record.length))

    @property
    def history(self):
        """A copy of the first channel's ring of past input; history[pos] is the oldest
        sample."""
        return self._locked(lambda record: copy_of(record.history, record.length))

    @property
    def pos(self):
        """The first channel's write index into history."""
        return self._live().pos

    def __repr__(self):
        if self._closing:
            return "<FIRFilter closed>"
        channels = f" channels={self.channels}" if self.channels > 1 else ""
        return (f"<FIRFilter {self.kind.name.lower()} length={self.length} "
                f"sample_rate={self.sample_rate!r} freq1={self.freq1!r} freq2={self.freq2!r}"
                f"{channels}>")


def _respond(record, function, freq):
    if np.ndim(freq) == 0:
        return function(record, float(freq))
    frequencies = np.asarray(freq, dtype=np.float64)
    result = np.empty(frequencies.shape)
    flat = result.reshape(-1)
    for index, value in enumerate(frequencies.reshape(-1)):
        flat[index] = function(record, float(value))
    return result


__all__ = ["Kind", "Window", "FIRFilter", "set_fir_routine", "fir_routine", "TobremakError"]
