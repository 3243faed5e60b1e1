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
- a batch of 200 one-second files in one command (`process --out-dir`) against a shell loop of
  sox doing the same filter, at one job and at every core, the two taking turns run by run, with
  the runs' spread and the machine's load (`--batch-only` for this table alone; the package's
  modules compiled first, as an installed package has them);
- the peak memory of all the command's processes together on the file and on a file of a tenth of
  its length;
- with --cluster-only, 40 of the batch's files through process and spectrum on a local Dask cluster
  of two workers against the same commands here (process at `--jobs 2`), and the cluster's fixed
  costs.
"""

import argparse
import compileall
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
from tobremak.cli.quantise import Reduction
from tobremak.cli.chain import Chain, Scratch
from tobremak.cli.pipeline import DEFAULT_CHUNK, TASKS_PER_WORKER, available_cores, filter_chunk
from tobremak.cli.workers import Workers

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
    """The command's own low-pass coefficients, written by design --csv as sox's fir reads them."""
    table = work / f"lowpass{taps}.txt"
    subprocess.run(COMMAND + ["design", "lowpass", "1000", "--rate", str(RATE), "--taps",
                              str(taps), "--csv", str(table)], check=True,
                   stdout=subprocess.DEVNULL)
    return table


def _filter_in_memory(chain, plans, signal):
    """A worker's loop for chain_over_memory: a chunk's number in, the command's own filtering
    step over that chunk of the signal in memory (the arrays kept from chunk to chunk, as a worker
    keeps them), the number back."""
    clipping = Reduction("PCM_24", signal.shape[1])
    scratch = Scratch()

    def serve(connection):
        while True:
            try:
                index = connection.recv()
            except EOFError:
                return
            plan = plans[index]
            low, high = plan.reads
            count = plan.writes[1] - plan.writes[0]
            frames = scratch.array("frames", count * signal.shape[1]).reshape(count, -1)
            filter_chunk(chain, plan, signal[low:high], frames, scratch, clipping)
            connection.send(index)

    return serve


def chain_over_memory(words, signal, counts, runs):
    """{jobs: seconds} for each job count in counts: the fastest of runs runs of the command's
    filtering step over the samples in memory, chunk by chunk on jobs worker processes handed the
    chunks as the command hands them out, each chunk in its own records; the filtering alone,
    without the file. The job counts take turns, run by run, so that each sees the same load of
    the machine."""

    class Options:
        keep_latency = False
        attenuation = 60.0

    frames = signal.shape[0]
    chain = Chain(effects.bind_chain(effects.parse_chain(words, Options()), RATE, frames), frames,
                  65536)
    plans = [chain.plan(first, min(frames, first + DEFAULT_CHUNK))
             for first in range(0, frames, DEFAULT_CHUNK)]
    serve = _filter_in_memory(chain, plans, signal)
    pools = {jobs: Workers(jobs, serve) for jobs in counts}
    times = {jobs: [] for jobs in counts}
    try:
        for jobs, workers in pools.items():
            # Every worker's arrays made before the clock runs.
            _hand_out(workers, jobs, list(range(jobs)))
        for _ in range(runs):
            for jobs, workers in pools.items():
                start = time.perf_counter()
                _hand_out(workers, jobs, list(range(len(plans))))
                times[jobs].append(time.perf_counter() - start)
    finally:
        for workers in pools.values():
            workers.stop()
    return {jobs: min(seconds) for jobs, seconds in times.items()}


def _hand_out(workers, jobs, indices):
    """indices to the workers, TASKS_PER_WORKER at a time each, as the command hands out chunks;
    returns once every one is answered."""
    waiting, sent, answered = [0] * jobs, 0, 0
    while answered < len(indices):
        for worker in range(jobs):
            while sent < len(indices) and waiting[worker] < TASKS_PER_WORKER:
                workers.send(worker, indices[sent])
                waiting[worker] += 1
                sent += 1
        for worker, _ in workers.answers():
            waiting[worker] -= 1
            answered += 1


def _filter_alone(taps):
    """A worker's loop for library_speed_up: a block's length in, that many samples through a
    fresh low-pass record for each of two channels, back."""
    signal = np.random.default_rng(taps).uniform(-0.5, 0.5, DEFAULT_CHUNK + taps - 1)
    out = np.empty_like(signal)

    def serve(connection):
        while True:
            try:
                size = connection.recv()
            except EOFError:
                return
            for _ in range(2):  # a stereo chunk: one record per channel
                with lowpass_record(taps) as record:
                    for first in range(0, size, 65536):
                        record.process(signal[first:min(size, first + 65536)],
                                       out=out[first:min(size, first + 65536)])
            connection.send(size)

    return serve


def library_speed_up(taps, jobs, runs):
    """The library's own low-pass alone, each stereo chunk in fresh records, on jobs worker
    processes against one (the fastest of runs runs each, taking turns): the most that filtering
    on this machine, with the load it carries, gains from its cores."""
    tasks = [DEFAULT_CHUNK + taps - 1] * (8 * jobs)
    times = {1: [], jobs: []}
    pools = {count: Workers(count, _filter_alone(taps)) for count in times}
    try:
        for _ in range(runs):
            for count, workers in pools.items():
                start = time.perf_counter()
                _hand_out(workers, count, tasks)
                times[count].append(time.perf_counter() - start)
    finally:
        for workers in pools.values():
            workers.stop()
    return min(times[1]) / min(times[jobs])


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
    return tobremak.BandEqualiser(RATE, None, 800.0, 1200.0, 6.0)


def equaliser_rows(long_file, out, cores, runs):
    """The command's band equaliser at 1 job and at every core against sox's equalizer (a peaking
    biquad at the band's geometric centre, as wide as the band), on the same file."""
    centre = (800.0 * 1200.0) ** 0.5
    taps = tobremak.band_equaliser.default_length(RATE, 800.0, 1200.0, 6.0)
    sox = timed(["sox", str(long_file), str(out), "equalizer", f"{centre:.1f}", "400h", "6"],
                runs)[0]
    print(f"| Work | Jobs | Command, s | sox `equalizer {centre:.1f} 400h 6`, s "
          "| sox / command |")
    print("|---|---:|---:|---:|---:|")
    for words in (["eq", "800", "1200", "6"], ["eq", "300", "3000", "-6"]):
        for jobs in (1, cores):
            wall = timed(COMMAND + ["process", str(long_file), str(out), "--jobs", str(jobs)] +
                         words, runs)[0]
            print(f"| {' '.join(words)} | {jobs} | {wall:.2f} | {sox:.2f} | {sox / wall:.2f}x |")
    print(f"\nThe command's eq 800 1200 6 takes {taps} taps by default (the band-pass of that "
          "length plus the delayed input); sox's equalizer is a recursive peaking filter, whose "
          "cost does not depend on the band.\n")


def rate(samples, seconds):
    return f"{samples / seconds / 1e6:.1f} M"


BATCH_FILES = 200


def compile_package():
    """Compiles the package's modules where they are, as an installed package has them: without
    it, a checkout's command compiles every module of its own again on each start wherever the
    interpreter writes no bytecode (PYTHONDONTWRITEBYTECODE), a cost no installed command has."""
    compileall.compile_dir(os.path.dirname(tobremak.__file__), quiet=1)


def batch_table(work, runs, cores):
    """The table of a batch: BATCH_FILES one-second files through `lowpass 1000 101` in one
    command (`process --out-dir`) against a shell loop of sox's `fir` with the same coefficients,
    one file after another and on every core (xargs -P)."""
    compile_package()
    sources = work / "batch"
    sources.mkdir(exist_ok=True)
    names = [f"take{index:03d}.wav" for index in range(BATCH_FILES)]
    for index, name in enumerate(names):
        if not (sources / name).exists():
            subprocess.run(["sox", "-R", "-n", "-r", str(RATE), "-b", "24", "-c", "2",
                            str(sources / name), "synth", "1", "sine", str(200 + 5 * index),
                            "pinknoise", "vol", "0.5"], check=True)
    coefficients = sox_coefficients(work, 101)
    out = work / "batch-out"
    out.mkdir(exist_ok=True)
    inputs = [str(sources / name) for name in names]
    loop = ("cd {sources} && printf '%s\\n' take*.wav | xargs -P {jobs} -I{{}} sox {{}} "
            "{out}/{{}} fir {coefficients}")
    print(f"| {BATCH_FILES} one-second files, lowpass 1000 101 | Jobs | Command (one run), s "
          "| sox in a shell loop, s | sox / command |")
    print("|---|---:|---:|---:|---:|")
    load = os.getloadavg()[0]
    spreads = []
    for jobs in (1, cores):
        ours_words = COMMAND + ["process", "--out-dir", str(out), "--jobs", str(jobs)] + inputs \
            + ["--", "lowpass", "1000", "101"]
        theirs_words = ["bash", "-c", loop.format(sources=sources, jobs=jobs, out=out,
                                                   coefficients=coefficients)]
        # One after the other, run by run: both meet the same load of the machine.
        run_once(ours_words)
        run_once(theirs_words)
        ours, theirs = [], []
        for _ in range(runs):
            ours.append(run_once(ours_words)[0])
            theirs.append(run_once(theirs_words)[0])
        middle, theirs_middle = statistics.median(ours), statistics.median(theirs)
        print(f"| | {jobs} | {middle:.2f} | {theirs_middle:.2f} | {theirs_middle / middle:.2f}x |")
        spreads.append(f"{jobs} job{'s' if jobs > 1 else ''}: command {min(ours):.2f} to "
                       f"{max(ours):.2f} s, sox {min(theirs):.2f} to {max(theirs):.2f} s")
    print(f"\nCores this process may use: {cores}. Medians of {runs} runs after a warm-up, the "
          "command and sox taking turns; sox at 1 job is a plain loop (xargs -P 1), at every core "
          f"xargs -P. The runs' spread (fastest to slowest): {'; '.join(spreads)}. Load average "
          f"(1 minute) {load:.1f} before the runs, {os.getloadavg()[0]:.1f} after.")


def cluster_table(work, runs):
    """The table of batches on a Dask cluster: 40 of the batch's one-second files through
    `lowpass 1000 101` (process) and measured (spectrum --json), on a scheduler and two
    one-thread workers on this machine, against the same commands here (process at --jobs 2, the
    same work; spectrum has no jobs: one process), and the cluster's fixed costs measured apart."""
    import json
    sources = work / "batch"
    if not sources.exists():
        batch_table(work, 1, 1)
    inputs = sorted(str(path) for path in sources.glob("take*.wav"))[:40]
    out = work / "cluster-out"
    address_file = work / "scheduler.json"
    if address_file.exists():
        address_file.unlink()
    started = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host",
                                 "127.0.0.1", "--port", "0", "--scheduler-file", str(address_file),
                                 "--no-dashboard"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)]
    try:
        while not address_file.exists():
            time.sleep(0.05)
        address = json.loads(address_file.read_text())["address"]
        for _ in range(2):
            started.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1",
                 "--host", "127.0.0.1", "--no-dashboard"], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL))
        time.sleep(3)  # the workers register
        chain = ["--", "lowpass", "1000", "101"]
        report = ["--json", str(work / "spectra.json")]
        rows = [("process, lowpass 1000 101 (here: --jobs 2)",
                 timed(COMMAND + ["process", "--scheduler", address, "--out-dir", str(out)]
                       + inputs + chain, runs)[0],
                 timed(COMMAND + ["process", "--jobs", "2", "--out-dir", str(out)] + inputs
                       + chain, runs)[0]),
                ("spectrum --json (here: one process)",
                 timed(COMMAND + ["spectrum", "--scheduler", address] + inputs + report,
                       runs)[0],
                 timed(COMMAND + ["spectrum"] + inputs + report, runs)[0])]
        costs = _cluster_costs(address, runs)
    finally:
        for process in reversed(started):
            process.terminate()
            process.wait(30)
    print("| 40 one-second files | Dask: a scheduler and 2 one-thread workers on this machine, s "
          "| This machine, s |")
    print("|---|---:|---:|")
    for label, cluster, local in rows:
        print(f"| {label} | {cluster:.2f} | {local:.2f} |")
    print(f"\nMedians of {runs} runs after a warm-up, each a fresh command. The cluster's fixed "
          f"costs, measured apart: importing Dask's distributed {costs[0]:.2f} s (beyond numpy "
          f"and soundfile), connecting to the scheduler and closing the client {costs[1]:.2f} s, "
          f"40 empty tasks' round trips through the scheduler {costs[2]:.2f} s "
          f"({costs[2] / 40 * 1000:.1f} ms a task); the rest is the work, and in each process "
          "task the parsing of the chain and the design of its filter.")


