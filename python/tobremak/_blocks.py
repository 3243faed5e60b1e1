"""Sample blocks as NumPy arrays: checking, output arrays, addresses, C-sized chunks, and the block
methods that run a record's routine under its lock."""

import ctypes
import operator
import sys

import numpy as np

# A block count is a C int: longer arrays are handed over in chunks of at most this many samples.
# Every record carries its whole state, so chunks give the same samples as one long block.
MAX_COUNT = 2**31 - 1


FLOAT64 = np.dtype(np.float64)
_ndarray = np.ndarray
_read_word = ctypes.c_size_t.from_address


def _data_offset():
    """Where a NumPy array object holds the address of its first element, or None.

    In CPython id() is an object's address, and NumPy's array object is the object header followed
    by that address (the first field of PyArrayObject_fields): one word read gives it at a tenth of
    the cost of NumPy's own interfaces. It is used only when it agrees with NumPy here.
    """
    if sys.implementation.name != "cpython":
        return None
    offset = object.__basicsize__
    for probe in (np.empty(3), np.arange(10.0)[3:], np.ones(4)[::-1]):
        if _read_word(id(probe) + offset).value != probe.ctypes.data:
            return None
    return offset


DATA_OFFSET = _data_offset()


def plain(block):
    """True for a block the library can take as it is: a one-dimensional C-contiguous float64
    ndarray of 1 .. MAX_COUNT samples. Anything else goes the general way (as_block)."""
    return (type(block) is _ndarray and block.dtype is FLOAT64 and block.ndim == 1
            and block.flags.c_contiguous and 0 < block.size <= MAX_COUNT)


def address(array):
    """The address of the first sample of an array."""
    if DATA_OFFSET is not None:
        return _read_word(id(array) + DATA_OFFSET).value
    return array.ctypes.data


def new_block(count):
    """A new float64 array of count samples and the address of its first sample."""
    out = np.empty(count)
    return out, address(out)


def as_block(block, name="block"):
    """A C-contiguous float64 view of block: the same array when it is one already."""
    if block is None:
        raise TypeError(f"{name} must be an array of samples, got None")
    array = np.asarray(block, dtype=np.float64)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, got shape {array.shape}")
    return np.ascontiguousarray(array)


def as_samples(block, name="block"):
    """Like as_block for elementwise work: any shape, returned with its shape kept."""
    if block is None:
        raise TypeError(f"{name} must be an array of samples, got None")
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


def spans(count):
    """(start, stop) of the chunks of a block of count samples."""
    step = MAX_COUNT
    for start in range(0, count, step):
        yield start, min(count, start + step)


def addresses(array):
    """(address of sample start, count) of the C-sized chunks of a C-contiguous float64 array."""
    if array.size == 0:
        return []
    base = address(array)
    return [(base + 8 * start, stop - start) for start, stop in spans(array.size)]


def block_method(function, in_place_ok, doc, after=None, when=None):
    """A process(block, out=None) method running the record's block routine function(record
    address, out, in, count) (a function of _native.fast) with the record's lock held; after(),
    when given, runs after the call while the list when is not empty (always, when it is None).
    A new output for a one-dimensional, C-contiguous float64 block takes the short way: no
    conversion, one C call."""
    empty = np.empty
    if after is not None and when is None:
        when = [True]
    elif after is None:
        when = []
    offset = DATA_OFFSET if DATA_OFFSET is not None else 0
    read = _read_word if DATA_OFFSET is not None else None

    def process(self, block, out=None):
        if (read is not None and out is None and type(block) is _ndarray
                and block.dtype is FLOAT64 and block.ndim == 1 and 0 < block.size <= MAX_COUNT
                and block.flags.c_contiguous):
            count = block.size
            out = empty(count)
            lock = self._lock
            lock.acquire()
            try:
                if self._record is None:
                    raise self._closed()
                # block is held by this frame for the call, out by this function.
                function(self._address, read(id(out) + offset).value,
                         read(id(block) + offset).value, count)
            finally:
                lock.release()
            if when:
                after()
            return out
        return process_general(self, function, block, out, in_place_ok, after)

    process.__doc__ = doc
    return process


def process_general(owner, function, block, out, in_place_ok, after=None):
    """block_method's way for every other block and for a given out: converted, checked and cut
    into C-sized chunks, each followed by after()."""
    block = as_block(block)
    out = output(out, block.shape)
    block = unaliased(block, out, in_place_ok)
    chunks = list(zip(addresses(out), addresses(block)))
    with owner._lock:
        if owner._record is None:
            raise owner._closed()
        for (target, count), (source, _) in chunks:
            function(owner._address, target, source, count)
            if after is not None:
                after()
    return out


def generate(owner, function, count, out):
    """Runs a generator function(record address, out, count) into a new array of count samples or
    into out, with owner's lock held; returns the array."""
    if out is None and type(count) is int and 0 < count <= MAX_COUNT:
        out, target = new_block(count)
        lock = owner._lock
        lock.acquire()
        try:
            if owner._record is None:
                raise owner._closed()
            function(owner._address, target, count)
        finally:
            lock.release()
        return out
    out = generated(count, out)
    with owner._lock:
        if owner._record is None:
            raise owner._closed()
        for target, size in addresses(out):
            function(owner._address, target, size)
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
