"""One-call functions over whole signals, in SciPy's style: the signal runs along axis (the last
by default), every other axis is a channel, the result has the signal's shape and dtype (float32
for float32, float64 for every other real dtype), and the filters' output is aligned with their
input (their latency removed), as the tobremak command writes it.

Aligned output: a filter of T taps lags by d = (T - 1) // 2 samples. The signal is run through a
fresh record followed by d zeros (the tail flushed) and the first d outputs are dropped, so
output[i] is centred on input[i] and the output has as many samples as the input. With
aligned=False the output is the record's own, lagging by d samples and not flushed.
"""

import numpy as np

from . import _blocks
from .fir import FIRFilter, Kind, Window
from .spectrum import Analyser

__all__ = ["lowpass", "highpass", "bandpass", "bandstop", "median", "minimum", "maximum",
           "spectrum"]


def _channels_last(x, axis):
    """x as a real array and its view as (channels, frames) with the time axis last."""
    array = _blocks.real(x, "x")
    if array.ndim == 0:
        raise ValueError("x must have at least one dimension, got a scalar")
    try:
        moved = np.moveaxis(array, axis, -1)
    except np.AxisError:
        raise ValueError(f"axis {axis} is out of range for x of shape {array.shape}") from None
    return array, moved


def _run(make, x, axis, aligned):
    """Runs x through the records make(channels) gives, channel by channel, aligned or not."""
    array, moved = _channels_last(x, axis)
    frames = moved.shape[-1]
    rows = moved.reshape(-1, frames)
    count = rows.shape[0]
    result = np.empty(moved.shape, _blocks.result_dtype(array))
    if rows.size == 0:
        return np.moveaxis(result, -1, axis)
    with make(count) as record:
        delay = (record.length - 1) // 2 if aligned else 0
        source = np.zeros((count, frames + delay))
        source[:, :frames] = rows
        filtered = record.process(source, axis=1) if count > 1 else record.process(source[0])
    filtered = filtered.reshape(count, -1)[:, delay:]
    result.reshape(-1, frames)[...] = filtered
    return np.moveaxis(result, -1, axis)


def _automatic(design, rate, attenuation, cutoff):
    """The length of the library's automatic design."""
    with design(rate, attenuation, cutoff) as found:
        return found.length


def lowpass(x, rate, cutoff, taps=None, attenuation=60.0, axis=-1, aligned=True):
    """x low-pass filtered: a windowed-sinc filter (sinc window) with its cut-off at cutoff Hz.

    Parameters:
        x: the signal (any real dtype; complex is refused), along axis; other axes are channels.
        rate: the sample rate in Hz.
        cutoff: Hz, 1 <= cutoff < rate / 2.
        taps: the filter length; None chooses the library's automatic design, the shortest odd
            length 7 .. 999 whose response falls by attenuation dB from cutoff to 2 * cutoff
            (met at that octave point; sidelobes further out may stand higher).
        attenuation: dB, for taps=None (60 by default, as the command's --attenuation).
        axis: the axis that runs over time.
        aligned: True removes the latency (see the module); False keeps the record's output.

    Returns:
        An array of x's shape, float32 for float32 input, float64 otherwise.

    Raises:
        TobremakError: a setting was refused (the parameter is named), or no automatic length
            reaches the attenuation.
        TypeError: complex x.
    """
    if taps is None:
        taps = _automatic(FIRFilter.lowpass_auto, rate, attenuation, cutoff)
    return _run(lambda channels: FIRFilter.lowpass(rate, taps, cutoff, Window.SINC, 1.0,
                                                   channels), x, axis, aligned)


def highpass(x, rate, cutoff, taps=None, attenuation=60.0, axis=-1, aligned=True):
    """x high-pass filtered; as lowpass, the automatic design measured from cutoff down to
    cutoff / 2."""
    if taps is None:
        taps = _automatic(FIRFilter.highpass_auto, rate, attenuation, cutoff)
    return _run(lambda channels: FIRFilter.highpass(rate, taps, cutoff, Window.SINC, 1.0,
                                                    channels), x, axis, aligned)


def bandpass(x, rate, low, high, taps, axis=-1, aligned=True):
    """x band-pass filtered: a windowed-sinc filter (sinc window) of taps taps passing low ..
    high Hz (1 <= low <= high < rate / 2); the rest as lowpass."""
    return _run(lambda channels: FIRFilter(rate, taps, Kind.BANDPASS, low, high, Window.SINC,
                                           1.0, channels), x, axis, aligned)


def bandstop(x, rate, low, high, taps, axis=-1, aligned=True):
    """x band-stop filtered: a windowed-sinc filter (sinc window) of taps taps removing low ..
    high Hz; the rest as lowpass."""
    return _run(lambda channels: FIRFilter(rate, taps, Kind.BANDSTOP, low, high, Window.SINC,
                                           1.0, channels), x, axis, aligned)