def _cluster_costs(address, runs):
    """Medians of (the seconds importing distributed adds to a fresh interpreter, connecting a
    client and closing it, 40 empty tasks submitted and gathered)."""
    def fresh(code):
        return statistics.median(run_once([sys.executable, "-c", code])[0]
                                 for _ in range(runs + 1))
    base = fresh("import numpy, soundfile")
    imported = fresh("import numpy, soundfile, distributed")
    probe = ("import sys, time, distributed\n"
             "start = time.perf_counter()\n"
             "client = distributed.Client(sys.argv[1], timeout=30)\n"
             "connected = time.perf_counter()\n"
             "futures = [client.submit(int, index, pure=False) for index in range(40)]\n"
             "client.gather(futures)\n"
             "tasks = time.perf_counter()\n"
             "client.close()\n"
             "print(connected - start + time.perf_counter() - tasks, tasks - connected)\n")
    timings = [subprocess.run([sys.executable, "-c", probe, address], capture_output=True,
                              text=True, check=True).stdout.split() for _ in range(runs + 1)]
    return (imported - base, statistics.median(float(row[0]) for row in timings[1:]),
            statistics.median(float(row[1]) for row in timings[1:]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5, help="counted runs per case (median)")
    parser.add_argument("--minutes", type=float, default=10.0, help="length of the file")
    parser.add_argument("--work", type=Path, help="directory for the files (default: temporary)")
    parser.add_argument("--batch-only", action="store_true",
                        help="only the table of a batch of short files against sox")
    parser.add_argument("--cluster-only", action="store_true",
                        help="only the table of batches on a local Dask cluster against this machine")
    options = parser.parse_args()
    work = options.work or Path(tempfile.mkdtemp(prefix="tobremak-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    if options.batch_only:
        batch_table(work, options.runs, available_cores())
        return
    if options.cluster_only:
        cluster_table(work, options.runs)
        return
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

    equaliser_rows(long_file, out, cores, runs)

    # -- one job against every core, the phases apart
    startup = timed([sys.executable, "-c", "import tobremak.cli.process"], runs)[0]
    print("| Work | Jobs | Whole run, s | Reading, s | Filtering, s | Encoding, s | Writing, s "
          "| Syncing at the end, s | Filtering alone in memory, s | Filtering speed-up "
          "| Library alone, speed-up | Whole / plain pass | sox, s | sox / command |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for jobs in (1, cores):
        wall, _, stderrs = plain[jobs]
        cells = " | ".join(f"{seconds:.2f}" for seconds in phases(stderrs))
        print(f"| gain 0 | {jobs} | {wall:.2f} | {cells} | - | - | - | 1.00x | - | - |")
    for taps in (101, 1023):
        words = ["lowpass", "1000", str(taps)]
        peer = sox101[0] if taps == 101 else timed(
            ["sox", str(long_file), str(out), "fir", str(sox_coefficients(work, taps))], runs)[0]
        alone = chain_over_memory(words, signal, (1, cores), runs)
        library = {1: 1.0, cores: library_speed_up(taps, cores, runs)}
        for jobs in (1, cores):
            wall, _, stderrs = command(words, jobs)
            cells = " | ".join(f"{seconds:.2f}" for seconds in phases(stderrs))
            print(f"| lowpass 1000 {taps} | {jobs} | {wall:.2f} | {cells} | {alone[jobs]:.2f} | "
                  f"{alone[1] / alone[jobs]:.1f}x | {library[jobs]:.1f}x | "
                  f"{wall / plain[jobs][0]:.2f}x | {peer:.2f} | {peer / wall:.2f}x |")
    print(f"\nReading, filtering and encoding are summed over the jobs (the workers'), writing "
          "and syncing are the main process's. Start-up, the interpreter and the command's "
          f"imports (`python3 -c 'import tobremak.cli.process'`): {startup:.2f} s. Filtering "
          "alone in memory: the command's filtering step on its own chunks of the samples in "
          "memory; library alone: the library's low-pass on stereo chunks, each in fresh records, "
          "in as many processes; both the fastest of the runs, 1 job and all cores "
          f"taking turns. Load average at the end: {os.getloadavg()[0]:.1f}.")

    # -- a batch of short files in one run, against sox in a shell loop
    print()
    batch_table(work, runs, cores)

    # -- memory: flat with the file's length
    print("\n| File | Jobs | Peak memory of all its processes, MiB |")
    print("|---|---:|---:|")
    for label, jobs, peak in memory:
        print(f"| {label} | {jobs} | {peak / 1024:.0f} |")


if __name__ == "__main__":
    main()
