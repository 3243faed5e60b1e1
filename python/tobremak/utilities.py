"""Block utilities: gain, reversal, rectifiers, the power-of-two test, the full-scale amplitude of
an integer sample format, and the version text."""

import operator

import numpy as np

from . import _blocks, _native
from ._blocks import MAX_COUNT, data_pointer


_fast = _native.fast


def _elementwise(function, block, out, *leading):
    """function(*leading, out, in, count) over a block of any shape (float32 stays float32)."""
    if (out is None and type(block) is np.ndarray and block.dtype is _blocks.FLOAT64
            and block.ndim == 1 and block.flags.c_contiguous and 0 < block.size <= MAX_COUNT):
        out = np.empty(block.size)
        function(*leading, data_pointer(out), data_pointer(block), block.size)
        return out
    array = _blocks.real(block)
    if out is None:
        out = np.empty(array.shape, _blocks.result_dtype(array))
    else:
        out = _blocks.output(out, array.shape)
    direct = out.dtype == _blocks.FLOAT64 and out.flags.c_contiguous
    target = out if direct else np.empty(out.shape)
    source = np.ascontiguousarray(array, dtype=np.float64)
    if source.size and np.may_share_memory(source, target) and not (
            data_pointer(source) == data_pointer(target)):
        source = source.copy()
    base_out, base_in = (data_pointer(target), data_pointer(source)) if source.size else (0, 0)
    for start, stop in _blocks.spans(source.size):
        function(*leading, base_out + 8 * start, base_in + 8 * start, stop - start)
    if not direct:
        out[...] = target
    return out


def amp(gain, block, out=None):
    """gain * block, for a block of any shape (float32 stays float32); out may be the block
    itself."""
    return _elementwise(_fast.Amp, block, out, float(gain))


def half_wave(block, out=None):
    """Half-wave rectifier: negative samples become 0.0, the others (zeros, NaN) are kept; any
    shape, out as for amp()."""
    return _elementwise(_fast.Detector1HP, block, out)


def full_wave(block, out=None):
    """Full-wave rectifier: the absolute value, sign bit cleared; any shape, out as for
    amp()."""
    return _elementwise(_fast.Detector2HP, block, out)


detector1hp = half_wave
detector2hp = full_wave


def reverse(block, out=None):
    """The one-dimensional block in reverse order (float32 stays float32); out may be the block
    itself (it is then copied first)."""
    block_array = _blocks.real(block)
    if block_array.ndim != 1:
        raise ValueError(f"block must be one-dimensional, got shape {block_array.shape}")
    if out is None:
        out = np.empty(block_array.shape, _blocks.result_dtype(block_array))
    else:
        out = _blocks.output(out, block_array.shape)
    direct = out.dtype == _blocks.FLOAT64 and out.flags.c_contiguous
    target = out if direct else np.empty(out.shape)
    source = np.ascontiguousarray(block_array, dtype=np.float64)
    size = source.size
    if size == 0:
        return out
    if np.may_share_memory(source, target):
        source = source.copy()
    base_out, base_in = data_pointer(target), data_pointer(source)
    # Input chunk start .. stop lands reversed at size - stop .. size - start.
    for start, stop in _blocks.spans(size):
        _fast.Reverse(base_out + 8 * (size - stop), base_in + 8 * start, stop - start)
    if not direct:
        out[...] = target
    return out


def is_pwr2(value):
    """True when value, taken as a 32-bit unsigned integer, is one of 2**0 .. 2**31."""
    number = operator.index(value)
    if not -2**31 <= number < 2**32:
        raise ValueError(f"value out of range: must fit 32 bits, got {number}")
    return bool(_native.isPwr2(number & 0xFFFFFFFF))


def bits2maxa(bits, is_signed):
    """Largest amplitude of an integer sample format: 2**n - 1 with n = bits - (is_signed & 1);
    0.0 when n < 0. bits2maxa(16, True) is 32767.0."""
    return _native.bits2MaxA(_blocks.c_int(bits, "bits"), _blocks.c_int(int(is_signed),
                                                                        "is_signed"))


def version():
    """The library's version text, "1.0.0"."""
    return _native.VersionStrK().decode("ascii")
