#!/usr/bin/env python3
"""Speed of the `tobremak` command on a long file, side by side with sox on the same file and the
same coefficients, and the library's own filtering time.

    TOBREMAK_LIBRARY=build/release/libtobremak.so PYTHONPATH=python \\
        /usr/bin/python3 bench/command_bench.py [--runs 5] [--minutes 10] [--work DIR]

Makes a 48 kHz stereo 24-bit WAV of pink noise and a tone with sox, then times whole commands
(each run a fresh process; the median of --runs runs after one warm-up) and prints Markdown tables:
- the command with `lowpass 1000 101` and `eq 800 1200 6` against a plain pass (`gain 0`) plus the
  library's filtering time, and sox's `fir` with the command's own 101 coefficients;
- the plain pass, `lowpass 1000 101` and `lowpass 1000 1023` at one job and at every core, with the
  seconds the command spent reading, filtering and encoding (summed over its workers), writing and
  syncing OUT at the end, the filtering alone over the samples in memory (the command's own
  filtering step on its own chunks, in as many worker processes, so its scaling shows), and sox;
- the peak memory of all the command's processes together on the file and on a file of a tenth of
  its length.
"""

import argparse
import multiprocessing
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import soundfile

import tobremak
from tobremak.cli import effects
from tobremak.cli.audio import Clipping
from tobremak.cli.chain import Chain, Scratch
from tobremak.cli.pipeline import DEFAULT_CHUNK, available_cores, filter_chunk

RATE = 48000
COMMAND = [sys.executable, "-m", "tobremak"]


def run_once(arguments):
    """(wall seconds, resident KiB, stderr) of one run of a fresh process."""
    start = time.perf_counter()
    child = subprocess.Popen(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True)
    stderr = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit(f"failed ({child.returncode}): {' '.join(map(str, arguments))}\n{stderr}")
    return wall, usage.ru_maxrss, stderr


def _process_tree(root):
    """root and every process below it (Linux)."""
    found, waiting = [], [root]
    while waiting:
        pid = waiting.pop()
        found.append(pid)
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children") as listing:
                    waiting.extend(int(child) for child in listing.read().split())
        except (FileNotFoundError, ProcessLookupError):
            pass
    return found


