"""What every record wrapper shares: it owns its ctypes records (one per channel), serialises the
library calls on them, releases their buffers once (on close(), on leaving a with block, or when
the wrapper is collected), and refuses to be used afterwards.

Threads: each wrapper has its own lock, held around every library call on its records (the GIL is
released inside the call, so calls on different wrappers run in parallel). Once close() is asked,
every new call raises ValueError; close() then waits only for the call in flight before it frees
the buffers.

The lock is taken only by ``with`` statements: the interpreter looks for pending signals after a
call returns, never between entering a ``with`` and its body, so a KeyboardInterrupt cannot leave
the lock held. The thread inside a call is kept in ``_owner``, so a call, close() or reset() from
inside one of the record's own calls (from the installed FIR routine, or from a signal handler
that interrupts the call) raises instead of entering the library again. The lock is reentrant
only so that close() on a thread that holds it for another reason (not a call) cannot wait for
itself.

After os.fork() the child gets new locks for every wrapper (a thread of the parent that was
inside a call does not exist in the child and would never release it).
"""

import ctypes
import operator
import os
import threading
import weakref

import numpy as np

from .errors import check

_get_ident = threading.get_ident

# Every live wrapper, for the locks the child of a fork needs anew.
_wrappers = weakref.WeakSet()


def _reinitialise_after_fork():
    for wrapper in list(_wrappers):
        wrapper._lock = wrapper._box[0] = threading.RLock()
        wrapper._owner = None


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_reinitialise_after_fork)


def _release_locked(box, release, records):
    """The finalizer: frees every record's buffers, after a call in flight (box[0] is the
    wrapper's lock, replaced after a fork)."""
    with box[0]:
        for record in records:
            release(record)


class Record:
    """The base of every record wrapper (not used on its own)."""

    _noun = "record"

    _record = None
    _records = ()
    _address = None
    _addresses = ()
    _lock = None
    _owner = None
    _closing = False
    _finalizer = None
    _release = None
    # (init function, arguments) that set a record up, for reset().
    _setup = None

    def _adopt(self, records, release=None, setup=None):
        """Takes records (a record or a list, one per channel, each already set up by its init
        function); release(record) frees a record's buffers; setup is (init, arguments) with
        init(record, *arguments) setting one up again."""
        if not isinstance(records, list):
            records = [records]
        self._lock = threading.RLock()
        self._box = [self._lock]
        self._records = tuple(records)
        self._addresses = tuple(ctypes.addressof(record) for record in records)
        self._record = records[0]
        # The single-channel fast paths take _address; a wrapper of several channels has none.
        self._address = self._addresses[0] if len(records) == 1 else None
        self._release = release
        self._setup = setup
        _wrappers.add(self)
        if release is not None:
            # The finalizer holds the records themselves, so the buffers are freed exactly once:
            # by close(), by collection of the wrapper, or at interpreter exit.
            self._finalizer = weakref.finalize(self, _release_locked, self._box, release,
                                               tuple(records))

    @property
    def channels(self):
        """The number of channels: one library record each."""
        return len(self._records)

    def _closed(self):
        return ValueError(f"{self._noun} is closed")

    def _inside(self, what):
        return RuntimeError(f"a {self._noun} cannot be {what} from inside one of its own calls")

    def _live(self):
        """The first channel's record, for reading its own fields (not its buffers: see
        _locked)."""
        record = self._record
        if record is None or self._closing:
            raise self._closed()
        return record

    def _locked(self, action, *arguments):
        """action(record, *arguments) on the first channel's record with the lock held; raises
        when closed (or closing)."""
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
                return action(self._record, *arguments)
            finally:
                self._owner = None

    def _each_locked(self, action, *arguments):
        """[action(record, *arguments) for every channel's record], with the lock held."""
        return self._locked(lambda _: [action(record, *arguments) for record in self._records])

    @property
    def record(self):
        """The ctypes record itself (the first channel's), for reading fields the wrapper does
        not expose. Its buffers are freed by close(), and another thread's call may be writing
        them.

        Raises:
            ValueError: the record is closed.
        """
        return self._live()

    @property
    def closed(self):
        """True once close() has released the record's buffers."""
        return self._record is None

    def close(self):
        """Releases the records' buffers. From the moment it is asked every new call raises
        ValueError; close() waits only for a call already running on another thread. Closing
        again does nothing.

        Raises:
            RuntimeError: called from inside one of the record's own calls (the record stays
                usable).
        """
        if self._lock is None:
            return
        if self._owner == _get_ident():
            raise self._inside("closed")
        self._closing = True
        with self._lock:
            self._record = None
            pending = self._finalizer.detach() if self._finalizer is not None else None
            if pending is not None:
                _, _, (_, release, records), _ = pending
                for record in records:
                    release(record)

    def _reset(self):
        """Sets every channel's record up again with the settings it was made with (a fresh
        start)."""
        init, arguments = self._setup
        fresh = [type(record)() for record in self._records]
        done = []
        try:
            for record in fresh:
                # Only an allocation can fail for settings that succeeded once.
                check(init(record, *arguments), lambda code: None)
                done.append(record)
        except BaseException:
            for record in done:
                self._drop(record)
            raise
        if self._closing:
            self._drop_all(fresh)
            raise self._closed()
        ident = _get_ident()
        if self._owner == ident:
            self._drop_all(fresh)
            raise self._inside("reset")
        with self._lock:
            if self._closing:
                self._drop_all(fresh)
                raise self._closed()
            for record, new in zip(self._records, fresh):
                self._drop(record)
                ctypes.memmove(ctypes.addressof(record), ctypes.addressof(new),
                               ctypes.sizeof(record))

    def _drop(self, record):
        if self._release is not None:
            self._release(record)

    def _drop_all(self, records):
        for record in records:
            self._drop(record)

    def __reduce_ex__(self, protocol):
        # A copy would share the record and its buffers with the original and outlive its close().
        raise TypeError(f"a {self._noun} cannot be copied or pickled")

    def __enter__(self):
        self._live()
        return self

    def __exit__(self, *exception):
        self.close()
        return False


def channel_count(channels):
    """channels as a positive int (the number of records a wrapper holds)."""
    number = operator.index(channels)
    if number < 1:
        raise ValueError(f"channels out of range: must be at least 1, got {number}")
    return number


def copy_of(pointer, count):
    """A NumPy copy of count doubles at pointer (a copy, so it outlives the record's buffers)."""
    if count <= 0:
        return np.empty(0)
    return np.ctypeslib.as_array(pointer, shape=(count,)).copy()


def make_records(record_type, init, arguments, channels, explain, release=None):
    """channels records of record_type, each set up by init(record, *arguments); a refusal is
    raised by check() with explain, after releasing the records already made."""
    records = []
    try:
        for _ in range(channels):
            record = record_type()
            check(init(record, *arguments), explain)
            records.append(record)
    except BaseException:
        if release is not None:
            for record in records:
                release(record)
        raise
    return records
