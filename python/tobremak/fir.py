"""FIR filters: windowed-sinc low-pass, high-pass, band-pass and band-stop filters, rank filters,
the automatic shortest designs, the frequency response, and the process-wide convolution routine."""

import contextlib
import ctypes
import threading
from enum import IntEnum

import numpy as np

from . import _blocks, _native
from ._record import Record, copy_of
from .errors import TobremakError, check, out_of_range


class Kind(IntEnum):
    LOWPASS = 1
    HIGHPASS = 2
    BANDPASS = 3
    BANDSTOP = 4
    MINIMUM = 5
    MEDIAN = 6
    MAXIMUM = 7
    RELEASED = -1


class Window(IntEnum):
    CUBIC = 0  # piecewise-cubic window, width set by window_param
    SINC = 1   # sinc (Lanczos) window; window_param has no effect


def _explain_frequencies(kind, sample_rate, freq1, freq2):
    nyquist = f"half the sample rate ({0.5 * sample_rate!r} Hz)"
    if kind in (Kind.LOWPASS, Kind.HIGHPASS):
        return out_of_range("freq1", freq1, f"at least 1 Hz and below {nyquist}")
    if freq1 < 1:
        return out_of_range("freq1", freq1, "at least 1 Hz")
    if freq2 < 1:
        return out_of_range("freq2", freq2, "at least 1 Hz")
    if freq1 > freq2:
        return "freq1", f"out of range: must not exceed freq2 ({freq2!r} Hz), got {freq1!r}"
    return out_of_range("freq2", freq2, f"below {nyquist}")


def _check_init(status, sample_rate, length, kind, freq1, freq2, window, window_param):
    def explain(code):
        return {
            5: lambda: ("window", f"must be 0 (cubic) or 1 (sinc), got {window!r}"),
            6: lambda: out_of_range("window_param", window_param, "above 0"),
            3: lambda: out_of_range("sample_rate", sample_rate, "above 1 Hz"),
            7: lambda: out_of_range("length", length, "at least 2"),
            2: lambda: ("kind", f"must be one of 1 .. 7, got {kind!r}"),
            4: lambda: _explain_frequencies(kind, sample_rate, freq1, freq2),
        }.get(code, lambda: None)()
    check(status, explain)


def _check_auto(status, sample_rate, attenuation, cutoff):
    def explain(code):
        return {
            3: lambda: out_of_range("sample_rate", sample_rate, "above 1 Hz"),
            4: lambda: out_of_range("cutoff", cutoff, "at least 1 Hz and below half the sample "
                                    f"rate ({0.5 * sample_rate!r} Hz)"),
            9: lambda: ("attenuation", f"{attenuation!r} dB is not reached by any odd length "
                        "from 7 to 999"),
        }.get(code, lambda: None)()
    check(status, explain)


