"""Arrays as NumPy and SciPy users hand them over: float32 kept as float32 (computed in double,
rounded once), other real dtypes converted, complex refused, channels equal to separate records
across block splits, out= of either float dtype."""

import numpy as np
import pytest

import tobremak
from tobremak import Analyser, EqualiserChannel, Fade, FIRFilter

from conftest import assert_bits_equal

RATE = 8000.0


def make_channel(channels=1):
    channel = EqualiserChannel(RATE, 31, 500.0, 1500.0, 12.0, channels=channels)
    channel.gain_db = 5.0
    return channel


# name: make(channels) of every block class.
BLOCK_CLASSES = {
    "lowpass": lambda channels=1: FIRFilter.lowpass(RATE, 31, 900.0, channels=channels),
    "bandstop cubic": lambda channels=1: FIRFilter.bandstop(RATE, 40, 500.0, 900.0,
                                                            tobremak.Window.CUBIC, 0.8,
                                                            channels=channels),
    "median": lambda channels=1: FIRFilter.median(RATE, 7, channels=channels),
    "maximum": lambda channels=1: FIRFilter.maximum(RATE, 4, channels=channels),
    "automatic": lambda channels=1: FIRFilter.highpass_auto(RATE, 30.0, 600.0,
                                                            channels=channels),
    "equaliser": make_channel,
    "fade": lambda channels=1: Fade(1.0, 0.01, 0.01, RATE, linear=False, channels=channels),
    "analyser": lambda channels=1: Analyser(32, RATE, channels=channels),
}


@pytest.fixture(params=sorted(BLOCK_CLASSES))
def make(request):
    return BLOCK_CLASSES[request.param]


def test_float32_is_the_double_result_rounded_once(make, rng):
    block = (rng.standard_normal(100) * 100).astype(np.float32)
    with make() as single, make() as double:
        result = single.process(block)
        expected = double.process(block.astype(np.float64))
        assert result.dtype == np.float32
        assert_bits_equal(result.astype(np.float64), expected.astype(np.float32))
    # out= of float32 from a float64 block rounds the same way.
    with make() as into, make() as double:
        wide = rng.standard_normal(64)
        expected = double.process(wide)
        out = np.empty(expected.shape, np.float32)
        assert into.process(wide, out=out) is out
        assert_bits_equal(out.astype(np.float64), expected.astype(np.float32))


@pytest.mark.parametrize("dtype", [np.int16, np.int32, np.float16, np.uint8, np.longdouble])
def test_other_real_dtypes_are_converted_to_float64(dtype, rng):
    block = (rng.standard_normal(60) * 50).astype(dtype)
    with FIRFilter.lowpass(RATE, 21, 900.0) as converted, \
            FIRFilter.lowpass(RATE, 21, 900.0) as double:
        result = converted.process(block)
        assert result.dtype == np.float64
        assert_bits_equal(result, double.process(block.astype(np.float64)))
    assert_bits_equal(tobremak.amp(2.0, block), 2.0 * block.astype(np.float64))


class _no_warning:  # noqa: N801 - used as a with statement's context
    """Fails on any warning inside (a cast with a ComplexWarning is what must not happen)."""

    def __enter__(self):
        import warnings
        self._catcher = warnings.catch_warnings()
        self._catcher.__enter__()
        warnings.simplefilter("error")

    def __exit__(self, *exception):
        self._catcher.__exit__(*exception)
        return False


COMPLEX_REFUSED = [
    ("FIRFilter.process", lambda x: FIRFilter.lowpass(RATE, 11, 900.0).process(x)),
    ("EqualiserChannel.process", lambda x: make_channel().process(x)),
    ("Fade.process", lambda x: Fade(1.0, 0.0, 1.0, RATE).process(x)),
    ("Analyser.process", lambda x: Analyser(32, RATE).process(x)),
    ("Analyser.measure", lambda x: Analyser(32, RATE).measure(x)),
    ("amp", lambda x: tobremak.amp(2.0, x)),
    ("full_wave", tobremak.full_wave),
    ("reverse", tobremak.reverse),
    ("lowpass", lambda x: tobremak.lowpass(x, RATE, 900.0, 11)),
    ("median", lambda x: tobremak.median(x, 3)),
    ("spectrum", lambda x: tobremak.spectrum(x, RATE, 32)),
]


