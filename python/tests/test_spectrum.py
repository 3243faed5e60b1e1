"""The analyser's bins against numpy.fft, its window against SciPy's Kaiser window, its dB scale,
running mean, loading of short and long blocks, errors and the closed record."""

import numpy as np
import pytest
from scipy.signal import windows

from tobremak import Analyser, TobremakError

RATE = 48000.0


def linear(size, beta, **settings):
    """An analyser of linear magnitudes |DFT| / N."""
    return Analyser(size, RATE, ref_amplitude=-1.0, beta=beta, **settings)


def fft_bins(window, frame):
    """|DFT(windowed frame)| / N for bins 0 .. N/2 - 1."""
    size = frame.size
    return np.abs(np.fft.rfft(window * frame))[:size // 2] / size


@pytest.mark.parametrize("size, beta", [(32, 0.0), (256, 6.0), (1024, 9.5)])
def test_bins_match_numpy_fft(size, beta, rng):
    block = rng.standard_normal(size)
    with linear(size, beta) as analyser:
        spectrum = analyser.process(block)
        assert spectrum.shape == (size // 2,)
        # The Hartley transform with its rotation recurrence and numpy's FFT round differently.
        np.testing.assert_allclose(spectrum, fft_bins(analyser.window, block), rtol=0,
                                   atol=1e-13 * np.sqrt(size))
        np.testing.assert_array_equal(analyser.spectrum, spectrum)
        buffer = np.empty(size // 2)
        assert analyser.process(block, out=buffer) is buffer
        np.testing.assert_array_equal(buffer, spectrum)
        np.testing.assert_array_equal(analyser.frequencies, np.arange(size // 2) * RATE / size)


@pytest.mark.parametrize("beta", [0.0, 2.0, 5.0, 8.0, 14.0])
def test_window_is_the_kaiser_window(beta):
    with linear(64, beta) as analyser:
        window = analyser.window
    # The library sums the Bessel series until a term falls below 1e-8 of the sum; SciPy
    # evaluates I0 to full precision.
    np.testing.assert_allclose(window, windows.kaiser(64, beta, sym=True), rtol=1e-7, atol=0)
    np.testing.assert_array_equal(window, window[::-1])


def test_a_block_is_analysed_frame_by_frame_the_rest_padded(rng):
    block = rng.standard_normal(64 * 3 + 40)
    frames = [block[:64], block[64:128], block[128:192], np.concatenate([block[192:],
                                                                         np.zeros(24)])]
    with linear(64, 3.0) as whole, linear(64, 3.0) as by_frames:
        last = whole.process(block)
        for frame in frames:
            expected = by_frames.process(frame)
        assert whole.frame_count == by_frames.frame_count == 4
        np.testing.assert_array_equal(last, expected)
        np.testing.assert_array_equal(whole.mean, by_frames.mean)
        # A block shorter than a frame is one frame padded with zeros; an empty one is silence.
        np.testing.assert_array_equal(whole.process(block[:40]),
                                      whole.process(np.concatenate([block[:40], np.zeros(24)])))
        np.testing.assert_array_equal(whole.process(np.zeros(0)), np.zeros(32))


def test_running_mean_and_clear(rng):
    blocks = rng.standard_normal((5, 128))
    with linear(128, 4.0) as analyser:
        spectra = [analyser.process(block) for block in blocks]
        assert analyser.frame_count == 5
        # The mean is updated block by block as (n * mean + new) / (n + 1).
        np.testing.assert_allclose(analyser.mean, np.mean(spectra, axis=0), rtol=1e-14)
        analyser.clear()
        assert analyser.frame_count == 0
        np.testing.assert_array_equal(analyser.mean, np.zeros(64))
        latest = analyser.process(blocks[0])
        np.testing.assert_array_equal(analyser.mean, latest)


def test_decibels_against_the_calibration_tone(rng):
    size, amplitude = 256, 0.5
    with Analyser(size, RATE, ref_amplitude=amplitude, beta=0.0) as in_db, \
            linear(size, 0.0) as magnitudes:
        assert in_db.in_db and not magnitudes.in_db
        assert in_db.ref_level == pytest.approx(amplitude / 2, rel=1e-12)
        # The tone the analyser calibrates with, its time advanced by repeated addition.
        times = np.concatenate([[0.0], np.cumsum(np.full(size - 1, 1.0 / RATE))])
        tone = np.sin(RATE * 6.28318530717958 * (size / 4) / size * times) * amplitude
        assert in_db.process(tone)[size // 4] == pytest.approx(0.0, abs=1e-9)
        assert in_db.process(tone / 2)[size // 4] == pytest.approx(20 * np.log10(0.5), abs=1e-9)
        block = rng.standard_normal(size)
        np.testing.assert_allclose(in_db.process(block),
                                   20 * np.log10(magnitudes.process(block) / in_db.ref_level),
                                   rtol=0, atol=1e-9)


def test_defaults_are_the_commands_dbfs_and_kaiser_9():
    with Analyser(64, RATE) as analyser, Analyser(64, RATE, 1.0, 9.0) as command:
        assert analyser.in_db and analyser.beta == 9.0
        np.testing.assert_array_equal(analyser.window, command.window)
        assert analyser.ref_level == command.ref_level


@pytest.mark.parametrize("arguments, status, parameter", [
    ((64, 1.0), 3, "sample_rate"),
    ((16, 1.0), 3, "sample_rate"),
    ((16, RATE), 8, "size"),
    ((48, RATE), 8, "size"),
])
def test_refused_analysers_name_the_parameter(arguments, status, parameter):
    with pytest.raises(TobremakError) as caught:
        Analyser(*arguments)
    assert (caught.value.status, caught.value.parameter) == (status, parameter)
    assert str(caught.value).startswith(parameter + " ")


def test_a_closed_analyser_raises_instead_of_crashing():
    analyser = Analyser(32, 2.0)
    analyser.close()
    analyser.close()
    for use in (lambda: analyser.process(np.ones(32)), analyser.clear,
                lambda: analyser.spectrum, lambda: analyser.mean, lambda: analyser.window):
        with pytest.raises(ValueError, match="analyser is closed"):
            use()


def test_measure_averages_every_full_frame(rng):
    signal = rng.standard_normal(64 * 5 + 40)
    with linear(64, 5.0) as measuring, linear(64, 5.0) as by_frames:
        for frame in signal[:64 * 5].reshape(5, 64):
            by_frames.process(frame)
        mean = measuring.measure(signal)
        assert measuring.frame_count == 5
        np.testing.assert_array_equal(mean, by_frames.mean)
        np.testing.assert_array_equal(measuring.spectrum, by_frames.spectrum)
        # A signal shorter than one frame adds nothing; the mean runs on until clear().
        np.testing.assert_array_equal(measuring.measure(signal[:63]), mean)
        measuring.measure(signal[:128])
        assert measuring.frame_count == 7


def test_an_empty_block_adds_a_silent_frame():
    with linear(32, 0.0) as magnitudes, Analyser(32, RATE, ref_amplitude=1.0) as in_db:
        first = magnitudes.process(np.ones(32))
        np.testing.assert_array_equal(magnitudes.process(np.zeros(0)), np.zeros(16))
        assert magnitudes.frame_count == 2
        np.testing.assert_array_equal(magnitudes.mean, first / 2)
        # In dB silence is -inf, and a mean of dB values with one -inf in it stays -inf.
        in_db.process(np.ones(32))
        assert np.all(in_db.process(np.zeros(0)) == -np.inf)
        assert np.all(in_db.mean == -np.inf)
