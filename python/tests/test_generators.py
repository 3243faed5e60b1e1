"""Oscillator, noise and pulser: the waveforms against NumPy, the noise statistics and spectrum
against SciPy's Welch estimate, continuation across calls, errors and the closed record."""

import numpy as np
import pytest
from scipy import signal

from tobremak import Oscillator, Pulser, TobremakError, _blocks

from conftest import assert_bits_equal


def elapsed_times(count, sample_period, start=0.0):
    """The times the oscillator samples at: start, then one sample period added at a time."""
    steps = np.full(count, sample_period)
    steps[0] = start
    return np.cumsum(steps)


def test_sine_and_cosine_follow_one_timeline():
    frequency, rate, amplitude, phase, offset = 997.0, 48000.0, 0.8, 30.0, 0.25
    with Oscillator(frequency, rate, amplitude, phase, offset) as oscillator:
        sine = oscillator.sine(100)
        cosine = oscillator.cosine(out=np.empty(100))
        times = elapsed_times(200, 1.0 / rate)
        assert oscillator.elapsed == times[-1] + 1.0 / rate
    angle = frequency * 6.28318530717958 * times + phase * 3.141592653589793 / 180.0
    # NumPy's sine and cosine may differ from the C library's in the last bit.
    np.testing.assert_allclose(sine, (np.sin(angle[:100]) + offset) * amplitude, atol=1e-12)
    np.testing.assert_allclose(cosine, (np.cos(angle[100:]) + offset) * amplitude, atol=1e-12)


def test_calls_and_chunks_continue_the_waveform(monkeypatch):
    with Oscillator(440.0, 8000.0) as whole, Oscillator(440.0, 8000.0) as pieces:
        expected = whole.sine(90)
        parts = [pieces.sine(count) for count in (1, 0, 30, 59)]
        assert_bits_equal(np.concatenate(parts), expected)
        monkeypatch.setattr(_blocks, "MAX_COUNT", 7)
        assert_bits_equal(pieces.cosine(50), whole.cosine(50))


def test_white_noise_is_uniform_on_its_grid():
    amplitude = 0.5
    with Oscillator(1.0, 48000.0, amplitude) as oscillator:
        noise = oscillator.white_noise(1 << 16)
        assert oscillator.elapsed == 0.0
    steps = (noise + amplitude) / ((amplitude + amplitude) / 32767.0)
    np.testing.assert_allclose(steps, np.round(steps), atol=1e-6)
    assert noise.min() >= -amplitude and noise.max() <= amplitude
    # Uniform on -a .. a: mean 0, variance a^2 / 3; with 65536 samples both are close.
    assert abs(noise.mean()) < 0.01
    assert noise.var() == pytest.approx(amplitude**2 / 3, rel=0.03)
    # 65536 draws from 32768 values hit about 32768 * (1 - exp(-2)) = 28333 of them.
    assert abs(len(np.unique(np.round(steps))) - 28333) < 600


def test_pink_noise_falls_by_three_db_an_octave():
    rate = 48000.0
    with Oscillator(1.0, rate, 1.0) as oscillator:
        noise = np.concatenate([oscillator.pink_noise(1 << 16) for _ in range(4)])
    frequencies, power = signal.welch(noise, fs=rate, nperseg=4096)
    band = (frequencies >= 50.0) & (frequencies <= 10000.0)
    slope = np.polyfit(np.log2(frequencies[band]), 10 * np.log10(power[band]), 1)[0]
    assert slope == pytest.approx(-3.01, abs=0.25)


def test_zero_amplitude_noise_is_silence():
    with Oscillator(1.0, 100.0, 0.0) as oscillator:
        assert_bits_equal(oscillator.white_noise(64), np.zeros(64))
        assert_bits_equal(oscillator.pink_noise(64), np.zeros(64))
        assert_bits_equal(oscillator.pink_state, np.zeros(7))


@pytest.mark.parametrize("phase, expected", [
    (0.0, [1, 1, 1, 1, 1, 0, 0, 0, 0] + [1, 1, 1, 1, 0, 0, 0, 0]),
    (90.0, [1, 1, 1, 0, 0, 0, 0] + [1, 1, 1, 1, 0, 0, 0, 0]),
    (-90.0, [0, 0, 0] + [1, 1, 1, 1, 0, 0, 0, 0]),
    (450.0, [1, 1, 1, 0, 0, 0, 0] + [1, 1, 1, 1, 0, 0, 0, 0]),
])
def test_pulser_pattern(phase, expected):
    with Pulser(1.0, 8.0, 2.0, on_level=1.0, off_level=0.0, phase=phase) as pulser:
        assert_bits_equal(pulser.generate(len(expected)), np.array(expected, dtype=float))


def test_pulser_levels_duty_and_continuation():
    with Pulser(50.0, 48000.0, 4.0, on_level=0.75, off_level=-0.25) as whole, \
            Pulser(50.0, 48000.0, 4.0, on_level=0.75, off_level=-0.25) as split:
        train = whole.generate(48000)
        assert set(np.unique(train)) == {0.75, -0.25}
        assert np.mean(train == 0.75) == pytest.approx(0.25, abs=0.002)
        assert_bits_equal(np.concatenate([split.generate(12345), split.generate(35655)]), train)
    with Pulser(50.0, 48000.0, 1.0, on_level=0.5) as always_on:
        assert_bits_equal(always_on.generate(10), np.full(10, 0.5))


@pytest.mark.parametrize("make, status, parameter", [
    (lambda: Oscillator(0.0, 0.0), 4, "frequency"),
    (lambda: Oscillator(440.0, -1.0), 3, "sample_rate"),
    (lambda: Pulser(0.0, 0.0), 4, "frequency"),
    (lambda: Pulser(1.0, 0.0), 3, "sample_rate"),
    (lambda: Pulser(1.0, 8.0, 0.5), 10, "period_to_on_ratio"),
])
def test_refused_generators_name_the_parameter(make, status, parameter):
    with pytest.raises(TobremakError) as caught:
        make()
    assert (caught.value.status, caught.value.parameter) == (status, parameter)
    assert str(caught.value).startswith(parameter + " ")


def test_generators_need_count_or_out():
    with Oscillator(1.0, 8.0) as oscillator:
        with pytest.raises(TypeError, match="count or out"):
            oscillator.sine()
        with pytest.raises(TypeError, match="count or out"):
            oscillator.sine(3, out=np.empty(3))
        with pytest.raises(ValueError, match="negative"):
            oscillator.sine(-1)
        assert oscillator.sine(0).size == 0
        with pytest.raises(TypeError, match="NumPy array"):
            oscillator.sine(out=[0.0, 0.0])


def test_closed_generators_raise():
    oscillator, pulser = Oscillator(1.0, 8.0), Pulser(1.0, 8.0)
    oscillator.close()
    pulser.close()
    for use in (lambda: oscillator.sine(4), lambda: oscillator.pink_noise(4),
                lambda: oscillator.elapsed):
        with pytest.raises(ValueError, match="oscillator is closed"):
            use()
    with pytest.raises(ValueError, match="pulser is closed"):
        pulser.generate(4)
