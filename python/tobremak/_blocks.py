"""Sample blocks as NumPy arrays: checking, output arrays, pointers and C-sized chunks."""

import operator

import numpy as np

from . import _native

# A block count is a C int: longer arrays are handed over in chunks of at most this many samples.
# Every record carries its whole state, so chunks give the same samples as one long block.
MAX_COUNT = 2**31 - 1


def as_block(block, name="block"):
    """A C-contiguous float64 view of block: the same array when it is one already."""
    array = np.asarray(block, dtype=np.float64)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, got shape {array.shape}")
    return np.ascontiguousarray(array)


def as_samples(block, name="block"):
    """Like as_block for elementwise work: any shape, returned with its shape kept."""
    return np.ascontiguousarray(np.asarray(block, dtype=np.float64))


def output(out, shape, name="out"):
    """The array to write: a new one, or out after checking that the library may write it."""
    if out is None:
        return np.empty(shape, dtype=np.float64)
    if not isinstance(out, np.ndarray):
        raise TypeError(f"{name} must be a NumPy array, got {type(out).__name__}")
    if out.dtype != np.float64:
        raise TypeError(f"{name} must have dtype float64, got {out.dtype}")
    if not out.flags.c_contiguous:
        raise ValueError(f"{name} must be C-contiguous")
    if not out.flags.writeable:
        raise ValueError(f"{name} is read-only")
    if out.shape != tuple(shape):
        raise ValueError(f"{name} must have shape {tuple(shape)}, got {out.shape}")
    return out


def same_block(a, b):
    return a.ctypes.data == b.ctypes.data and a.size == b.size


def unaliased(block, out, in_place_ok):
    """block, copied when it overlaps out in a way the library does not support: any overlap for
    routines that need separate blocks, any but the very same block for those that work in place."""
    if block.size == 0 or not np.may_share_memory(block, out):
        return block
    if in_place_ok and same_block(block, out):
        return block
    return block.copy()


def pointer(array, start=0):
    """A double pointer to array's element start (array is C-contiguous float64)."""
    return array[start:].ctypes.data_as(_native.c_double_p)


def spans(count):
    """(start, stop) of the chunks of a block of count samples."""
    step = MAX_COUNT
    for start in range(0, count, step):
        yield start, min(count, start + step)


def process(function, record, block, out, in_place_ok, after_chunk=None):
    """Runs a record's block routine function(record, out, in, count) over block into out (a new
    array when None), chunk by chunk, calling after_chunk() after each; returns out."""
    block = as_block(block)
    out = output(out, block.shape)
    block = unaliased(block, out, in_place_ok)
    for start, stop in spans(block.size):
        function(record, pointer(out, start), pointer(block, start), stop - start)
        if after_chunk is not None:
            after_chunk()
    return out


def c_int(value, name):
    """value as a Python int within the range of a C int."""
    number = operator.index(value)
    if not -2**31 <= number < 2**31:
        raise ValueError(f"{name} out of range: must fit a 32-bit int, got {number}")
    return number


def generated(count, out):
    """The array a generator writes: a new one of count samples, or out (one-dimensional)."""
    if (count is None) == (out is None):
        raise TypeError("give either count or out")
    if out is None:
        number = operator.index(count)
        if number < 0:
            raise ValueError(f"count must not be negative, got {number}")
        return np.empty(number, dtype=np.float64)
    out = output(out, np.shape(out))
    if out.ndim != 1:
        raise ValueError(f"out must be one-dimensional, got shape {out.shape}")
    return out