def _proportional_kib(pid):
    """pid's proportional set size in KiB: its private pages, and its share of the pages it shares
    with other processes; 0 once it has ended."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return 0


def peak_memory(arguments, runs):
    """Median over runs of the peak memory of the command's processes together (the sum of their
    proportional set sizes, so the memory they share counts once), in KiB, sampled every 10 ms."""
    peaks = []
    for _ in range(runs):
        child = subprocess.Popen(list(map(str, arguments)), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        peak = 0
        while child.poll() is None:
            peak = max(peak, sum(map(_proportional_kib, _process_tree(child.pid))))
            time.sleep(0.01)
        if child.returncode != 0:
            raise SystemExit(f"failed ({child.returncode}): {' '.join(map(str, arguments))}")
        peaks.append(peak)
    return statistics.median(peaks)


def timed(arguments, runs):
    """Medians of wall seconds and resident KiB, and the stderr of every counted run."""
    run_once(arguments)  # warm-up: the file in the page cache, the modules compiled
    results = [run_once(arguments) for _ in range(runs)]
    return (statistics.median(r[0] for r in results), statistics.median(r[1] for r in results),
            [r[2] for r in results])


PHASES = ("reading", "filtering", "encoding", "writing", "syncing")


def phases(stderrs):
    """Medians of the seconds the command reports for each of PHASES."""
    found = [{name: float(re.search(rf"{name} (\S+) s", text).group(1)) for name in PHASES}
             for text in stderrs]
    return [statistics.median(row[name] for row in found) for name in PHASES]


def make_file(path, minutes):
    if not path.exists():
        subprocess.run(["sox", "-n", "-r", str(RATE), "-b", "24", "-c", "2", str(path), "synth",
                        str(60 * minutes), "sine", "1000", "pinknoise", "vol", "0.5"], check=True)


def sox_coefficients(work, taps):
    """The command's own low-pass coefficients, one per line, for sox's fir effect."""
    table = work / f"lowpass{taps}.csv"
    subprocess.run(COMMAND + ["design", "lowpass", "1000", "--rate", str(RATE), "--taps",
                              str(taps), "--csv", str(table)], check=True, stdout=subprocess.DEVNULL)
    lines = table.read_text().splitlines()[1:]
    listing = work / f"lowpass{taps}.txt"
    listing.write_text("".join(line.split(",")[1] + "\n" for line in lines))
    return listing


# What the workers of chain_over_memory share, set before they are forked.
_IN_MEMORY = {}


def _filter_planned(index):
    """One chunk of the signal in memory through the command's own filtering step, as a worker
    runs it on the chunk it has read (its arrays kept from chunk to chunk)."""
    chain, plan, signal = _IN_MEMORY["chain"], _IN_MEMORY["plans"][index], _IN_MEMORY["signal"]
    scratch = _IN_MEMORY.setdefault("scratch", Scratch())
    low, high = plan.reads
    count = plan.writes[1] - plan.writes[0]
    frames = scratch.array("frames", count * signal.shape[1]).reshape(count, signal.shape[1])
    filter_chunk(chain, plan, signal[low:high], frames, scratch, _IN_MEMORY["clipping"])


def chain_over_memory(words, signal, jobs, runs):
    """Median seconds of the command's filtering step over the samples in memory, chunk by chunk
    on jobs worker processes, each chunk in its own records: the filtering alone, without the
    file."""

    class Options:
        keep_latency = False
        attenuation = 60.0

    chain_effects = effects.parse_chain(words, Options())
    frames = signal.shape[0]
    for effect in chain_effects:
        effect.bind(RATE, frames)
    chain = Chain(chain_effects, frames, 65536)
    _IN_MEMORY.update(
        chain=chain, signal=signal, clipping=Clipping("PCM_24", signal.shape[1]),
        plans=[chain.plan(first, min(frames, first + DEFAULT_CHUNK))
               for first in range(0, frames, DEFAULT_CHUNK)])
    times = []
    with multiprocessing.get_context("fork").Pool(jobs) as pool:
        # Every worker started and its arrays made before the clock runs.
        pool.map(_filter_planned, range(jobs), chunksize=1)
        for _ in range(runs):
            start = time.perf_counter()
            pool.map(_filter_planned, range(len(_IN_MEMORY["plans"])), chunksize=1)
            times.append(time.perf_counter() - start)
    _IN_MEMORY.clear()
    return statistics.median(times)


def record_alone(signal, make_record, runs):
    """Median seconds of one library record per channel over the whole file, blocks of 65536."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        for channel in range(signal.shape[1]):
            column = np.ascontiguousarray(signal[:, channel])
            out = np.empty_like(column)
            with make_record() as record:
                for first in range(0, column.size, 65536):
                    record.process(column[first:first + 65536], out=out[first:first + 65536])
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def lowpass_record(taps):
    return tobremak.FIRFilter.lowpass(RATE, taps, 1000.0, tobremak.Window.SINC)


def equaliser_record():
    channel = tobremak.EqualiserChannel(RATE, 101, 800.0, 1200.0, 12.0)
    channel.set_gain(6.0)
    return channel


