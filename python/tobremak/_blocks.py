"""Sample blocks as NumPy arrays: dtypes, channel layouts, output arrays, addresses, C-sized
chunks, and the block methods that run a record's routine under its lock.

Every routine of the library works on doubles. A float64 block is handed over as it is (when it is
C-contiguous); any other real block is converted to float64 first, and a float32 block gives a
float32 result: computed in double and rounded once at the end. Complex blocks are refused.
"""

import ctypes
import operator
import os
import sys
import threading

import numpy as np

# A block count is a C int: longer arrays are handed over in chunks of at most this many samples.
# Every record carries its whole state, so chunks give the same samples as one long block.
MAX_COUNT = 2**31 - 1

FLOAT64 = np.dtype(np.float64)
FLOAT32 = np.dtype(np.float32)
_ndarray = np.ndarray
_read_word = ctypes.c_size_t.from_address
_get_ident = threading.get_ident


def _data_offset():
    """Where a NumPy array object holds the address of its first element, or None.

    In CPython id() is an object's address, and NumPy's array object is the object header followed
    by that address (the first field of PyArrayObject_fields): one word read gives it at a fifth of
    the cost of NumPy's own interfaces. It is used only when it agrees with NumPy here, and not at
    all when the environment sets TOBREMAK_FAST_READ=0 (then NumPy's interface gives every
    address).
    """
    if os.environ.get("TOBREMAK_FAST_READ", "1") == "0" or sys.implementation.name != "cpython":
        return None
    offset = object.__basicsize__
    for probe in (np.empty(3), np.arange(10.0)[3:], np.ones(4)[::-1], np.empty(5, np.float32)):
        if _read_word(id(probe) + offset).value != probe.ctypes.data:
            return None
    return offset


DATA_OFFSET = _data_offset()

if DATA_OFFSET is not None:
    def data_pointer(array, _read=_read_word, _offset=DATA_OFFSET):
        """The address of the first element of a NumPy array (one word read)."""
        return _read(id(array) + _offset).value
else:
    def data_pointer(array):
        """The address of the first element of a NumPy array (NumPy's own interface)."""
        return array.ctypes.data


def real(block, name="block"):
    """block as a real ndarray whose samples the library can take: float64 or float32 kept as
    they are, every other real dtype converted to float64 by NumPy's rules.

    Raises:
        TypeError: block is None or complex.
    """
    if block is None:
        raise TypeError(f"{name} must be an array of samples, got None")
    array = np.asarray(block)
    if array.dtype.kind == "c":
        raise TypeError(f"{name} must be real, got dtype {array.dtype}: the library filters real "
                        "samples (process the .real and .imag parts apart)")
    if array.dtype != FLOAT64 and array.dtype != FLOAT32:
        array = array.astype(FLOAT64)
    return array


def result_dtype(array):
    """float32 for a float32 block, float64 for every other."""
    return FLOAT32 if array.dtype == FLOAT32 else FLOAT64


def as_block(block, name="block"):
    """A one-dimensional C-contiguous float64 copy or view of block (the same array when it is
    one already)."""
    array = real(block, name)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, got shape {array.shape}")
    return np.ascontiguousarray(array, dtype=FLOAT64)


def output(out, shape, name="out"):
    """out after checking that the library's results may be written into it: a writable float64
    or float32 ndarray of the given shape (any strides)."""
    if not isinstance(out, np.ndarray):
        raise TypeError(f"{name} must be a NumPy array, got {type(out).__name__}")
    if out.dtype != FLOAT64 and out.dtype != FLOAT32:
        raise TypeError(f"{name} must have dtype float64 or float32, got {out.dtype}")
    if not out.flags.writeable:
        raise ValueError(f"{name} is read-only")
    if out.shape != tuple(shape):
        raise ValueError(f"{name} must have shape {tuple(shape)}, got {out.shape}")
    return out


def frames_axis(array, channels, axis, name="block"):
    """The axis of array that runs over time, after checking its layout: one-dimensional for one
    channel; two-dimensional with channels entries on the other axis for several."""
    if channels == 1:
        if array.ndim != 1:
            raise ValueError(f"{name} must be one-dimensional for one channel, got shape "
                             f"{array.shape} (make the record with channels=N for (frames, N))")
        return 0
    if array.ndim != 2:
        raise ValueError(f"{name} must be two-dimensional, (frames, {channels}), for {channels} "
                         f"channels, got shape {array.shape}")
    try:
        axis = operator.index(axis)
    except TypeError:
        raise TypeError(f"axis must be an integer, got {type(axis).__name__}") from None
    if not -2 <= axis < 2:
        raise ValueError(f"axis out of range: must be 0, 1, -1 or -2, got {axis}")
    axis %= 2
    if array.shape[1 - axis] != channels:
        raise ValueError(f"{name} must have {channels} channels on axis {1 - axis}, got shape "
                         f"{array.shape}")
    return axis


def rows(array, axis):
    """array as (channels, frames): the same memory, time along the last axis."""
    if array.ndim == 1:
        return array.reshape(1, -1)
    return array if axis == 1 else array.T


def spans(count):
    """(start, stop) of the chunks of a block of count samples."""
    step = MAX_COUNT
    for start in range(0, count, step):
        yield start, min(count, start + step)


