#!/usr/bin/env python3
"""Throughput of the LV2 plugins in lv2file beside the `tobremak` command, on the same filters and
the same file.

    LV2_PATH=build/release/lv2 TOBREMAK_LIBRARY=build/release/libtobremak.so PYTHONPATH=python \\
        /usr/bin/python3 bench/plugins_bench.py [--runs 3] [--seconds 120] [--work DIR]

Makes a 48 kHz stereo float32 WAV of pink noise with sox and times whole runs (each a fresh process;
the median of --runs runs after one warm-up): lv2file with the stereo plugin at its default block
size and at 37 frames, and the command (`process --keep-latency --subtype FLOAT`, the same samples)
at one job and at every core. Prints a Markdown table of seconds and millions of samples a second
(frames times channels); every output is checked bit for bit against the command's first.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import soundfile

RATE = 48000
CHANNELS = 2

# (label, the command's effect words, the plugin and its controls)
FILTERS = [
    ("lowpass 1000 101", ["lowpass", "1000", "101"],
     ("lowpass", {"cutoff": 1000, "taps": 101, "attenuation": 0})),
    ("lowpass 1000 1023", ["lowpass", "1000", "1023"],
     ("lowpass", {"cutoff": 1000, "taps": 1023, "attenuation": 0})),
    ("median 5", ["median", "5"], ("median", {"window": 5})),
    ("eq 800 1200 6 101", ["eq", "800", "1200", "6", "101"],
     ("eq", {"low": 800, "high": 1200, "gain": 6, "taps": 101})),
]


def timed(arguments):
    start = time.perf_counter()
    result = subprocess.run(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)
    wall = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit(f"failed ({result.returncode}): {' '.join(arguments)}\n{result.stderr}")
    return wall


def median_time(arguments, runs):
    timed(arguments)  # warm-up: caches, the plugin scan
    return statistics.median(timed(arguments) for _ in range(runs))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=120.0)
    parser.add_argument("--work", default=None)
    options = parser.parse_args()
    # lilv takes LV2_PATH's directories as URIs: a relative one crashes lv2file.
    if os.environ.get("LV2_PATH"):
        os.environ["LV2_PATH"] = os.pathsep.join(
            os.path.abspath(path) for path in os.environ["LV2_PATH"].split(os.pathsep))
    work = options.work or tempfile.mkdtemp(prefix="tobremak-plugins-bench.")
    source = os.path.join(work, "noise.wav")
    subprocess.run(["sox", "-n", "-r", str(RATE), "-c", str(CHANNELS), "-b", "32", "-e", "float",
                    source, "synth", str(options.seconds), "pinknoise", "vol", "0.5"], check=True)
    samples = int(round(options.seconds * RATE)) * CHANNELS
    cores = len(os.sched_getaffinity(0))

    print(f"{options.seconds:g} s of {RATE} Hz stereo float32 ({samples / 1e6:.1f} M samples), "
          f"median of {options.runs} runs, {cores} cores\n")
    print("| filter | run by | seconds | M samples/s |")
    print("| --- | --- | ---: | ---: |")
    for label, words, (plugin, controls) in FILTERS:
        reference = None
        rows = []
        for jobs in (1, cores):
            out = os.path.join(work, f"command{jobs}.wav")
            command = [sys.executable, "-m", "tobremak", "process", "--keep-latency",
                       "--subtype", "FLOAT", "--jobs", str(jobs), source, out, *words]
            rows.append((f"command, {jobs} job{'s' if jobs > 1 else ''}",
                         median_time(command, options.runs), out))
        for block in (None, 37):
            out = os.path.join(work, f"lv2file{block}.wav")
            command = ["lv2file", "--ignore-clipping", "-i", source, "-o", out]
            if block is not None:
                command += ["-b", str(block)]
            for symbol, value in controls.items():
                command += ["-p", f"{symbol}:{value}"]
            command.append(f"urn:tobremak:{plugin}#stereo")
            rows.append((f"lv2file, {'default block' if block is None else f'-b {block}'}",
                         median_time(command, options.runs), out))
        for name, seconds, out in rows:
            got = soundfile.read(out, dtype="float32")[0]
            if reference is None:
                reference = got
            elif not np.array_equal(got.view(np.uint32), reference.view(np.uint32)):
                raise SystemExit(f"{label}: {name} gave other samples")
            print(f"| {label} | {name} | {seconds:.2f} | {samples / seconds / 1e6:.1f} |")
    if options.work is None:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)


if __name__ == "__main__":
    main()
