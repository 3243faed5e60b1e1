"""The equaliser channel against the mixes it is defined by, built from SciPy's lfilter."""

import numpy as np
import pytest
from scipy import signal

from tobremak import EqualiserChannel, TobremakError, _blocks

from conftest import assert_bits_equal

RATE = 8000.0


@pytest.fixture
def channel():
    with EqualiserChannel(RATE, 41, 500.0, 1500.0, 12.0) as made:
        yield made


def test_boost_and_cut_match_their_mixes(channel, rng):
    block = rng.standard_normal(600)
    band_pass = signal.lfilter(channel.band_pass_coefficients, 1.0, block)
    band_stop = signal.lfilter(channel.band_stop_coefficients, 1.0, block)
    # g = 10 ** (|gain_db| / 20), worked out to 20 digits.
    for gain_db, factor in ((6.0, 1.9952623149688796014), (-9.0, 2.8183829312644538191),
                            (12.0, 3.9810717055349725077), (-12.0, 3.9810717055349725077)):
        with EqualiserChannel(RATE, 41, 500.0, 1500.0, 12.0) as fresh:
            fresh.gain_db = gain_db
            assert fresh.gain_factor == pytest.approx(factor, rel=1e-15)
            expected = block + factor * band_pass if gain_db > 0 else band_stop + block / factor
            # lfilter sums the taps in another order than the library's convolution.
            np.testing.assert_allclose(fresh.process(block), expected, rtol=0, atol=1e-12)


def test_zero_gain_copies_the_input(channel, rng):
    block = rng.standard_normal(100)
    assert_bits_equal(channel.process(block), block)


def test_gain_is_clamped_to_the_range():
    with EqualiserChannel(RATE, 21, 500.0, 1000.0, -12.0) as channel:
        assert channel.range_db == 12.0
        channel.set_gain(20.0)
        assert channel.gain_db == 12.0
        assert channel.gain_factor == pytest.approx(3.9810717055349725077, rel=1e-15)
        channel.gain_db = -12.0
        assert channel.gain_db == -12.0
        assert channel.gain_factor == pytest.approx(3.9810717055349725077, rel=1e-15)
        channel.gain_db = -30.0
        assert channel.gain_db == -12.0


def test_switching_from_boost_to_cut_uses_settled_filters(rng):
    first, second = rng.standard_normal(200), rng.standard_normal(200)
    with EqualiserChannel(RATE, 31, 300.0, 900.0, 10.0) as switching, \
            EqualiserChannel(RATE, 31, 300.0, 900.0, 10.0) as cutting:
        switching.gain_db = 6.0
        cutting.gain_db = -6.0
        switching.process(first)
        cutting.process(first)
        switching.gain_db = -6.0
        assert_bits_equal(switching.process(second), cutting.process(second))


def test_overlapping_output_and_chunks_give_the_same_samples(monkeypatch, rng):
    block = rng.standard_normal(120)
    with EqualiserChannel(RATE, 31, 300.0, 900.0, 10.0) as plain:
        plain.gain_db = 4.0
        expected = plain.process(block)
    with EqualiserChannel(RATE, 31, 300.0, 900.0, 10.0) as in_place:
        in_place.gain_db = 4.0
        data = block.copy()
        assert in_place.process(data, out=data) is data
        assert_bits_equal(data, expected)
    monkeypatch.setattr(_blocks, "MAX_COUNT", 13)
    with EqualiserChannel(RATE, 31, 300.0, 900.0, 10.0) as chunked:
        chunked.gain_db = 4.0
        assert_bits_equal(chunked.process(block), expected)


def test_length_is_truncated():
    with EqualiserChannel(RATE, 31.9, 300.0, 900.0, 10.0) as channel:
        assert channel.length == 31
        assert channel.band_pass_coefficients.size == 31


@pytest.mark.parametrize("arguments, status, parameter", [
    ((1.0, 31, 300.0, 900.0, 10.0), 3, "sample_rate"),
    ((RATE, 1.9, 300.0, 900.0, 10.0), 7, "length"),
    ((RATE, float("nan"), 300.0, 900.0, 10.0), 7, "length"),
    ((RATE, 31, 0.5, 900.0, 10.0), 4, "freq1"),
    ((RATE, 31, 950.0, 900.0, 10.0), 4, "freq1"),
    ((RATE, 31, 300.0, 4000.0, 10.0), 4, "freq2"),
])
def test_refused_channels_name_the_parameter(arguments, status, parameter):
    with pytest.raises(TobremakError) as caught:
        EqualiserChannel(*arguments)
    assert (caught.value.status, caught.value.parameter) == (status, parameter)
    assert str(caught.value).startswith(parameter + " ")


def test_a_closed_channel_raises(channel):
    channel.close()
    channel.close()
    for use in (lambda: channel.process(np.ones(3)), lambda: channel.set_gain(1.0),
                lambda: channel.gain_db, lambda: channel.band_pass_coefficients):
        with pytest.raises(ValueError, match="equaliser channel is closed"):
            use()
