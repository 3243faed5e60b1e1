"""Block utilities: gain, reversal, rectifiers, the power-of-two test, the full-scale amplitude of
an integer sample format, and the version text."""

import operator

from . import _blocks, _native


_fast = _native.fast


def _elementwise(function, block, out, *leading):
    if out is None and _blocks.plain(block):
        out, target = _blocks.new_block(block.size)
        function(*leading, target, _blocks.address(block), block.size)
        return out
    block = _blocks.as_samples(block)
    out = _blocks.output(out, block.shape)
    block = _blocks.unaliased(block, out, in_place_ok=True)
    flat_in, flat_out = block.reshape(-1), out.reshape(-1)
    for (target, count), (source, _) in zip(_blocks.addresses(flat_out),
                                             _blocks.addresses(flat_in)):
        function(*leading, target, source, count)
    return out


def amp(gain, block, out=None):
    """gain * block; out may be the block itself."""
    return _elementwise(_fast.Amp, block, out, float(gain))


def half_wave(block, out=None):
    """Half-wave rectifier: negative samples become 0.0, the others (zeros, NaN) are kept."""
    return _elementwise(_fast.Detector1HP, block, out)


def full_wave(block, out=None):
    """Full-wave rectifier: the absolute value, sign bit cleared."""
    return _elementwise(_fast.Detector2HP, block, out)


detector1hp = half_wave
detector2hp = full_wave


def reverse(block, out=None):
    """The block in reverse order; out may be the block itself (it is then copied first)."""
    block = _blocks.as_block(block)
    out = _blocks.output(out, block.shape)
    block = _blocks.unaliased(block, out, in_place_ok=False)
    size = block.size
    if size == 0:
        return out
    target, source = _blocks.address(out), _blocks.address(block)
    # Input chunk start .. stop lands reversed at size - stop .. size - start.
    for start, stop in _blocks.spans(size):
        _fast.Reverse(target + 8 * (size - stop), source + 8 * start, stop - start)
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
