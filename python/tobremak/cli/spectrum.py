"""`tobremak spectrum FILE...`: the mean spectrum of every channel (or one) over every full frame, in
dBFS, with its peaks, interpolated between bins and found by their prominence, and its floor."""

import json
import math
import os

import numpy as np

import tobremak

from . import arguments as args
from . import audio
from .errors import CommandError, Failure, UsageError, report, shown
from .parsing import Parser, add_raw_input, finite_float, positive_int
from .progress import progress

EPILOG = """\
The level is in dBFS against a reference amplitude of 1.0: a full-scale sine reads 0 dB, one of
amplitude 0.5 reads -6.02 dB. The frames follow each other without overlap; a last partial frame is
left out.

--average power (the default) is the mean of |X|^2 over the frames, then in dB, as level meters
average: a steady tone and noise both read their power. --average db is the library's running mean
of each frame's dB values; it reads noise low (white noise by 2.5 dB), tones as power does.

A peak is a bin above both neighbours that stands at least --prominence dB (default 6) above the
higher of the lowest levels on either side before a higher bin (its prominence) and 10 dB above
the floor, so a line stands out however near its neighbours or the broadband material around it
lie. Its frequency and level
are interpolated with a parabola through the dB of the peak bin and its two neighbours. The floor
is the median bin: the level most bins lie at, that of the noise where the spectrum is mostly
noise.

Several FILEs are measured one after the other, each under its name; --json then writes
{"files": [...]}, one entry per file measured, and --csv and --plot take one FILE only. A file
that cannot be measured is reported in one line, the others still are, and the exit status is 1.

--scheduler ADDRESS (`spectrum --scheduler tcp://host:8786 FILE... --json OUT`) measures the
files on a Dask cluster, one task per file, the workers reading them through the paths they share
with this machine; what is printed and written is what the same command prints and writes without
it (docs/many-machines.md).

examples:
  tobremak spectrum tone.wav --peaks 3
  tobremak spectrum take1.wav take2.flac --peaks 2 --json spectra.json
  tobremak spectrum take.flac --size 16384 --channel 2 --csv spectrum.csv --plot spectrum.png
  tobremak spectrum take.flac --size 16384 --json spectrum.json --average db
"""

AVERAGES = ("power", "db")


def parser():
    result = Parser("spectrum", description="Prints the peaks and the floor of the mean spectrum "
                    "of every channel of each FILE (or one).", epilog=EPILOG)
    result.add_argument("files", metavar="FILE", nargs="+",
                        help="the sound files to analyse, each on its own (`-`: standard input)")
    add_raw_input(result)
    result.add_argument("--size", type=positive_int, default=4096, metavar="N",
                        help="frame size, a power of two from 32 (default 4096)")
    result.add_argument("--beta", type=finite_float, default=9.0, metavar="B",
                        help="Kaiser window parameter, 0 for rectangular (default 9)")
    result.add_argument("--channel", type=positive_int, default=None, metavar="C",
                        help="measure channel C only, from 1 (default: every channel)")
    result.add_argument("--average", choices=AVERAGES, type=str.lower, default="power",
                        help="power (default): mean of |X|^2; db: mean of the dB values")
    result.add_argument("--peaks", type=int, default=5, metavar="K",
                        help="how many peaks to print per channel (default 5)")
    result.add_argument("--prominence", type=finite_float, default=6.0, metavar="DB",
                        help="how far a peak stands out of its surroundings (default 6 dB)")
    result.add_argument("--csv", metavar="OUT",
                        help="write frequency and level of every bin (one FILE only)")
    result.add_argument("--json", metavar="OUT",
                        help="write the peaks, floor and settings of every channel as JSON "
                             "(several FILEs: a list under \"files\", one entry each)")
    result.add_argument("--plot", metavar="OUT.png", help="draw the spectra (one FILE only)")
    result.add_argument("--scheduler", metavar="ADDRESS",
                        help="measure the files on the Dask cluster at ADDRESS (tcp://host:8786), "
                             "one task per file, its workers sharing the files' paths")
    result.add_argument("--quiet", "-q", action="store_true", help="no progress")
    return result


def _analyser(size, rate, beta, in_db):
    try:
        analyser = tobremak.Analyser(size, rate, ref_amplitude=1.0 if in_db else -1.0,
                                     beta=beta)
    except tobremak.TobremakError as error:
        raise UsageError(f"spectrum: --size {size} is not a power of two from 32") \
            if error.parameter == "size" else UsageError(f"spectrum: {error}") from None
    return analyser


