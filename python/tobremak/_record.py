"""What every record wrapper shares: it owns its ctypes record, releases the record's buffers once
(on close(), on leaving a with block, or when the wrapper is collected), and refuses to be used
afterwards."""

import weakref

import numpy as np


class Record:
    _noun = "record"

    _record = None
    _finalizer = None

    def _adopt(self, record, release=None):
        """Takes record (already set up by its init function); release(record) frees its buffers."""
        self._record = record
        if release is not None:
            # The finalizer holds the record itself, so the buffers are freed exactly once: by
            # close(), by collection of the wrapper, or at interpreter exit.
            self._finalizer = weakref.finalize(self, release, record)

    def _live(self):
        record = self._record
        if record is None:
            raise ValueError(f"{self._noun} is closed")
        return record

    @property
    def record(self):
        """The ctypes record itself, for reading fields the wrapper does not expose."""
        return self._live()

    @property
    def closed(self):
        return self._record is None

    def close(self):
        """Releases the record's buffers; later calls do nothing."""
        self._record = None
        if self._finalizer is not None:
            self._finalizer()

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
