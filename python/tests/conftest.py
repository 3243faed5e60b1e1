import numpy as np
import pytest


@pytest.fixture
def rng():
    return np.random.default_rng(20240601)


def assert_bits_equal(actual, expected):
    """Bit-for-bit equality of two float64 arrays (NaN payloads and signed zeros included)."""
    actual = np.asarray(actual, dtype=np.float64)
    expected = np.asarray(expected, dtype=np.float64)
    assert actual.shape == expected.shape
    np.testing.assert_array_equal(actual.view(np.uint64), expected.view(np.uint64))
