"""TOBREMAK for Python: the library's records as classes over NumPy arrays, and one-call
functions over whole signals.

    import numpy as np
    import tobremak

    x = np.random.default_rng(1).standard_normal(48000)
    smooth = tobremak.lowpass(x, 48000.0, 1000.0)            # aligned, automatic length
    frequencies, levels = tobremak.spectrum(x, 48000.0)       # power mean, dBFS

    with tobremak.FIRFilter.lowpass(48000.0, 101, 1000.0, channels=2) as lowpass:
        for block in np.split(np.zeros((4800, 2)), 10):       # streaming, (frames, channels)
            out = lowpass.process(block)

Records (streaming): FIRFilter, EqualiserChannel, Analyser, Oscillator, Pulser, Fade; each
block class takes channels=N and then (frames, N) arrays. Functions (whole signals, along
axis=-1, latency removed): lowpass, highpass, bandpass, bandstop, median, minimum, maximum,
spectrum. Blocks of float64 are used as they are; float32 gives float32 (computed in double,
rounded once); other real dtypes are converted to float64; complex is refused. A refused setting
raises TobremakError (a ValueError) whose message starts with the parameter at fault.

Threads: each record object serialises the calls on it (the GIL is released inside the library),
so one object may be shared between threads and different objects run in parallel; close() makes
every new call raise and waits for the one in flight.

The guide (installing, streaming, channels, the one-call functions, threads, speed) is
python/README.md in the source tree, which is also this package's description (pip show -v
tobremak); the C contract is docs/api.md. help(tobremak.lowpass), help(tobremak.FIRFilter), ...
document each name.
The shared library is found through TOBREMAK_LIBRARY, the install location, the package itself,
a source checkout's build tree, or the system's library path (see tobremak._native).
"""

from ._startup import guard as _guard

_guard()  # first of all: a Ctrl-C while the command starts ends it quietly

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
from .functions import bandpass, bandstop, highpass, lowpass, maximum, median, minimum, spectrum
from .generators import Oscillator, Pulser
from .spectrum import Analyser
from .utilities import (amp, bits2maxa, detector1hp, detector2hp, full_wave, half_wave, is_pwr2,
                        reverse, version)

__version__ = version()

__all__ = [
    "Analyser", "BandEqualiser", "EqualiserChannel", "FIRFilter", "Fade", "Kind", "Oscillator",
    "Pulser", "Status", "TobremakError", "TobremakMemoryError", "Window", "amp", "bandpass",
    "bandstop", "bits2maxa", "detector1hp", "detector2hp", "fir_routine", "full_wave", "half_wave",
    "highpass", "is_pwr2", "library_path", "lowpass", "maximum", "median", "minimum", "reverse",
    "set_fir_routine", "spectrum", "version",
]
