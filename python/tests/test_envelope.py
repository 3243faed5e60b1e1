"""Fades: the documented ramps, in-place use and continuation, errors and the closed record."""

import numpy as np
import pytest

from tobremak import Fade, TobremakError

from conftest import assert_bits_equal


def test_linear_fade_in():
    with Fade(1.0, 0.0, 1.0, 4.0, fade_out=False, linear=True) as fade:
        assert_bits_equal(fade.process(np.ones(7)), [0.0, 0.25, 0.5, 0.75, 1.0, 1.0, 1.0])
        assert fade.position == 7 * 0.25


def test_exponential_fade_out():
    with Fade(1.0, 0.5, 1.0, 2.0, fade_out=True, linear=False) as fade:
        out = fade.process(np.ones(5))
    np.testing.assert_allclose(out, [1.0, np.sqrt(0.5), 0.5, 0.5, 0.5], rtol=1e-15)


def test_exponential_ramp_is_straight_in_the_logarithm():
    rate, duration = 1000.0, 0.5
    with Fade(2.0, 0.02, duration, rate, fade_out=True, linear=False) as fade:
        gains = fade.process(np.ones(500))
    # Equal times give equal ratios: the log of the gain falls by the same step every sample.
    np.testing.assert_allclose(np.diff(np.log(gains)), np.log(0.01) / (duration * rate),
                               rtol=1e-9)


def test_in_place_and_split_blocks(rng):
    block = rng.standard_normal(300)
    with Fade(1.0, 0.1, 0.01, 8000.0, linear=False) as whole, \
            Fade(1.0, 0.1, 0.01, 8000.0, linear=False) as split:
        expected = whole.process(block)
        data = block.copy()
        split.process(data[:77], out=data[:77])
        split.process(data[77:], out=data[77:])
        assert_bits_equal(data, expected)


@pytest.mark.parametrize("fade_out, linear, channels", [
    (True, True, 1), (False, True, 2), (True, False, 3), (False, False, 1)])
def test_at_position_takes_up_the_ramp_where_a_fade_stands(rng, fade_out, linear, channels):
    """A fade that has run some samples and a fresh one moved to its position give the same gains
    from there on, in every channel."""
    rate, done = 8000.0, 237
    block = rng.standard_normal((700, channels))
    if channels == 1:
        block = block[:, 0]
    with Fade(1.0, 0.05, 0.05, rate, fade_out=fade_out, linear=linear, channels=channels) as run, \
            Fade(1.0, 0.05, 0.05, rate, fade_out=fade_out, linear=linear,
                 channels=channels) as moved:
        run.process(block[:done])
        # The position after 237 additions of the sample period, not 237 / rate.
        assert run.position != done / rate
        assert moved.at_position(run.position) is moved
        assert moved.position == run.position
        assert_bits_equal(moved.process(block[done:]), run.process(block[done:]))


@pytest.mark.parametrize("seconds", [-1e-9, float("nan"), float("inf")])
def test_at_position_refuses_what_is_no_position(seconds):
    with Fade(1.0, 0.0, 1.0, 100.0, channels=2) as fade:
        fade.process(np.ones((3, 2)))
        with pytest.raises(ValueError, match="seconds out of range"):
            fade.at_position(seconds)
        assert fade.position == 3 * 0.01


def test_levels_are_magnitudes():
    with Fade(0.5, -1.0, 1.0, 2.0, fade_out=True) as fade:
        assert (fade.start_gain, fade.end_gain) == (0.5, 1.0)


@pytest.mark.parametrize("arguments, keywords, status, parameter", [
    ((1.0, 0.0, 1.0, 0.0), {}, 3, "sample_rate"),
    ((0.0, 1.0, 1.0, 0.0), {}, 3, "sample_rate"),
    ((1.0, 1.0, 1.0, 4.0), {}, 10, "upper_level"),
    ((1.0, 0.0, 0.0, 4.0), {}, 10, "duration"),
    ((1.0, 0.0, 1.0, 4.0), {"linear": False}, 10, "lower_level"),
    ((0.0, -1.0, 1.0, 4.0), {"linear": False}, 10, "upper_level"),
    ((1e300, 1e-300, 1e-300, 4.0), {"linear": False}, 10, "lower_level"),
    ((2.0, 1.0, 1e-320, 4.0), {}, 10, "duration"),
])
def test_refused_fades_name_the_parameter(arguments, keywords, status, parameter):
    with pytest.raises(TobremakError) as caught:
        Fade(*arguments, **keywords)
    assert (caught.value.status, caught.value.parameter) == (status, parameter)
    assert str(caught.value).startswith(parameter + " ")


def test_a_closed_fade_raises():
    fade = Fade(1.0, 0.0, 1.0, 4.0)
    fade.close()
    with pytest.raises(ValueError, match="fade is closed"):
        fade.process(np.ones(3))
