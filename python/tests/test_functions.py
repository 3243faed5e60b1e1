"""The one-call functions: equal to the records they run, aligned as the command aligns, against
SciPy and NumPy, along any axis and dtype."""

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from scipy import signal

import tobremak
from tobremak import Analyser, FIRFilter, Kind, Window

from conftest import assert_bits_equal

RATE = 8000.0


def streamed_and_aligned(record, x):
    """What the command writes: the record's output for x and (taps - 1) // 2 zeros, the first
    (taps - 1) // 2 outputs dropped."""
    delay = (record.length - 1) // 2
    return record.process(np.concatenate([x, np.zeros(delay)]))[delay:]


FILTERS = [
    ("lowpass", lambda x: tobremak.lowpass(x, RATE, 900.0, 31),
     lambda: FIRFilter(RATE, 31, Kind.LOWPASS, 900.0, 0.0, Window.SINC, 1.0)),
    ("highpass", lambda x: tobremak.highpass(x, RATE, 900.0, 41),
     lambda: FIRFilter(RATE, 41, Kind.HIGHPASS, 900.0, 0.0, Window.SINC, 1.0)),
    ("bandpass", lambda x: tobremak.bandpass(x, RATE, 300.0, 900.0, 51),
     lambda: FIRFilter(RATE, 51, Kind.BANDPASS, 300.0, 900.0, Window.SINC, 1.0)),
    ("bandstop", lambda x: tobremak.bandstop(x, RATE, 300.0, 900.0, 51),
     lambda: FIRFilter(RATE, 51, Kind.BANDSTOP, 300.0, 900.0, Window.SINC, 1.0)),
    ("median", lambda x: tobremak.median(x, 5), lambda: FIRFilter.median(RATE, 5)),
    ("minimum", lambda x: tobremak.minimum(x, 7), lambda: FIRFilter.minimum(RATE, 7)),
    ("maximum", lambda x: tobremak.maximum(x, 3), lambda: FIRFilter.maximum(RATE, 3)),
]


@pytest.mark.parametrize("function, make", [(f, m) for _, f, m in FILTERS],
                         ids=[name for name, _, _ in FILTERS])
def test_functions_equal_the_records_aligned(function, make, rng):
    x = rng.standard_normal(500)
    with make() as record:
        assert_bits_equal(function(x), streamed_and_aligned(record, x))
    # Along the last axis of any shape, each row on its own; float32 stays float32.
    grid = rng.standard_normal((2, 3, 120))
    result = function(grid)
    for index in np.ndindex(2, 3):
        with make() as record:
            assert_bits_equal(result[index], streamed_and_aligned(record, grid[index]))
    assert function(x.astype(np.float32)).dtype == np.float32


def test_aligned_linear_filters_are_the_centred_convolution(rng):
    x = rng.standard_normal(400)
    with FIRFilter.lowpass(RATE, 31, 900.0) as record:
        taps = record.coefficients
    # np.convolve sums in another order than the library.
    np.testing.assert_allclose(tobremak.lowpass(x, RATE, 900.0, 31),
                               np.convolve(x, taps)[15:415], rtol=0, atol=1e-12)
    np.testing.assert_allclose(tobremak.lowpass(x, RATE, 900.0, 31, aligned=False),
                               signal.lfilter(taps, 1.0, x), rtol=0, atol=1e-12)


def test_an_aligned_median_is_the_centred_window_median(rng):
    x = rng.standard_normal(300)
    padded = np.concatenate([np.zeros(2), x, np.zeros(2)])
    expected = np.median(sliding_window_view(padded, 5), axis=1)
    assert_bits_equal(tobremak.median(x, 5), expected)
    columns = np.stack([x, -x], axis=1)
    assert_bits_equal(tobremak.median(columns, 5, axis=0)[:, 1],
                      np.median(sliding_window_view(-padded, 5), axis=1))


def test_without_taps_the_library_designs_the_length():
    with FIRFilter.lowpass_auto(RATE, 60.0, 500.0) as low, \
            FIRFilter.highpass_auto(RATE, 40.0, 1000.0) as high:
        impulse = np.zeros(301)
        impulse[150] = 1.0
        assert_bits_equal(tobremak.lowpass(impulse, RATE, 500.0),
                          streamed_and_aligned(low, impulse))
        assert_bits_equal(tobremak.highpass(impulse, RATE, 1000.0, attenuation=40.0),
                          streamed_and_aligned(high, impulse))


def test_refusals_name_the_parameter():
    with pytest.raises(tobremak.TobremakError) as caught:
        tobremak.lowpass(np.ones(10), RATE, 5000.0, 11)
    assert caught.value.parameter == "cutoff"
    with pytest.raises(ValueError, match="axis 2 is out of range"):
        tobremak.median(np.ones((3, 3)), 3, axis=2)


def test_the_power_spectrum_against_numpy(rng):
    size, frames = 256, 6
    x = rng.standard_normal(size * frames + 100)
    frequencies, levels = tobremak.spectrum(x, RATE, size)
    with Analyser(size, RATE) as analyser:
        window, reference = analyser.window, analyser.ref_level
    parts = x[:size * frames].reshape(frames, size)
    magnitudes = np.abs(np.fft.rfft(window * parts, axis=1))[:, :size // 2] / size
    expected = 10 * np.log10(np.mean(magnitudes ** 2, axis=0) / reference ** 2)
    np.testing.assert_allclose(levels, expected, rtol=0, atol=1e-9)
    assert_bits_equal(frequencies, np.arange(size // 2) * RATE / size)
    # A full-scale sine on a bin reads 0 dBFS.
    times = np.arange(size * 4) / RATE
    _, tone = tobremak.spectrum(np.sin(2 * np.pi * (RATE / size * 32) * times), RATE, size)
    assert tone[32] == pytest.approx(0.0, abs=0.01)


def test_the_db_mean_is_the_analysers_and_channels_run_apart(rng):
    x = rng.standard_normal((3, 64 * 5 + 7)).astype(np.float32)
    frequencies, levels = tobremak.spectrum(x, RATE, 64, average="db")
    assert levels.shape == (3, 32) and levels.dtype == np.float32
    for row in range(3):
        with Analyser(64, RATE) as analyser:
            expected = analyser.measure(x[row].astype(np.float64))
        assert_bits_equal(levels[row].astype(np.float64), expected.astype(np.float32))
    _, columns = tobremak.spectrum(np.ascontiguousarray(x.T), RATE, 64, average="db", axis=0)
    assert_bits_equal(columns.T, levels)


def test_a_spectrum_needs_one_full_frame():
    with pytest.raises(ValueError, match="fewer than one frame of 4096"):
        tobremak.spectrum(np.ones(4095), RATE)
    with pytest.raises(ValueError, match="average"):
        tobremak.spectrum(np.ones(4096), RATE, average="mean")
