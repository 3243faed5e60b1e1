"""Block utilities against NumPy, and the handling of arrays shared by every wrapper."""

import numpy as np
import pytest

import tobremak
from tobremak import _blocks

from conftest import assert_bits_equal


@pytest.fixture
def samples(rng):
    block = rng.standard_normal(101) * 10.0
    block[[3, 17, 40]] = [-0.0, 0.0, np.nan]
    return block


def test_elementwise_utilities_match_numpy(samples):
    assert_bits_equal(tobremak.amp(-0.75, samples), -0.75 * samples)
    assert_bits_equal(tobremak.half_wave(samples), np.where(samples < 0, 0.0, samples))
    assert_bits_equal(tobremak.full_wave(samples), np.abs(samples))
    assert tobremak.detector1hp is tobremak.half_wave
    assert tobremak.detector2hp is tobremak.full_wave


def test_reverse_matches_numpy(samples):
    for size in (0, 1, 2, 3, 4, 101):
        assert_bits_equal(tobremak.reverse(samples[:size]), samples[:size][::-1])


@pytest.mark.parametrize("function, expected", [
    (lambda x, out: tobremak.amp(3.0, x, out=out), lambda x: 3.0 * x),
    (lambda x, out: tobremak.half_wave(x, out=out), lambda x: np.where(x < 0, 0.0, x)),
    (lambda x, out: tobremak.full_wave(x, out=out), np.abs),
    (lambda x, out: tobremak.reverse(x, out=out), lambda x: x[::-1]),
])
def test_in_place_and_overlapping_output(function, expected, samples):
    wanted = expected(samples.copy())

    block = samples.copy()
    assert function(block, block) is block
    assert_bits_equal(block, wanted)

    # An output that overlaps the input at an offset is served from a copy of the input.
    buffer = np.concatenate([samples, np.zeros(5)])
    function(buffer[:101], buffer[5:])
    assert_bits_equal(buffer[5:], wanted)


def test_elementwise_utilities_keep_the_shape(samples):
    grid = samples[:100].reshape(10, 10)
    assert_bits_equal(tobremak.amp(2.0, grid), 2.0 * grid)
    assert tobremak.full_wave(grid).shape == (10, 10)


def test_inputs_are_converted_and_outputs_checked():
    assert_bits_equal(tobremak.amp(2.0, [1, 2, 3]), [2.0, 4.0, 6.0])
    assert_bits_equal(tobremak.reverse(np.arange(6.0)[::2]), [4.0, 2.0, 0.0])
    with pytest.raises(TypeError, match="float64 or float32"):
        tobremak.amp(1.0, np.ones(3), out=np.ones(3, dtype=np.int16))
    with pytest.raises(ValueError, match="shape"):
        tobremak.amp(1.0, np.ones(3), out=np.ones(4))
    strided = np.zeros(6)
    assert_bits_equal(tobremak.amp(3.0, np.ones(3), out=strided[::2]), [3.0, 3.0, 3.0])
    assert_bits_equal(strided, [3.0, 0.0, 3.0, 0.0, 3.0, 0.0])
    read_only = np.ones(3)
    read_only.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        tobremak.full_wave(np.ones(3), out=read_only)
    with pytest.raises(ValueError, match="one-dimensional"):
        tobremak.reverse(np.ones((2, 2)))


def test_no_copy_of_a_contiguous_float64_block(samples):
    out = np.empty_like(samples)
    assert tobremak.amp(1.0, samples, out=out) is out
    assert _blocks.as_block(samples) is samples


def test_long_blocks_go_in_chunks(monkeypatch, samples):
    whole = {name: function(samples) for name, function in [
        ("amp", lambda x: tobremak.amp(0.5, x)), ("reverse", tobremak.reverse),
        ("full_wave", tobremak.full_wave)]}
    monkeypatch.setattr(_blocks, "MAX_COUNT", 7)
    assert_bits_equal(tobremak.amp(0.5, samples), whole["amp"])
    assert_bits_equal(tobremak.reverse(samples), whole["reverse"])
    assert_bits_equal(tobremak.full_wave(samples), whole["full_wave"])


@pytest.mark.parametrize("value, expected", [
    (0, False), (1, True), (2, True), (3, False), (2**10, True), (2**10 - 1, False),
    (2**31, True), (2**31 + 1, False), (2**32 - 1, False), (-2**31, True), (-1, False)])
def test_is_pwr2(value, expected):
    assert tobremak.is_pwr2(value) is expected


def test_is_pwr2_refuses_values_beyond_32_bits():
    with pytest.raises(ValueError, match="32 bits"):
        tobremak.is_pwr2(2**32 + 1)


@pytest.mark.parametrize("bits, is_signed, expected", [
    (16, True, 32767.0), (16, 0, 65535.0), (8, 1, 127.0), (24, 1, 2.0**23 - 1),
    (16, 2, 65535.0), (32, 0, 2.0**32 - 1), (1, 1, 0.0), (0, 0, 0.0), (0, 1, 0.0),
    (54, 0, 2.0**54), (1024, 0, np.inf)])
def test_bits2maxa(bits, is_signed, expected):
    assert tobremak.bits2maxa(bits, is_signed) == expected


def test_bits2maxa_refuses_numbers_beyond_an_int():
    with pytest.raises(ValueError, match="bits"):
        tobremak.bits2maxa(2**31, 0)
