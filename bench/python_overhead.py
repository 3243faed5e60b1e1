#!/usr/bin/env python3
"""What a call through the Python binding costs above the library's own work.

For 64-sample blocks it times, per call: the binding's process(x) (a new output array each call)
and process(x, out=out) (into an array given), for float64 and for float32 blocks (float32 is
computed in double and rounded once, so it pays for two conversions); the same C function called
through ctypes with the addresses worked out beforehand (what any
ctypes call costs); the library's own work, taken from one call over the whole signal (per 64
samples), and the binding's cost above it; and scipy.signal.lfilter on the same blocks with its
state carried from block to block, and over the whole signal.

    /usr/bin/python3 bench/python_overhead.py [--block 64] [--blocks 4096] [--repeat 7]

Every figure is the best of --repeat runs, so other work on the machine shows as little as it can.
"""

import argparse
import sys
import timeit
from pathlib import Path

try:
    import tobremak
except ImportError:
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
    import tobremak

import numpy as np
from scipy import signal

from tobremak import _blocks, _native

RATE = 48000.0


def best_per_call(function, calls, repeat):
    """Seconds per call of function(), the best of repeat runs of calls calls."""
    return min(timeit.repeat(function, number=calls, repeat=repeat)) / calls


def rows(block, blocks, repeat):
    rng = np.random.default_rng(7)
    whole = rng.standard_normal(block * blocks)
    pieces = [whole[i * block:(i + 1) * block].copy() for i in range(blocks)]
    one = pieces[0]
    calls = max(2000, 400000 // block)

    def binding(process):
        return best_per_call(lambda: process(one), calls, repeat)

    def into(process, block=None):
        block = one if block is None else block
        target = np.empty_like(block)
        return best_per_call(lambda: process(block, out=target), calls, repeat)

    one32 = one.astype(np.float32)

    def large(process):
        return best_per_call(lambda: process(whole), 3, repeat) / blocks

    out = np.empty(block)
    source, target = _blocks.data_pointer(one), _blocks.data_pointer(out)

    def ctypes_call(function, record):
        address = record._address
        return best_per_call(lambda: function(address, target, source, block), calls, repeat)

    fir = tobremak.FIRFilter.lowpass(RATE, 31, 4000.0)
    taps = fir.coefficients
    state = np.zeros(taps.size - 1)

    def lfilter_block():
        nonlocal state
        result, state = signal.lfilter(taps, 1.0, one, zi=state)
        return result

    def pair(process):
        return (binding(process), into(process),
                best_per_call(lambda: process(one32), calls, repeat), into(process, one32))

    results = [("FIR low-pass, 31 taps", *pair(fir.process), ctypes_call(_native.fast.doFIR, fir),
                large(fir.process), best_per_call(lfilter_block, calls // 4, repeat),
                best_per_call(lambda: signal.lfilter(taps, 1.0, whole), 3, repeat) / blocks)]

    channel = tobremak.EqualiserChannel(RATE, 31, 500.0, 2000.0, 12.0)
    channel.gain_db = 6.0
    others = [
        ("FIR median, 31 taps", tobremak.FIRFilter.median(RATE, 31), _native.fast.doFIR),
        ("equaliser channel, 31 taps", channel, _native.fast.doEQUCh),
        ("fade", tobremak.Fade(1.0, 0.0, 1000.0, RATE), _native.fast.doFade),
    ]
    for name, record, function in others:
        results.append((name, *pair(record.process), ctypes_call(function, record),
                        large(record.process), None, None))
    oscillator = tobremak.Oscillator(440.0, RATE)
    address = oscillator._address
    sine = _native.fast.SineOsc
    sine_out = np.empty(block)
    results.append(("sine oscillator", best_per_call(lambda: oscillator.sine(block), calls, repeat),
                    best_per_call(lambda: oscillator.sine(out=sine_out), calls, repeat),
                    None, None,
                    best_per_call(lambda: sine(address, target, block), calls, repeat),
                    best_per_call(lambda: oscillator.sine(block * blocks), 3, repeat) / blocks,
                    None, None))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--block", type=int, default=64, help="samples a call (default 64)")
    parser.add_argument("--blocks", type=int, default=4096,
                        help="blocks in the whole signal (default 4096)")
    parser.add_argument("--repeat", type=int, default=7, help="runs to take the best of")
    arguments = parser.parse_args()

    print(f"library {tobremak.library_path}, blocks of {arguments.block} samples, "
          f"microseconds per block")
    header = ("", "process", "process", "float32", "float32", "ctypes", "library", "process",
              "lfilter", "lfilter")
    second = ("", "(x)", "(x, out=)", "(x)", "(x, out=)", "call", "(1 call)", "- library",
              "blocks", "(1 call)")
    print(f"{header[0]:30}" + "".join(f"{text:>10}" for text in header[1:]))
    print(f"{second[0]:30}" + "".join(f"{text:>10}" for text in second[1:]))

    def cell(value):
        return f"{value * 1e6:10.2f}" if value is not None else f"{'-':>10}"

    for (name, call, call_out, call32, call32_out, ctypes_call, library, lfilter_blocks,
         lfilter_whole) in rows(arguments.block, arguments.blocks, arguments.repeat):
        print(f"{name:30}" + cell(call) + cell(call_out) + cell(call32) + cell(call32_out)
              + cell(ctypes_call) + cell(library) + cell(call - library)
              + cell(lfilter_blocks) + cell(lfilter_whole))


if __name__ == "__main__":
    main()