@pytest.mark.parametrize("use", [use for _, use in COMPLEX_REFUSED],
                         ids=[name for name, _ in COMPLEX_REFUSED])
@pytest.mark.parametrize("block", [np.ones(64, complex), np.ones(64, np.complex64),
                                   [1.0 + 2.0j] * 64])
def test_complex_blocks_are_refused_not_cast(use, block):
    with _no_warning():
        with pytest.raises(TypeError, match="must be real"):
            use(block)


def split_points(rng, frames):
    return sorted(rng.integers(0, frames + 1, size=6))


@pytest.mark.parametrize("axis", [0, 1, -1])
def test_channels_equal_separate_records_across_block_splits(make, axis, rng):
    channels, frames = 3, 300
    signal = rng.standard_normal((frames, channels))
    with make(channels) as together:
        singles = [make() for _ in range(channels)]
        assert together.channels == channels
        for piece in np.split(signal, split_points(rng, frames)):
            block = piece if axis == 0 else np.ascontiguousarray(piece.T)
            result = together.process(block, axis=axis)
            expected = [single.process(np.ascontiguousarray(piece[:, channel]))
                        for channel, single in enumerate(singles)]
            if isinstance(together, Analyser):
                assert result.shape == ((16, channels) if axis == 0 else (channels, 16))
            else:
                assert result.shape == block.shape
            assert_bits_equal(result if axis == 0 else result.T, np.stack(expected, axis=1))
        for single in singles:
            single.close()


def test_channels_are_checked(rng):
    with FIRFilter.lowpass(RATE, 11, 900.0, channels=2) as stereo, \
            FIRFilter.lowpass(RATE, 11, 900.0) as mono:
        with pytest.raises(ValueError, match="2 channels"):
            stereo.process(np.ones((10, 3)))
        with pytest.raises(ValueError, match="two-dimensional"):
            stereo.process(np.ones(10))
        with pytest.raises(ValueError, match="one-dimensional for one channel"):
            mono.process(np.ones((10, 2)))
    with pytest.raises(ValueError, match="channels out of range"):
        FIRFilter.median(RATE, 3, channels=0)


def test_a_reset_and_a_gain_reach_every_channel(rng):
    block = rng.standard_normal((50, 2))
    with make_channel(2) as stereo, make_channel() as mono:
        stereo.process(block)
        stereo.reset()
        stereo.gain_db = -3.0
        mono.gain_db = -3.0
        result = stereo.process(block)
        assert_bits_equal(result[:, 1], mono.process(np.ascontiguousarray(block[:, 1])))


def test_out_of_either_dtype_and_any_layout_gives_the_new_arrays_samples(rng):
    block = rng.standard_normal(200)
    with FIRFilter.lowpass(RATE, 31, 900.0) as fresh:
        expected = fresh.process(block)
    for out in (np.empty(200), np.empty(400)[::2], np.empty(200, np.float32)):
        with FIRFilter.lowpass(RATE, 31, 900.0) as into:
            assert into.process(block, out=out) is out
            assert_bits_equal(out.astype(np.float64), expected.astype(out.dtype))
    # An out that overlaps the block at an offset is served from a copy of the block.
    buffer = np.concatenate([block, np.zeros(3)])
    with FIRFilter.lowpass(RATE, 31, 900.0) as shifted:
        shifted.process(buffer[:200], out=buffer[3:])
    assert_bits_equal(buffer[3:], expected)
    # The equaliser needs separate blocks: in place it works from a copy.
    with make_channel() as separate, make_channel() as in_place:
        data = block.copy()
        assert in_place.process(data, out=data) is data
        assert_bits_equal(data, separate.process(block))
