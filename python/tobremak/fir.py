"""FIR filters: windowed-sinc low-pass, high-pass, band-pass and band-stop filters, rank filters,
the automatic shortest designs, the frequency response, and the process-wide convolution routine."""

import contextlib
import ctypes
import threading
from enum import IntEnum

import numpy as np

from . import _blocks, _native
from ._record import Record, copy_of
from .errors import Status, TobremakError, check, finite, out_of_range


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


# The installed Python routine. The library calls it from whatever thread filters, so a failure is
# kept per thread and raised by the process() call whose block it broke.
_installed_routines = []
_failures = threading.local()


def _raise_routine_failure():
    if not _installed_routines:
        return
    failure = getattr(_failures, "error", None)
    if failure is not None:
        _failures.error = None
        raise RuntimeError("the installed FIR routine failed; the block was silenced") from failure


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
        sample_rate, length, kind, freq1, freq2, window, window_param = arguments
        # Settings that can only give NaN or infinite coefficients, in the library's order of
        # checks; the frequencies a kind does not use are not looked at.
        finite(Status.ERR_WINDOW_PARAM, window_param=window_param)
        finite(Status.ERR_SAMPLE_RATE, sample_rate=sample_rate)
        if kind in (Kind.LOWPASS, Kind.HIGHPASS, Kind.BANDPASS, Kind.BANDSTOP):
            finite(Status.ERR_FREQUENCY, freq1=freq1)
        if kind in (Kind.BANDPASS, Kind.BANDSTOP):
            finite(Status.ERR_FREQUENCY, freq2=freq2)
        record = _native.TOBREMA_FIR()
        _check_init(_native.initFIR(record, *arguments), *arguments)
        self._adopt(record, _native.doneFIR, (_native.initFIR, arguments))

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
        finite(Status.ERR_SAMPLE_RATE, sample_rate=arguments[0])
        finite(Status.ERR_FREQUENCY, cutoff=arguments[2])
        finite(Status.ERR_NO_LENGTH, attenuation=arguments[1])
        record = _native.TOBREMA_FIR()
        _check_auto(design(record, *arguments), *arguments)
        self = cls.__new__(cls)
        # The design found is the sinc-window filter of its length: reset() builds that again.
        setup = (record.sampleRate, record.length, record.kind, record.freq1, 0.0, Window.SINC,
                 1.0)
        self._adopt(record, _native.doneFIR, (_native.initFIR, setup))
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

    process = _blocks.block_method(_native.fast.doFIR, True, """Filters one block; out may be the
        block itself (in-place filtering).

        The output lags the input by delay samples: (length - 1) / 2 for every kind.
        """, _raise_routine_failure, _installed_routines)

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
        """Magnitude of the frequency response at freq Hz (a number or an array), as a factor."""
        return self._locked(_respond, _native.calcAFC, freq)

    def response_db(self, freq):
        """The same in dB; -1000.0 where the magnitude is exactly 0."""
        return self._locked(_respond, _native.calcAFC_dB, freq)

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
        """A copy of the kernel (kinds 1-4; the sorted window for the rank kinds)."""
        return self._locked(lambda record: copy_of(record.coeffs, record.length))

    @property
    def history(self):
        """A copy of the ring of past input; history[pos] is the oldest sample."""
        return self._locked(lambda record: copy_of(record.history, record.length))

    @property
    def pos(self):
        return self._live().pos

    def __repr__(self):
        if self.closed:
            return "<FIRFilter closed>"
        return (f"<FIRFilter {self.kind.name.lower()} length={self.length} "
                f"sample_rate={self.sample_rate!r} freq1={self.freq1!r} freq2={self.freq2!r}>")


def _respond(record, function, freq):
    if np.ndim(freq) == 0:
        return function(record, float(freq))
    frequencies = np.asarray(freq, dtype=np.float64)
    result = np.empty(frequencies.shape)
    flat = result.reshape(-1)
    for index, value in enumerate(frequencies.reshape(-1)):
        flat[index] = function(record, float(value))
    return result


def _working_copy(pointer, size):
    """A copy of size doubles at pointer for a routine to work on: an array the routine keeps
    can then never reach the filter's buffers, which close() frees."""
    if size <= 0:
        return np.empty(0)
    return np.ctypeslib.as_array(pointer, shape=(size,)).copy()


def _write_back(view, pointer, size):
    """Copies a routine's working array back to the library's block and leaves it read-only."""
    if size > 0:
        np.ctypeslib.as_array(pointer, shape=(size,))[:] = view
    view.flags.writeable = False


def set_fir_routine(routine):
    """Installs the convolution routine of every linear filter in the process; None restores the
    library's own.

    routine(coeffs, history, out, block, pos) receives NumPy arrays with the filter's kernel and
    history (length doubles each), the output and the input block, and the write index; it writes
    out, keeps history as it likes and returns the next write index, 0 .. length - 1. The arrays
    are valid only during the call: they are working copies, written back to the filter (coeffs,
    history, out) when the routine returns and read-only afterwards, so an array kept beyond the
    call neither reaches the filter nor memory that close() has freed. When the routine raises or
    returns another index the block is silenced, the filter keeps its history and write index,
    and the process() call that ran it raises RuntimeError.

    The routine runs on the thread that called process(), with that filter's lock held; filters
    on other threads keep running in parallel and call it too.
    """
    if routine is not None and not callable(routine):
        raise TypeError(f"routine must be callable or None, got {type(routine).__name__}")
    if routine is None:
        _native.setFIRRoutine(ctypes.cast(None, _native.TOBREMA_FIRRoutine))
        return

    def trampoline(coeffs, history, out, block, length, count, pos):
        size = max(count, 0)
        views = (_working_copy(coeffs, length), _working_copy(history, length),
                 np.zeros(size), _working_copy(block, size))
        try:
            result = routine(*views, pos)
            index = int(result)
            if not 0 <= index < length:
                raise ValueError(f"the routine returned write index {result!r}, "
                                 f"not within 0 .. {length - 1}")
            _write_back(views[0], coeffs, length)
            _write_back(views[1], history, length)
            _write_back(views[2], out, size)
            views[3].flags.writeable = False
            return index
        except BaseException as error:  # noqa: B036 - nothing may unwind into the library
            if size > 0:
                np.ctypeslib.as_array(out, shape=(size,))[:] = 0.0
            for view in views:
                view.flags.writeable = False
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