class FIRFilter(Record):
    """A FIR filter record. Build it with the constructor or one of the named constructors
    (lowpass, highpass, bandpass, bandstop, minimum, median, maximum, lowpass_auto, highpass_auto);
    close() releases its buffers (so does a with block, or collection)."""

    _noun = "filter"

    def __init__(self, sample_rate, length, kind, freq1=0.0, freq2=0.0, window=Window.CUBIC,
                 window_param=1.0):
        arguments = (float(sample_rate), _blocks.c_int(length, "length"),
                     _blocks.c_int(kind, "kind"),
                     float(freq1), float(freq2), _blocks.c_int(window, "window"),
                     float(window_param))
        record = _native.TOBREMA_FIR()
        _check_init(_native.initFIR(record, *arguments), *arguments)
        self._adopt(record, _native.doneFIR)

    @classmethod
    def lowpass(cls, sample_rate, length, cutoff, window=Window.CUBIC, window_param=1.0):
        return cls(sample_rate, length, Kind.LOWPASS, cutoff, 0.0, window, window_param)

    @classmethod
    def highpass(cls, sample_rate, length, cutoff, window=Window.CUBIC, window_param=1.0):
        return cls(sample_rate, length, Kind.HIGHPASS, cutoff, 0.0, window, window_param)

    @classmethod
    def bandpass(cls, sample_rate, length, freq1, freq2, window=Window.CUBIC, window_param=1.0):
        return cls(sample_rate, length, Kind.BANDPASS, freq1, freq2, window, window_param)

    @classmethod
    def bandstop(cls, sample_rate, length, freq1, freq2, window=Window.CUBIC, window_param=1.0):
        return cls(sample_rate, length, Kind.BANDSTOP, freq1, freq2, window, window_param)

    @classmethod
    def minimum(cls, sample_rate, length):
        return cls(sample_rate, length, Kind.MINIMUM)

    @classmethod
    def median(cls, sample_rate, length):
        return cls(sample_rate, length, Kind.MEDIAN)

    @classmethod
    def maximum(cls, sample_rate, length):
        return cls(sample_rate, length, Kind.MAXIMUM)

    @classmethod
    def _auto(cls, design, sample_rate, attenuation, cutoff):
        arguments = (float(sample_rate), float(attenuation), float(cutoff))
        record = _native.TOBREMA_FIR()
        _check_auto(design(record, *arguments), *arguments)
        self = cls.__new__(cls)
        self._adopt(record, _native.doneFIR)
        return self

    @classmethod
    def lowpass_auto(cls, sample_rate, attenuation, cutoff):
        """The shortest sinc-window low-pass (odd length 7 .. 999) whose response falls by at least
        attenuation dB from cutoff to 2 * cutoff."""
        return cls._auto(_native.initLPFAuto, sample_rate, attenuation, cutoff)

    @classmethod
    def highpass_auto(cls, sample_rate, attenuation, cutoff):
        """The same for a high-pass, measured from cutoff down to 0.5 * cutoff."""
        return cls._auto(_native.initHPFAuto, sample_rate, attenuation, cutoff)

    def process(self, block, out=None):
        """Filters one block; out may be the block itself (in-place filtering)."""
        return _blocks.process(_native.doFIR, self._live(), block, out, in_place_ok=True,
                               after_chunk=_raise_routine_failure)

    def response(self, freq):
        """Magnitude of the frequency response at freq Hz (a number or an array), as a factor."""
        return _respond(_native.calcAFC, self._live(), freq)

    def response_db(self, freq):
        """The same in dB; -1000.0 where the magnitude is exactly 0."""
        return _respond(_native.calcAFC_dB, self._live(), freq)

    @property
    def kind(self):
        return Kind(self._live().kind)

    @property
    def length(self):
        return self._live().length

    @property
    def sample_rate(self):
        return self._live().sampleRate

    @property
    def freq1(self):
        return self._live().freq1

    @property
    def freq2(self):
        return self._live().freq2

    @property
    def coefficients(self):
        """A copy of the kernel (kinds 1-4; sort scratch for the rank kinds)."""
        record = self._live()
        return copy_of(record.coeffs, record.length)

    @property
    def history(self):
        """A copy of the ring of past input; history[pos] is the oldest sample."""
        record = self._live()
        return copy_of(record.history, record.length)

    @property
    def pos(self):
        return self._live().pos

    def __repr__(self):
        if self.closed:
            return "<FIRFilter closed>"
        return (f"<FIRFilter {self.kind.name.lower()} length={self.length} "
                f"sample_rate={self.sample_rate!r} freq1={self.freq1!r} freq2={self.freq2!r}>")


def _respond(function, record, freq):
    if np.ndim(freq) == 0:
        return function(record, float(freq))
    frequencies = np.asarray(freq, dtype=np.float64)
    result = np.empty(frequencies.shape)
    flat = result.reshape(-1)
    for index, value in enumerate(frequencies.reshape(-1)):
        flat[index] = function(record, float(value))
    return result


# The installed Python routine. The library calls it from whatever thread filters, so a failure is
# kept per thread and raised by the process() call whose block it broke.
_installed_routines = []
_failures = threading.local()


def _raise_routine_failure():
    failure = getattr(_failures, "error", None)
    if failure is not None:
        _failures.error = None
        raise RuntimeError("the installed FIR routine failed; the block was silenced") from failure


def set_fir_routine(routine):
    """Installs the convolution routine of every linear filter in the process; None restores the
    library's own.

    routine(coeffs, history, out, block, pos) receives NumPy views of the filter's kernel and
    history (length doubles each), of the output and of the input block, and the write index; it
    writes out, keeps history as it likes and returns the next write index, 0 .. length - 1. When it
    raises or returns another index the block is silenced, the write index is kept, and the
    process() call that ran it raises RuntimeError.
    """
    if routine is None:
        _native.setFIRRoutine(ctypes.cast(None, _native.TOBREMA_FIRRoutine))
        return

    def trampoline(coeffs, history, out, block, length, count, pos):
        size = max(count, 0)
        out_view = np.ctypeslib.as_array(out, shape=(size,)) if size else np.empty(0)
        try:
            views = (np.ctypeslib.as_array(coeffs, shape=(length,)),
                     np.ctypeslib.as_array(history, shape=(length,)),
                     out_view,
                     np.ctypeslib.as_array(block, shape=(size,)) if size else np.empty(0))
            result = routine(*views, pos)
            index = int(result)
            if not 0 <= index < length:
                raise ValueError(f"the routine returned write index {result!r}, "
                                 f"not within 0 .. {length - 1}")
            return index
        except BaseException as error:  # noqa: B036 - nothing may unwind into the library
            out_view[:] = 0.0
            _failures.error = error
            return pos

    callback = _native.TOBREMA_FIRRoutine(trampoline)
    # Kept for the life of the process: another thread may still be running a routine that was
    # replaced a moment ago.
    _installed_routines.append(callback)
    _native.setFIRRoutine(callback)


@contextlib.contextmanager
def fir_routine(routine):
    """Installs routine for the with block and restores the library's own routine afterwards."""
    set_fir_routine(routine)
    try:
        yield
    finally:
        set_fir_routine(None)


__all__ = ["Kind", "Window", "FIRFilter", "set_fir_routine", "fir_routine", "TobremakError"]