def rate(samples, seconds):
    return f"{samples / seconds / 1e6:.1f} M"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5, help="counted runs per case (median)")
    parser.add_argument("--minutes", type=float, default=10.0, help="length of the file")
    parser.add_argument("--work", type=Path, help="directory for the files (default: temporary)")
    options = parser.parse_args()
    work = options.work or Path(tempfile.mkdtemp(prefix="tobremak-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    long_file, short_file = work / "long.wav", work / "short.wav"
    make_file(long_file, options.minutes)
    make_file(short_file, options.minutes / 10)
    out = work / "out.wav"
    cores = available_cores()
    runs = options.runs
    # Memory first, while this process is small.
    memory = []
    for label, path in ((f"{options.minutes / 10:g} min", short_file),
                        (f"{options.minutes:g} min", long_file)):
        for jobs in (1, cores):
            memory.append((label, jobs, peak_memory(
                COMMAND + ["process", path, out, "--jobs", jobs, "lowpass", "1000", "101"],
                max(1, runs // 2))))
    signal, _ = soundfile.read(str(long_file), dtype="float64", always_2d=True)
    samples = signal.size
    process = COMMAND + ["process", str(long_file), str(out), "--timings"]

    def command(words, jobs):
        return timed(process + ["--jobs", str(jobs)] + words, runs)

    print(f"File: {options.minutes:g} min, 48 kHz, stereo, 24-bit WAV ({samples / 1e6:.1f} M "
          f"samples). Cores this process may use: {cores}. Medians of {runs} runs. Load average "
          f"at the start: {os.getloadavg()[0]:.1f}.\n")

    # -- the command against a plain pass plus the library's own time, and against sox
    plain = {jobs: command(["gain", "0"], jobs) for jobs in (1, cores)}
    sox101 = timed(["sox", str(long_file), str(out), "fir", str(sox_coefficients(work, 101))],
                   runs)
    library101 = record_alone(signal, lambda: lowpass_record(101), runs)
    library_eq = record_alone(signal, equaliser_record, runs)
    print("| Work | Jobs | Command, s | Plain pass + library, s | Command / (plain + library) "
          "| sox, s | sox / command |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for label, words, alone, peer in (("lowpass 1000 101", ["lowpass", "1000", "101"],
                                       library101, sox101[0]),
                                      ("eq 800 1200 6", ["eq", "800", "1200", "6"], library_eq,
                                       None)):
        for jobs in (1, cores):
            wall = command(words, jobs)[0]
            budget = plain[jobs][0] + (alone if jobs == 1 else alone / jobs)
            peer_cells = (f"{peer:.2f} | {peer / wall:.2f}x" if peer is not None else "- | -")
            print(f"| {label} | {jobs} | {wall:.2f} | {budget:.2f} | {wall / budget:.2f}x | "
                  f"{peer_cells} |")
    print(f"\nPlain pass (`gain 0`): {plain[1][0]:.2f} s at 1 job, {plain[cores][0]:.2f} s at "
          f"{cores}. The library alone, one record per channel on one core: lowpass 101 "
          f"{library101:.2f} s ({rate(samples, library101)} samples/s), eq {library_eq:.2f} s "
          f"({rate(samples, library_eq)} samples/s). At {cores} jobs the budget takes the "
          "library's time divided by the jobs.\n")

    # -- one job against every core, the phases apart
    startup = timed([sys.executable, "-c", "import tobremak.cli.process"], runs)[0]
    print("| Work | Jobs | Whole run, s | Reading, s | Filtering, s | Encoding, s | Writing, s "
          "| Syncing at the end, s | Filtering alone in memory, s | Filtering speed-up "
          "| Whole / plain pass | sox, s | sox / command |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for jobs in (1, cores):
        wall, _, stderrs = plain[jobs]
        cells = " | ".join(f"{seconds:.2f}" for seconds in phases(stderrs))
        print(f"| gain 0 | {jobs} | {wall:.2f} | {cells} | - | - | 1.00x | - | - |")
    for taps in (101, 1023):
        words = ["lowpass", "1000", str(taps)]
        peer = sox101[0] if taps == 101 else timed(
            ["sox", str(long_file), str(out), "fir", str(sox_coefficients(work, taps))], runs)[0]
        alone = {jobs: chain_over_memory(words, signal, jobs, runs) for jobs in (1, cores)}
        for jobs in (1, cores):
            wall, _, stderrs = command(words, jobs)
            cells = " | ".join(f"{seconds:.2f}" for seconds in phases(stderrs))
            print(f"| lowpass 1000 {taps} | {jobs} | {wall:.2f} | {cells} | {alone[jobs]:.2f} | "
                  f"{alone[1] / alone[jobs]:.1f}x | {wall / plain[jobs][0]:.2f}x | {peer:.2f} | "
                  f"{peer / wall:.2f}x |")
    print(f"\nReading, filtering and encoding are summed over the jobs (the workers'), writing "
          "and syncing are the main process's. Start-up, the interpreter and the command's "
          f"imports (`python3 -c 'import tobremak.cli.process'`): {startup:.2f} s. Load average "
          f"at the end: {os.getloadavg()[0]:.1f}.")

    # -- memory: flat with the file's length
    print("\n| File | Jobs | Peak memory of all its processes, MiB |")
    print("|---|---:|---:|")
    for label, jobs, peak in memory:
        print(f"| {label} | {jobs} | {peak / 1024:.0f} |")


if __name__ == "__main__":
    main()
