"""The process-wide convolution routine: installing a Python function as the routine of every
linear filter (the FIR filters of kinds 1-4 and the equaliser channel's two filters), and the
failures it leaves for the process() call whose block it broke."""

import contextlib
import ctypes
import threading

import numpy as np

from . import _native

# The installed routines' C callbacks, kept for the life of the process: another thread may still
# be running a routine that was replaced a moment ago. While it is empty no process() call needs to
# look for failures.
installed = []

# The library calls the routine from whatever thread filters, so a failure is kept per thread.
_failures = threading.local()


def raise_failure():
    """Raises the first failure of the routine on this thread since the last call, if any: the
    routine's own KeyboardInterrupt, SystemExit (and any other exception that is not an
    Exception) unchanged, the rest as a RuntimeError caused by it."""
    if not installed:
        return
    failure = getattr(_failures, "error", None)
    if failure is None:
        return
    _failures.error = None
    if not isinstance(failure, Exception):
        raise failure
    raise RuntimeError("the installed FIR routine failed; the block was silenced") from failure


def _keep_failure(error):
    if getattr(_failures, "error", None) is None:
        _failures.error = error


def _working_copy(pointer, size):
    """A copy of size doubles at pointer for a routine to work on: an array the routine keeps
    can then never reach the filter's buffers, which close() frees."""
    if size <= 0:
        return np.empty(0)
    return np.ctypeslib.as_array(pointer, shape=(size,)).copy()


def _write_back(view, pointer, size):
    """Copies a routine's working array back to the library's block and leaves it read-only."""
    if size > 0:
        np.ctypeslib.as_array(pointer, shape=(size,))[:] = view
    view.flags.writeable = False


def _write_index(result, length):
    """The routine's result as a write index 0 .. length - 1: a Python or NumPy integer, not a
    bool, a float, a string or an array."""
    if isinstance(result, (bool, np.bool_)) or not isinstance(result, (int, np.integer)):
        raise TypeError(f"the routine must return the write index as an integer, got "
                        f"{result!r} ({type(result).__name__})")
    index = int(result)
    if not 0 <= index < length:
        raise ValueError(f"the routine returned write index {index}, not within "
                         f"0 .. {length - 1}")
    return index


def _trampoline(routine):
    def trampoline(coeffs, history, out, block, length, count, pos):
        # Everything inside the try: nothing may unwind into the library, and every failure
        # silences the block and reaches the caller.
        views = ()
        try:
            size = max(count, 0)
            views = (_working_copy(coeffs, length), _working_copy(history, length),
                     np.zeros(size), _working_copy(block, size))
            index = _write_index(routine(*views, pos), length)
            _write_back(views[0], coeffs, length)
            _write_back(views[1], history, length)
            _write_back(views[2], out, size)
            views[3].flags.writeable = False
            return index
        except BaseException as error:  # noqa: B036 - kept and raised by the process() call
            try:
                _keep_failure(error)
                if count > 0:
                    ctypes.memset(out, 0, 8 * count)
                for view in views:
                    view.flags.writeable = False
            except BaseException:  # noqa: B036 - the first failure is the one to report
                pass
            return pos

    return trampoline


def set_fir_routine(routine):
    """Installs the convolution routine of every linear filter in the process.

    Parameters:
        routine: a callable routine(coeffs, history, out, block, pos) or None for the library's
            own. It receives NumPy float64 arrays with the filter's kernel and history (length
            samples each), the output and the input block, and the write index pos; it writes
            out, keeps history as it likes and returns the next write index, an integer
            0 .. length - 1 (a bool, a float, a string or an array is refused).

    The arrays are valid only during the call: they are working copies, written back to the
    filter (coeffs, history, out) when the routine returns and read-only afterwards, so an array
    kept beyond the call neither reaches the filter nor memory that close() has freed. When the
    routine raises or returns no valid index the block is silenced, the filter keeps its history
    and write index, and the process() call that ran it raises: the routine's KeyboardInterrupt
    or SystemExit as it is, any other exception as a RuntimeError caused by it.

    The routine runs on the thread that called process(), with that filter's lock held; filters
    on other threads keep running in parallel and call it too.

    Raises:
        TypeError: routine is neither callable nor None.
    """
    if routine is not None and not callable(routine):
        raise TypeError(f"routine must be callable or None, got {type(routine).__name__}")
    if routine is None:
        _native.setFIRRoutine(ctypes.cast(None, _native.TOBREMA_FIRRoutine))
        return
    callback = _native.TOBREMA_FIRRoutine(_trampoline(routine))
    installed.append(callback)
    _native.setFIRRoutine(callback)


@contextlib.contextmanager
def fir_routine(routine):
    """A context manager: installs routine (see set_fir_routine) for the with block and restores
    the library's own routine afterwards."""
    set_fir_routine(routine)
    try:
        yield
    finally:
        set_fir_routine(None)
