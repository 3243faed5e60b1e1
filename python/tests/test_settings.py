"""What the binding adds around the library's records: settings that can only give NaN or infinity
are refused by name, reset() starts a record over, and blocks that are not arrays are refused
plainly."""

import math

import numpy as np
import pytest

import tobremak
from tobremak import (Analyser, EqualiserChannel, Fade, FIRFilter, Oscillator, Pulser, Status,
                      TobremakError)

from conftest import assert_bits_equal

NAN, INF = math.nan, math.inf
RATE = 8000.0

NON_FINITE = [
    (lambda v: FIRFilter.lowpass(v, 11, 100.0), "sample_rate", Status.ERR_SAMPLE_RATE),
    (lambda v: FIRFilter.lowpass(RATE, 11, v), "cutoff", Status.ERR_FREQUENCY),
    (lambda v: FIRFilter(RATE, 11, tobremak.Kind.HIGHPASS, v), "freq1", Status.ERR_FREQUENCY),
    (lambda v: FIRFilter.bandstop(RATE, 11, 100.0, v), "freq2", Status.ERR_FREQUENCY),
    (lambda v: FIRFilter.highpass(RATE, 11, 100.0, window_param=v), "window_param",
     Status.ERR_WINDOW_PARAM),
    (lambda v: FIRFilter.median(v, 5), "sample_rate", Status.ERR_SAMPLE_RATE),
    (lambda v: FIRFilter.lowpass_auto(v, 40.0, 100.0), "sample_rate", Status.ERR_SAMPLE_RATE),
    (lambda v: FIRFilter.highpass_auto(RATE, 40.0, v), "cutoff", Status.ERR_FREQUENCY),
    (lambda v: FIRFilter.lowpass_auto(RATE, v, 100.0), "attenuation", Status.ERR_NO_LENGTH),
    (lambda v: EqualiserChannel(v, 31, 300.0, 900.0, 10.0), "sample_rate",
     Status.ERR_SAMPLE_RATE),
    (lambda v: EqualiserChannel(RATE, v, 300.0, 900.0, 10.0), "length", Status.ERR_LENGTH),
    (lambda v: EqualiserChannel(RATE, 31, v, 900.0, 10.0), "freq1", Status.ERR_FREQUENCY),
    (lambda v: EqualiserChannel(RATE, 31, 300.0, 900.0, v), "range_db", None),
    (lambda v: EqualiserChannel(RATE, 31, 300.0, 900.0, 10.0).set_gain(v), "gain_db", None),
    (lambda v: Analyser(64, v), "sample_rate", Status.ERR_SAMPLE_RATE),
    (lambda v: Analyser(64, RATE, ref_amplitude=v), "ref_amplitude", None),
    (lambda v: Analyser(64, RATE, beta=v), "beta", None),
    (lambda v: Oscillator(v, RATE), "frequency", Status.ERR_FREQUENCY),
    (lambda v: Oscillator(440.0, v), "sample_rate", Status.ERR_SAMPLE_RATE),
    (lambda v: Oscillator(440.0, RATE, amplitude=v), "amplitude", None),
    (lambda v: Oscillator(440.0, RATE, phase=v), "phase", None),
    (lambda v: Oscillator(440.0, RATE, offset=v), "offset", None),
    (lambda v: Pulser(v, RATE), "frequency", Status.ERR_FREQUENCY),
    (lambda v: Pulser(1.0, RATE, v), "period_to_on_ratio", Status.ERR_SHAPE),
    (lambda v: Pulser(1.0, RATE, on_level=v), "on_level", None),
    (lambda v: Pulser(1.0, RATE, phase=v), "phase", None),
    (lambda v: Fade(1.0, 0.0, 1.0, v), "sample_rate", Status.ERR_SAMPLE_RATE),
    (lambda v: Fade(v, 0.0, 1.0, RATE), "upper_level", Status.ERR_SHAPE),
    (lambda v: Fade(1.0, v, 1.0, RATE), "lower_level", Status.ERR_SHAPE),
    (lambda v: Fade(1.0, 0.0, v, RATE), "duration", Status.ERR_SHAPE),
]


