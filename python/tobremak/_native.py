"""The shared library, loaded once: its records as ctypes Structures and its functions with their
prototypes, exactly as ``tobremak.h`` declares them, and a second, faster set of the block functions
that take plain addresses (see ``BLOCK_PROTOTYPES``).

The first library of tobremak._search.candidates() that loads is taken: TOBREMAK_LIBRARY when it
is set, else where cmake --install put it, the package itself, a source checkout's build trees,
and the system's library path.
"""

import ctypes
from ctypes import CFUNCTYPE, POINTER, Structure, c_char_p, c_double, c_int, c_uint
from pathlib import Path

from ._search import candidates

# The major version of the library whose records and prototypes this module declares.
ABI_MAJOR = 1

c_double_p = POINTER(c_double)


class TOBREMA_FIR(Structure):
    _fields_ = [
        ("kind", c_int),
        ("length", c_int),
        ("pos", c_int),
        ("coeffs", c_double_p),
        ("history", c_double_p),
        ("sampleRate", c_double),
        ("freq1", c_double),
        ("freq2", c_double),
        ("reserved", c_int),
        ("rankIndexDesc", c_int),
        ("rankIndex", c_int),
    ]


class TOBREMA_EQUCh(Structure):
    _fields_ = [
        ("sampleRate", c_double),
        ("range", c_double),
        ("gainDB", c_double),
        ("bandPass", TOBREMA_FIR),
        ("bandStop", TOBREMA_FIR),
        ("gainFactor", c_double),
    ]


class TOBREMA_FHT(Structure):
    _fields_ = [
        ("frame", c_double_p),
        ("accumulator", c_double_p),
        ("bins", c_int),
        ("size", c_int),
        ("sampleRate", c_double),
        ("binWidth", c_double),
        ("inDB", c_int),
        ("refLevel", c_double),
        ("span", c_double),
        ("window", c_double_p),
        ("beta", c_double),
        ("frameCount", c_int),
        ("log2Size", c_int),
    ]


class TOBREMA_Osc(Structure):
    _fields_ = [
        ("phase", c_double),
        ("amplitude", c_double),
        ("frequency", c_double),
        ("sampleRate", c_double),
        ("offset", c_double),
        ("omega", c_double),
        ("elapsed", c_double),
        ("samplePeriod", c_double),
        ("phaseRad", c_double),
        ("pinkState", c_double * 7),
    ]


class TOBREMA_PulserState(Structure):
    _fields_ = [
        ("phase", c_double),
        ("amplitude", c_double),
        ("frequency", c_double),
        ("sampleRate", c_double),
        ("offset", c_double),
        ("period", c_double),
        ("cycleTime", c_double),
        ("samplePeriod", c_double),
        ("startTime", c_double),
        ("offLevel", c_double),
        ("onLevel", c_double),
        ("periodToOnRatio", c_double),
        ("onTime", c_double),
    ]


class TOBREMA_Fade(Structure):
    _fields_ = [
        ("upperLevel", c_double),
        ("lowerLevel", c_double),
        ("fadeOut", c_int),
        ("linear", c_int),
        ("duration", c_double),
        ("sampleRate", c_double),
        ("position", c_double),
        ("samplePeriod", c_double),
        ("endGain", c_double),
        ("startGain", c_double),
        ("slope", c_double),
    ]


TOBREMA_FIRRoutine = CFUNCTYPE(c_int, c_double_p, c_double_p, c_double_p, c_double_p,
                               c_int, c_int, c_int)

_FIR_p = POINTER(TOBREMA_FIR)
_EQUCh_p = POINTER(TOBREMA_EQUCh)
_FHT_p = POINTER(TOBREMA_FHT)
_Osc_p = POINTER(TOBREMA_Osc)
_Pulser_p = POINTER(TOBREMA_PulserState)
_Fade_p = POINTER(TOBREMA_Fade)

