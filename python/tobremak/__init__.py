"""TOBREMAK for Python: the library's records as classes over NumPy float64 arrays.

    import numpy as np
    import tobremak

    with tobremak.FIRFilter.lowpass_auto(48000.0, 40.0, 1000.0) as lowpass:
        smooth = lowpass.process(np.random.default_rng(1).standard_normal(4800))
        print(lowpass.length, lowpass.response_db(2000.0))

Records: FIRFilter, EqualiserChannel, Analyser, Oscillator, Pulser, Fade. Each owns its library
record; close() (or leaving a with block, or collection) releases its buffers, and a closed record
raises ValueError. Blocks are one-dimensional float64 arrays, used as they are when C-contiguous;
out= takes an array to write into. A refused init raises TobremakError (a ValueError) whose message
starts with the parameter at fault and whose status is the library's code.

The shared library is found through the environment variable TOBREMAK_LIBRARY, where it was
installed with the package, in the package itself, in a source checkout's build tree, or on the
system's library path (see tobremak._native).

Threads: every record object holds a lock around each library call on it, with the GIL released
inside the call, so one object may be shared between threads (its calls take turns) and different
objects run in parallel. close() waits for a call in flight on another thread; every call after
it raises ValueError.
"""

try:
    import numpy  # noqa: F401 - every record and block is a NumPy array
except ImportError as error:
    raise ImportError("tobremak needs NumPy: install it (Debian: apt install python3-numpy; "
                      "elsewhere: python3 -m pip install numpy)") from error

from ._native import library_path
from .band_equaliser import BandEqualiser
from .envelope import Fade
from .eq import EqualiserChannel
from .errors import Status, TobremakError, TobremakMemoryError
from .fir import FIRFilter, Kind, Window, fir_routine, set_fir_routine
from .generators import Oscillator, Pulser
from .spectrum import Analyser
from .utilities import (amp, bits2maxa, detector1hp, detector2hp, full_wave, half_wave, is_pwr2,
                        reverse, version)

__version__ = version()

__all__ = [
    "Analyser", "BandEqualiser", "EqualiserChannel", "FIRFilter", "Fade", "Kind", "Oscillator", "Pulser", "Status",
    "TobremakError", "TobremakMemoryError", "Window", "amp", "bits2maxa", "detector1hp",
    "detector2hp", "fir_routine", "full_wave", "half_wave", "is_pwr2", "library_path", "reverse",
    "set_fir_routine", "version",
]