def _rank(kind, x, window, axis, aligned):
    # A rank filter does not use the sample rate; 2 Hz is any rate the record accepts.
    return _run(lambda channels: FIRFilter(2.0, window, kind, channels=channels), x, axis,
                aligned)


def median(x, window, axis=-1, aligned=True):
    """The running median of x over window samples (the (window // 2)-th smallest; the window
    starts full of zeros), aligned so that output[i] is the median of the window centred on
    x[i] (zeros beyond both ends).

    Parameters:
        x: the signal (any real dtype; complex is refused), along axis; other axes are channels.
        window: samples, at least 2 (odd for a centred window).
        axis: the axis that runs over time.
        aligned: False keeps the record's own output, the median of x[i - window + 1 .. i].

    Returns:
        An array of x's shape, float32 for float32 input, float64 otherwise. NaN sorts above
        every number.
    """
    return _rank(Kind.MEDIAN, x, window, axis, aligned)


def minimum(x, window, axis=-1, aligned=True):
    """The running minimum of x over window samples; as median."""
    return _rank(Kind.MINIMUM, x, window, axis, aligned)


def maximum(x, window, axis=-1, aligned=True):
    """The running maximum of x over window samples (a peak envelope); as median."""
    return _rank(Kind.MAXIMUM, x, window, axis, aligned)


def spectrum(x, rate, size=4096, beta=9.0, ref_amplitude=1.0, average="power", axis=-1):
    """The mean spectrum of a signal over its full frames, as the command's spectrum reads it.

    Every full frame of size samples (k * size .. (k + 1) * size - 1) is analysed with a Kaiser
    window; a shorter rest at the end is left out.

    Parameters:
        x: the signal (any real dtype; complex is refused), along axis; other axes are channels.
        rate: the sample rate in Hz.
        size: samples a frame, a power of two, at least 32 (bins of rate / size Hz).
        beta: the Kaiser window's parameter (9.0, the command's default; 0.0 is rectangular).
        ref_amplitude: 0 dB is the level of a sine of this amplitude on a bin (1.0: dBFS); a
            negative value gives linear magnitudes |DFT| / N, averaged as power and returned as
            the root of the mean power.
        average: "power" (the default, as meters and the command do: the mean of the squared
            magnitudes, then dB) or "db" (the library's running mean of the frames' dB values,
            which reads white noise about 2.5 dB low).
        axis: the axis that runs over time.

    Returns:
        (frequencies, levels): the bins' frequencies in Hz (size // 2 values, k * rate / size)
        and their levels in dB (or magnitudes), of x's shape with the time axis replaced by
        the bins; float32 for float32 input.

    Raises:
        ValueError: x holds fewer samples than one frame, or average is neither "power" nor
            "db".
        TobremakError: size, rate or the window were refused.
    """
    if average not in ("power", "db"):
        raise ValueError(f"average must be 'power' or 'db', got {average!r}")
    array, moved = _channels_last(x, axis)
    frames = moved.shape[-1]
    rows = np.ascontiguousarray(moved.reshape(-1, frames), dtype=np.float64)
    channels = rows.shape[0]
    in_db = ref_amplitude > 0
    by_db = average == "db" and in_db
    # The dB analyser calibrates the reference level; the power mean runs on magnitudes.
    with Analyser(size, rate, ref_amplitude, beta, channels=channels if by_db else 1) as scale:
        size, bins, frequencies = scale.size, scale.bins, scale.frequencies
        full = frames // size
        if full == 0 or channels == 0:
            raise ValueError(f"x holds {frames} samples along axis {axis}, fewer than one frame "
                             f"of {size}")
        if by_db:
            whole = rows[:, :full * size]
            mean = scale.measure(whole, axis=1) if channels > 1 else scale.measure(whole[0])
            levels = np.asarray(mean).reshape(channels, bins)
        else:
            reference = scale.ref_level if in_db else 1.0
            power = np.zeros((channels, bins))
            with Analyser(size, rate, -1.0, beta, channels=channels) as magnitudes:
                for frame in range(full):
                    part = rows[:, frame * size:(frame + 1) * size]
                    values = (magnitudes.process(part, axis=1) if channels > 1
                              else magnitudes.process(part[0]))
                    power += np.square(values.reshape(channels, bins))
            power /= full
            if in_db:
                with np.errstate(divide="ignore"):
                    levels = 10.0 * np.log10(power / (reference * reference))
            else:
                levels = np.sqrt(power)
    shape = moved.shape[:-1] + (bins,)
    result = levels.reshape(shape).astype(_blocks.result_dtype(array), copy=False)
    return frequencies, np.moveaxis(result, -1, axis)