def run_rows(owner, function, target, source):
    """function(record address, out, in, count) over every channel's row of the C-contiguous
    float64 (channels, frames) arrays, in C-sized chunks, with owner's lock held."""
    frames = source.shape[1]
    target_base, source_base = data_pointer(target), data_pointer(source)
    owner._locked(_run_rows, owner._addresses, function, target_base, source_base, frames)


def _run_rows(_, addresses, function, target_base, source_base, frames):
    for channel, record in enumerate(addresses):
        row = 8 * frames * channel
        for start, stop in spans(frames):
            function(record, target_base + row + 8 * start, source_base + row + 8 * start,
                     stop - start)


def process_general(owner, function, block, out, in_place_ok, axis, after=None):
    """The way of a block method for every block the fast way does not take: converted from its
    dtype, laid out per channel, checked, run in C-sized chunks and written to out (or a new array
    of the block's dtype, float32 or float64)."""
    array = real(block)
    axis = frames_axis(array, owner.channels, axis)
    if out is None:
        out = np.empty(array.shape, result_dtype(array))
    else:
        out = output(out, array.shape)
    out_rows = rows(out, axis)
    direct = out.dtype == FLOAT64 and out_rows.flags.c_contiguous
    target = out_rows if direct else np.empty(out_rows.shape)
    source = np.ascontiguousarray(rows(array, axis), dtype=FLOAT64)
    if source.size and np.may_share_memory(source, target):
        same = data_pointer(source) == data_pointer(target) and source.shape == target.shape
        if not (in_place_ok and same):
            source = source.copy()
    run_rows(owner, function, target, source)
    if after is not None:
        after()
    if not direct:
        # One rounding to float32 when out is float32.
        out_rows[...] = target
    return out


def block_method(function, in_place_ok, doc, after=None, when=None):
    """A process(block, out=None, axis=0) method running the record's block routine
    function(record address, out, in, count) (a function of _native.fast) with the record's lock
    held; after(), when given, runs after the call while the list when is not empty (always,
    when it is None).

    The short way, one C call and no conversion, takes a one-channel record's one-dimensional
    C-contiguous float64 block with no out or a float64 out of its size that is C-contiguous,
    writable and the block itself or apart from it."""
    empty = np.empty
    if after is not None and when is None:
        when = [True]
    elif after is None:
        when = []
    pointer = data_pointer

    def process(self, block, out=None, axis=0):
        address = self._address
        if (address is not None and type(block) is _ndarray and block.dtype is FLOAT64
                and block.ndim == 1 and block.flags.c_contiguous):
            count = block.size
            if 0 < count <= MAX_COUNT:
                source = pointer(block)
                if out is None:
                    out = empty(count)
                    target = pointer(out)
                elif (type(out) is _ndarray and out.dtype is FLOAT64 and out.ndim == 1
                      and out.size == count and out.flags.c_contiguous and out.flags.writeable):
                    target = pointer(out)
                    if target != source:
                        if target < source + 8 * count and source < target + 8 * count:
                            return process_general(self, function, block, out, in_place_ok,
                                                   axis, after)
                    elif not in_place_ok:
                        return process_general(self, function, block, out, in_place_ok, axis,
                                               after)
                else:
                    return process_general(self, function, block, out, in_place_ok, axis,
                                           after)
                if self._closing:
                    raise self._closed()
                ident = _get_ident()
                if self._owner == ident:
                    raise self._inside("used")
                with self._lock:
                    if self._closing:
                        raise self._closed()
                    self._owner = ident
                    try:
                        # block is held by this frame for the call, out by this function.
                        function(address, target, source, count)
                    finally:
                        self._owner = None
                if when:
                    after()
                return out
        elif (address is not None and type(block) is _ndarray and block.dtype is FLOAT32
              and block.ndim == 1 and 0 < block.size <= MAX_COUNT):
            # Computed in double, rounded once.
            if out is None:
                return process(self, block.astype(FLOAT64)).astype(FLOAT32)
            if (type(out) is _ndarray and (out.dtype is FLOAT32 or out.dtype is FLOAT64)
                    and out.shape == block.shape and out.flags.writeable):
                out[...] = process(self, block.astype(FLOAT64))
                return out
        return process_general(self, function, block, out, in_place_ok, axis, after)

    process.__doc__ = doc
    return process


def c_int(value, name):
    """value as a Python int within the range of a C int."""
    number = operator.index(value)
    if not -2**31 <= number < 2**31:
        raise ValueError(f"{name} out of range: must fit a 32-bit int, got {number}")
    return number


def generate(owner, function, count, out):
    """Runs a generator function(record address, out, count) into a new float64 array of count
    samples or into out (one-dimensional, float64 or float32), with owner's lock held; returns
    the array."""
    if (count is None) == (out is None):
        raise TypeError("give either count or out")
    if out is None:
        number = operator.index(count)
        if number < 0:
            raise ValueError(f"count must not be negative, got {number}")
        result = target = np.empty(number)
    else:
        result = output(out, np.shape(out))
        if result.ndim != 1:
            raise ValueError(f"out must be one-dimensional, got shape {result.shape}")
        direct = result.dtype == FLOAT64 and result.flags.c_contiguous
        target = result if direct else np.empty(result.size)
    base = data_pointer(target) if target.size else 0
    owner._locked(_generate, owner._address, function, base, target.size)
    if target is not result:
        result[...] = target
    return result


def _generate(_, address, function, base, count):
    for start, stop in spans(count):
        function(address, base + 8 * start, stop - start)