# name: (result type, argument types), in the header's order.
PROTOTYPES = {
    "TOBREMA_VersionStrK": (c_char_p, []),
    "TOBREMA_Amp": (None, [c_double, c_double_p, c_double_p, c_int]),
    "TOBREMA_Reverse": (None, [c_double_p, c_double_p, c_int]),
    "TOBREMA_Detector1HP": (None, [c_double_p, c_double_p, c_int]),
    "TOBREMA_Detector2HP": (None, [c_double_p, c_double_p, c_int]),
    "TOBREMA_isPwr2": (c_int, [c_uint]),
    "TOBREMA_bits2MaxA": (c_double, [c_int, c_int]),
    "TOBREMA_initFIR": (c_int, [_FIR_p, c_double, c_int, c_int, c_double, c_double, c_int,
                                c_double]),
    "TOBREMA_doFIR": (None, [_FIR_p, c_double_p, c_double_p, c_int]),
    "TOBREMA_doneFIR": (None, [_FIR_p]),
    "TOBREMA_setFIRRoutine": (None, [TOBREMA_FIRRoutine]),
    "TOBREMA_calcAFC": (c_double, [_FIR_p, c_double]),
    "TOBREMA_calcAFC_dB": (c_double, [_FIR_p, c_double]),
    "TOBREMA_initLPFAuto": (c_int, [_FIR_p, c_double, c_double, c_double]),
    "TOBREMA_initHPFAuto": (c_int, [_FIR_p, c_double, c_double, c_double]),
    "TOBREMA_initEQUCh": (c_int, [_EQUCh_p, c_double, c_double, c_double, c_double, c_double]),
    "TOBREMA_setEQUChK": (None, [_EQUCh_p, c_double]),
    "TOBREMA_doEQUCh": (None, [_EQUCh_p, c_double_p, c_double_p, c_int]),
    "TOBREMA_doneEQUCh": (None, [_EQUCh_p]),
    "TOBREMA_initFHT": (c_int, [_FHT_p, c_int, c_double, c_double, c_double]),
    "TOBREMA_doFHT": (None, [_FHT_p, c_double_p, c_int]),
    "TOBREMA_clearAccFHT": (None, [_FHT_p]),
    "TOBREMA_doneFHT": (None, [_FHT_p]),
    "TOBREMA_initOsc": (c_int, [_Osc_p, c_double, c_double, c_double, c_double, c_double]),
    "TOBREMA_SineOsc": (None, [_Osc_p, c_double_p, c_int]),
    "TOBREMA_CosineOsc": (None, [_Osc_p, c_double_p, c_int]),
    "TOBREMA_WhiteNoiseOsc": (None, [_Osc_p, c_double_p, c_int]),
    "TOBREMA_PinkNoiseOsc": (None, [_Osc_p, c_double_p, c_int]),
    "TOBREMA_initOnOffPulser": (c_int, [_Pulser_p, c_double, c_double, c_double, c_double,
                                        c_double, c_double]),
    "TOBREMA_OnOffPulser": (None, [_Pulser_p, c_double_p, c_int]),
    "TOBREMA_initFade": (c_int, [_Fade_p, c_double, c_double, c_int, c_int, c_double, c_double]),
    "TOBREMA_doFade": (None, [_Fade_p, c_double_p, c_double_p, c_int]),
}


class _Missing:
    """Stands for a function the loaded library does not export; calling it raises."""

    def __init__(self, name, path):
        self.__name__ = name
        self._path = path

    def __call__(self, *arguments):
        raise OSError(f"the loaded library {self._path} does not export {self.__name__}")


def _load():
    tried = []
    for candidate in candidates(Path(__file__).resolve().parent):
        try:
            return ctypes.CDLL(candidate), candidate
        except OSError as error:
            tried.append(f"{candidate} ({error})")
    raise ImportError("cannot load the TOBREMAK library; tried: " + "; ".join(tried)
                      + ". Set TOBREMAK_LIBRARY to the path of libtobremak.so.")


library, library_path = _load()

for _name, (_result, _arguments) in PROTOTYPES.items():
    try:
        _function = getattr(library, _name)
    except AttributeError:
        globals()[_name[len("TOBREMA_"):]] = _Missing(_name, library_path)
        continue
    _function.restype = _result
    _function.argtypes = _arguments
    # Reachable as _native.initFIR, _native.doFIR, ...
    globals()[_name[len("TOBREMA_"):]] = _function

# The block functions again, as separate function objects taking addresses as integers: the record
# by ctypes.addressof, the blocks by the address of their first sample. They skip the conversions of
# the declared prototypes on the hot paths; the wrappers make sure every address is valid.
_void_p = ctypes.c_void_p
BLOCK_PROTOTYPES = {
    "TOBREMA_Amp": [c_double, _void_p, _void_p, c_int],
    "TOBREMA_Reverse": [_void_p, _void_p, c_int],
    "TOBREMA_Detector1HP": [_void_p, _void_p, c_int],
    "TOBREMA_Detector2HP": [_void_p, _void_p, c_int],
    "TOBREMA_doFIR": [_void_p, _void_p, _void_p, c_int],
    "TOBREMA_doEQUCh": [_void_p, _void_p, _void_p, c_int],
    "TOBREMA_doFHT": [_void_p, _void_p, c_int],
    "TOBREMA_SineOsc": [_void_p, _void_p, c_int],
    "TOBREMA_CosineOsc": [_void_p, _void_p, c_int],
    "TOBREMA_WhiteNoiseOsc": [_void_p, _void_p, c_int],
    "TOBREMA_PinkNoiseOsc": [_void_p, _void_p, c_int],
    "TOBREMA_OnOffPulser": [_void_p, _void_p, c_int],
    "TOBREMA_doFade": [_void_p, _void_p, _void_p, c_int],
}


class _Fast:
    """Namespace of the address-taking block functions: fast.doFIR, fast.SineOsc, ..."""


fast = _Fast()
for _name, _arguments in BLOCK_PROTOTYPES.items():
    try:
        _function = library[_name]
    except AttributeError:
        _function = _Missing(_name, library_path)
    else:
        _function.restype = None
        _function.argtypes = _arguments
    setattr(fast, _name[len("TOBREMA_"):], _function)

_version = library.TOBREMA_VersionStrK().decode("ascii")
if _version.split(".")[0] != str(ABI_MAJOR):
    raise ImportError(f"{library_path} is TOBREMAK {_version}; this binding needs "
                      f"{ABI_MAJOR}.x")