def check_beta(size, rate, beta):
    """UsageError for a beta whose window holds values that are not finite numbers."""
    with _analyser(32, rate, beta, True) as analyser:
        usable = bool(np.all(np.isfinite(analyser.window)) and math.isfinite(analyser.ref_level)
                      and analyser.ref_level > 0.0)
    if not usable:
        raise UsageError(f"spectrum: --beta {args.show(beta)} is more than the Kaiser window can "
                         "take (its values overflow); give a smaller beta (0 .. 20 are the usual "
                         "windows)")


def reference_level(size, rate, beta):
    """The magnitude a full-scale sine gives in its bin, which reads 0 dBFS (the library's
    calibration, from its dB analyser)."""
    with _analyser(size, rate, beta, True) as analyser:
        return analyser.ref_level


def mean_spectra(sound, path, size, beta, channels, average, quiet):
    """(frequencies, levels in dBFS (one row per channel), frames analysed)."""
    count = sound.frames // size
    if count == 0:
        raise Failure(f"{path}: {sound.frames} frames, fewer than one analysis frame of {size}")
    in_db = average == "db"
    analysers = [_analyser(size, sound.samplerate, beta, in_db) for _ in channels]
    try:
        bins = analysers[0].bins
        power = np.zeros((len(channels), bins))
        spectrum = np.empty(bins)
        bar = progress(count * size, "frame", quiet, "spectrum")
        try:
            for _ in range(count):
                block = audio.read_exactly(sound, size, path)
                for row, (channel, analyser) in enumerate(zip(channels, analysers)):
                    analyser.process(np.ascontiguousarray(block[:, channel]), out=spectrum)
                    if not in_db:
                        power[row] += spectrum * spectrum
                bar.update(size)
        finally:
            bar.close()
        frequencies = analysers[0].frequencies
        if in_db:
            levels = np.array([analyser.mean for analyser in analysers])
        else:
            reference = reference_level(size, sound.samplerate, beta)
            with np.errstate(divide="ignore"):
                levels = 10.0 * np.log10(power / count) - 20.0 * math.log10(reference)
            levels = np.maximum(levels, -1000.0)
    finally:
        for analyser in analysers:
            analyser.close()
    return frequencies, levels, count


def prominences(levels):
    """Each bin's prominence: how far it stands above the higher of the lowest levels on either
    side before a bin higher than it (or the end of the spectrum)."""
    return levels - np.maximum(_base(levels), _base(levels[::-1])[::-1])


def _base(levels):
    """For each bin, the lowest level from it back to the nearest bin on its left that is higher
    (or to the start)."""
    base = np.empty(levels.size)
    stack = []  # (level, lowest level between the entry below and this one)
    for index, level in enumerate(levels.tolist()):
        between = math.inf
        while stack and stack[-1][0] <= level:
            popped, gap = stack.pop()
            between = min(between, popped, gap)
        base[index] = min(between, level)
        stack.append((level, between))
    return base


# A peak stands at least this far above the floor too, above the ripple of averaged noise.
ABOVE_FLOOR = 10.0


def find_peaks(levels, count, prominence):
    """Indices of the count strongest peaks (bin 0 and the last bin left out), strongest first."""
    if count <= 0 or levels.size < 3:
        return np.array([], dtype=int)
    inner = levels[1:-1]
    local = np.flatnonzero((inner > levels[:-2]) & (inner >= levels[2:])) + 1
    floor = np.median(levels)
    candidates = local[(prominences(levels)[local] >= prominence) &
                       (levels[local] >= floor + ABOVE_FLOOR)]
    order = np.argsort(-levels[candidates], kind="stable")
    return candidates[order[:count]]


def interpolated(frequencies, levels, index):
    """(frequency, level) of the peak at index, from the parabola through the dB of the bin and
    its two neighbours."""
    left, middle, right = levels[index - 1], levels[index], levels[index + 1]
    curvature = left - 2.0 * middle + right
    offset = 0.0 if curvature >= 0.0 else 0.5 * (left - right) / curvature
    offset = min(0.5, max(-0.5, offset))
    width = frequencies[1] - frequencies[0]
    return (float(frequencies[index] + offset * width),
            float(middle - 0.25 * (left - right) * offset))