@pytest.mark.parametrize("value", [NAN, INF, -INF])
@pytest.mark.parametrize("make, parameter, status", NON_FINITE,
                         ids=[f"{index}-{case[1]}" for index, case in enumerate(NON_FINITE)])
def test_non_finite_settings_are_refused_by_name(make, parameter, status, value):
    with pytest.raises(TobremakError) as caught:
        make(value)
    assert caught.value.parameter == parameter
    assert caught.value.status == status
    assert str(caught.value).startswith(f"{parameter} must be a finite number, got ")


def test_settings_a_kind_does_not_use_are_not_looked_at():
    with FIRFilter.lowpass(RATE, 11, 100.0) as lowpass, FIRFilter(RATE, 5, 6, NAN, INF) as median:
        assert lowpass.freq2 == 0.0 and median.length == 5
    with FIRFilter.lowpass(RATE, 11, 100.0, tobremak.Window.SINC) as sinc:
        assert sinc.length == 11


def test_a_zero_reference_is_refused_and_negative_ones_give_magnitudes():
    with pytest.raises(TobremakError) as caught:
        Analyser(64, RATE, ref_amplitude=0.0)
    assert caught.value.parameter == "ref_amplitude"
    with Analyser(64, RATE, ref_amplitude=-0.5) as linear, \
            Analyser(64, RATE, ref_amplitude=1e-300) as tiny:
        assert not linear.in_db and tiny.in_db


@pytest.mark.parametrize("routine", [5, "convolve", np.ones(3)])
def test_set_fir_routine_wants_a_callable_or_none(routine):
    with pytest.raises(TypeError, match="callable or None"):
        tobremak.set_fir_routine(routine)


def test_no_block_is_refused_by_what_was_wanted():
    with FIRFilter.lowpass(RATE, 11, 100.0) as lowpass, Analyser(32, RATE) as analyser:
        for use in (lowpass.process, analyser.process, analyser.measure, tobremak.reverse,
                    lambda block: tobremak.amp(1.0, block)):
            with pytest.raises(TypeError, match="must be an array of samples, got None"):
                use(None)


def warmed(record, run, rng):
    for size in (17, 0, 64):
        run(record, rng.standard_normal(size))
    return record


def make_boosted():
    channel = EqualiserChannel(RATE, 31, 300.0, 900.0, 10.0)
    channel.gain_db = 4.5
    return channel


RESETS = {
    "lowpass": (lambda: FIRFilter.lowpass(RATE, 21, 700.0, tobremak.Window.CUBIC, 0.7),
                lambda r, b: r.process(b)),
    "automatic": (lambda: FIRFilter.highpass_auto(RATE, 30.0, 600.0), lambda r, b: r.process(b)),
    "median": (lambda: FIRFilter.median(RATE, 6), lambda r, b: r.process(b)),
    "equaliser": (make_boosted, lambda r, b: r.process(b)),
    "oscillator": (lambda: Oscillator(300.0, RATE, 0.5, 45.0, 0.1),
                   lambda r, b: np.concatenate([r.sine(b.size), r.pink_noise(0)])),
    "pulser": (lambda: Pulser(70.0, RATE, 3.0, 0.8, -0.2, 30.0), lambda r, b: r.generate(b.size)),
    "fade": (lambda: Fade(1.0, 0.1, 0.01, RATE, linear=False), lambda r, b: r.process(b)),
}


@pytest.mark.parametrize("name", RESETS)
def test_reset_starts_over_with_the_same_settings(name, rng):
    make, run = RESETS[name]
    block = rng.standard_normal(150)
    with make() as fresh, warmed(make(), run, rng) as used:
        used.reset()
        assert_bits_equal(run(used, block), run(fresh, block))
        assert repr(used) == repr(fresh)
    used.close()
    with pytest.raises(ValueError, match="is closed"):
        used.reset()


def test_reset_clears_the_pink_state(rng):
    with Oscillator(1.0, RATE) as oscillator:
        oscillator.pink_noise(100)
        assert np.any(oscillator.pink_state != 0.0)
        oscillator.reset()
        assert_bits_equal(oscillator.pink_state, np.zeros(7))
        assert oscillator.elapsed == 0.0
