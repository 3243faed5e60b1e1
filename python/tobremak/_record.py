"""What every record wrapper shares: it owns its ctypes record, serialises the library calls on it,
releases the record's buffers once (on close(), on leaving a with block, or when the wrapper is
collected), and refuses to be used afterwards.

Threads: each wrapper has its own lock, held around every library call on its record (the GIL is
released inside the call, so calls on different wrappers run in parallel). close() takes the same
lock, so it waits for a call in flight before it frees the buffers; every call after it raises
ValueError.
"""

import ctypes
import threading
import weakref

import numpy as np

from .errors import check


def _release_locked(lock, release, record):
    with lock:
        release(record)


class Record:
    _noun = "record"

    _record = None
    _address = None
    _lock = None
    _finalizer = None
    _release = None
    # (init function, arguments) that set the record up, for reset().
    _setup = None

    def _adopt(self, record, release=None, setup=None):
        """Takes record (already set up by its init function); release(record) frees its buffers;
        setup is (init, arguments) with init(record, *arguments) setting it up again."""
        self._lock = threading.RLock()
        self._record = record
        self._address = ctypes.addressof(record)
        self._release = release
        self._setup = setup
        if release is not None:
            # The finalizer holds the record itself, so the buffers are freed exactly once: by
            # close(), by collection of the wrapper, or at interpreter exit, always under the lock.
            self._finalizer = weakref.finalize(self, _release_locked, self._lock, release, record)

    def _closed(self):
        return ValueError(f"{self._noun} is closed")

    def _live(self):
        """The record, for reading its own fields (not its buffers: see _locked)."""
        record = self._record
        if record is None:
            raise self._closed()
        return record

    def _locked(self, action, *arguments):
        """action(record, *arguments) with the record's lock held; raises when closed."""
        with self._lock:
            record = self._record
            if record is None:
                raise self._closed()
            return action(record, *arguments)

    @property
    def record(self):
        """The ctypes record itself, for reading fields the wrapper does not expose. Its buffers
        are freed by close(), and another thread's call may be writing them."""
        return self._live()

    @property
    def closed(self):
        return self._record is None

    def close(self):
        """Releases the record's buffers, after waiting for a call on another thread to finish;
        later calls do nothing."""
        lock = self._lock
        if lock is None:
            return
        if lock._is_owned():
            raise RuntimeError(f"a {self._noun} cannot be closed from inside one of its own calls")
        with lock:
            self._record = None
            if self._finalizer is not None:
                self._finalizer()

    def _reset(self):
        """Sets the record up again with the settings it was made with (a fresh start)."""
        init, arguments = self._setup
        fresh = type(self._live())()
        # Only an allocation can fail for settings that succeeded once.
        check(init(fresh, *arguments), lambda code: None)
        lock = self._lock
        if lock._is_owned():
            self._drop(fresh)
            raise RuntimeError(f"a {self._noun} cannot be reset from inside one of its own calls")
        with lock:
            record = self._record
            if record is None:
                self._drop(fresh)
                raise self._closed()
            self._drop(record)
            ctypes.memmove(ctypes.addressof(record), ctypes.addressof(fresh),
                           ctypes.sizeof(record))

    def _drop(self, record):
        if self._release is not None:
            self._release(record)

    def __reduce_ex__(self, protocol):
        # A copy would share the record and its buffers with the original and outlive its close().
        raise TypeError(f"a {self._noun} cannot be copied or pickled")

    def __enter__(self):
        self._live()
        return self

    def __exit__(self, *exception):
        self.close()
        return False


def copy_of(pointer, count):
    """A NumPy copy of count doubles at pointer (a copy, so it outlives the record's buffers)."""
    if count <= 0:
        return np.empty(0)
    return np.ctypeslib.as_array(pointer, shape=(count,)).copy()