def main(argv):
    options = parser().parse_args(argv)
    if options.peaks < 0:
        raise UsageError("spectrum: --peaks must not be negative")
    several = len(options.files) > 1
    for option, value in (("--csv", options.csv), ("--plot", options.plot)):
        if several and value:
            raise UsageError(f"spectrum: {option} takes one FILE ({len(options.files)} given); "
                             "use --json for several")
    if options.scheduler and audio.STDIN in options.files:
        raise UsageError("spectrum: --scheduler measures files, not standard input")
    failures, measured = [], []

    def take(failed, message, measurement):
        if failed:
            # The other files are still measured; the exit status tells of the failure.
            report(message)
            failures.append(failed)
            return
        print(measurement[1], flush=True)
        measured.append(measurement)

    if options.scheduler:
        # Dask is imported for a cluster's run alone.
        from . import cluster
        cluster.in_order(options.files, measure, options, take, "spectrum")
    else:
        for path in options.files:
            take(*measure(path, options))
    if measured:
        # --csv and --plot: one file only.
        entry, _, frequencies, levels = measured[-1]
    if options.csv and measured:
        from .csvfile import write_csv
        channels = [channel["channel"] for channel in entry["channels"]]
        names = ["level_dbfs"] if len(channels) == 1 else \
            [f"level_dbfs_channel_{channel}" for channel in channels]
        write_csv(options.csv, ["frequency_hz"] + names,
                  ([frequency, *column] for frequency, column in zip(frequencies, levels.T)))
    entries = [measurement[0] for measurement in measured]
    if options.json and (entries or several):
        _write_json(options.json, {"files": entries} if several else entries[0])
    if options.plot and measured:
        from . import plots
        plots.spectra(options.plot, frequencies,
                      [(f"channel {channel['channel']}", row,
                        [(peak["frequency_hz"], peak["level_dbfs"]) for peak in channel["peaks"]],
                        channel["floor"]) for channel, row in zip(entry["channels"], levels)],
                      os.path.basename(options.files[-1]))
    return max(failures, default=0)


def measure(path, options, name=None):
    """(0, None, (the --json entry, the lines to print, frequencies, levels per channel)) of the
    file at path, or (status, the failure's line, None); the lines and messages name it name
    (default path). This is a cluster's task too, which reads path and sends back the
    frequencies and levels only where --csv or --plot takes them."""
    name = path if name is None else name
    try:
        entry, text, frequencies, levels = analyse(path, options, name)
    except CommandError as error:
        return error.status, str(error).replace(shown(path), shown(name)), None
    if not (options.csv or options.plot):
        frequencies = levels = None
    return 0, None, (entry, text, frequencies, levels)


def analyse(path, options, name):
    """The measurement of the file at path, named name: (its --json entry, the lines to print,
    frequencies, levels per channel)."""
    raw = audio.RawLayout(options.rate, options.channels, options.subtype)
    shown_name = shown(name)
    with audio.open_input(path, options.type, raw) as sound:
        if options.channel is not None and options.channel > sound.channels:
            raise UsageError(f"spectrum: --channel {options.channel} is outside 1 .. "
                             f"{sound.channels} ({shown_name} has {sound.channels})")
        channels = [options.channel - 1] if options.channel else list(range(sound.channels))
        check_beta(options.size, sound.samplerate, options.beta)
        frequencies, levels, count = mean_spectra(sound, shown_name, options.size,
                                                  options.beta, channels, options.average,
                                                  options.quiet)
        rate = sound.samplerate
    settings = {"size": options.size, "beta": options.beta, "average": options.average,
                "frames": count, "sample_rate": rate, "bin_width_hz": float(frequencies[1]),
                "prominence_db": options.prominence}
    lines = [f"{shown_name}: {count} frames of {options.size}, bin width {frequencies[1]:.4f} "
             f"Hz, Kaiser beta {options.beta:g}, {options.average} average"]
    report = []
    for channel, row in zip(channels, levels):
        floor = float(np.median(row))
        peaks = [interpolated(frequencies, row, index)
                 for index in find_peaks(row, options.peaks, options.prominence)]
        lines.append(f"  channel {channel + 1}:")
        lines += [f"    peak {rank}: {frequency:10.2f} Hz  {level:8.2f} dBFS"
                  for rank, (frequency, level) in enumerate(peaks, 1)]
        lines.append(f"    floor (median bin): {floor:.2f} dBFS")
        report.append({"channel": channel + 1,
                       "peaks": [{"frequency_hz": frequency, "level_dbfs": level}
                                 for frequency, level in peaks],
                       "floor": floor, "floor_is": "the median bin", "settings": settings})
    return ({"file": shown_name, "settings": settings, "channels": report}, "\n".join(lines),
            frequencies, levels)


def _write_json(path, document):
    """The JSON text, written whole or not at all (`-` is standard output)."""
    from .csvfile import write_whole
    write_whole(path, (json.dumps(document, indent=2) + "\n").encode())
