"""`tobremak spectrum FILE`: the analyser's running mean over every full frame of one channel, in
dBFS, with its strongest peaks and its noise floor."""

import os

import numpy as np

import tobremak

from . import audio
from .errors import Failure, UsageError
from .parsing import Parser, finite_float, positive_int
from .progress import progress

EPILOG = """\
The level is in dBFS against a reference amplitude of 1.0: a full-scale sine on a bin reads 0 dB,
one of amplitude 0.5 reads -6.02 dB. The frames follow each other without overlap; a last partial
frame is left out. The noise floor is the median bin; a peak is the highest bin within 8 bins
either side and stands at least 10 dB above the floor.

examples:
  tobremak spectrum tone.wav --peaks 3
  tobremak spectrum take.flac --size 16384 --channel 2 --csv spectrum.csv --plot spectrum.png
"""


def parser():
    result = Parser("spectrum", description="Prints the strongest peaks and the noise floor of "
                    "the mean spectrum of a channel of FILE.", epilog=EPILOG)
    result.add_argument("file", metavar="FILE", help="the sound file to analyse")
    result.add_argument("--size", type=positive_int, default=4096, metavar="N",
                        help="frame size, a power of two from 32 (default 4096)")
    result.add_argument("--beta", type=finite_float, default=9.0, metavar="B",
                        help="Kaiser window parameter, 0 for rectangular (default 9)")
    result.add_argument("--channel", type=positive_int, default=1, metavar="C",
                        help="channel to analyse, from 1 (default 1)")
    result.add_argument("--peaks", type=int, default=5, metavar="K",
                        help="how many peaks to print (default 5)")
    result.add_argument("--csv", metavar="OUT", help="write frequency and level of every bin")
    result.add_argument("--plot", metavar="OUT.png", help="draw the spectrum")
    result.add_argument("--quiet", "-q", action="store_true", help="no progress")
    return result


def mean_spectrum(sound, path, size, beta, channel, quiet):
    """(frequencies, levels in dBFS, frames analysed)."""
    try:
        analyser = tobremak.Analyser(size, sound.samplerate, ref_amplitude=1.0, beta=beta)
    except tobremak.TobremakError as error:
        raise UsageError(f"spectrum: --size {size} is not a power of two from 32") \
            if error.parameter == "size" else UsageError(f"spectrum: {error}") from None
    count = sound.frames // size
    if count == 0:
        raise Failure(f"{path}: {sound.frames} frames, fewer than one analysis frame of {size}")
    bar = progress(count * size, "frame", quiet, "spectrum")
    with analyser:
        try:
            for _ in range(count):
                block = audio.read_exactly(sound, size, path)
                analyser.process(np.ascontiguousarray(block[:, channel]))
                bar.update(size)
        finally:
            bar.close()
        return analyser.frequencies, analyser.mean, count


# A peak is the highest bin within this many bins either side (wider than the main lobe of the
# Kaiser windows in use) and stands this many dB above the noise floor.
PEAK_NEIGHBOURHOOD = 8
PEAK_ABOVE_FLOOR = 10.0


def peaks(levels, count, floor):
    """Indices of the count strongest peaks (bin 0 left out), strongest first."""
    if count <= 0 or levels.size < 3:
        return np.array([], dtype=int)
    width = PEAK_NEIGHBOURHOOD
    padded = np.concatenate([np.full(width, -np.inf), levels, np.full(width, -np.inf)])
    neighbourhood = np.lib.stride_tricks.sliding_window_view(padded, 2 * width + 1).max(axis=1)
    candidates = np.flatnonzero((levels == neighbourhood) & (levels >= floor + PEAK_ABOVE_FLOOR))
    candidates = candidates[candidates > 0]
    order = np.argsort(levels[candidates], kind="stable")[::-1]
    return candidates[order[:count]]


def main(argv):
    options = parser().parse_args(argv)
    if options.peaks < 0:
        raise UsageError("spectrum: --peaks must not be negative")
    with audio.open_input(options.file) as sound:
        if options.channel > sound.channels:
            raise UsageError(f"spectrum: --channel {options.channel} is outside 1 .. "
                             f"{sound.channels} ({options.file} has {sound.channels})")
        frequencies, levels, count = mean_spectrum(sound, options.file, options.size,
                                                   options.beta, options.channel - 1,
                                                   options.quiet)
    floor = float(np.median(levels))
    strongest = peaks(levels, options.peaks, floor)
    print(f"{options.file}: channel {options.channel}, {count} frames of {options.size}, bin "
          f"width {frequencies[1]:.4f} Hz, Kaiser beta {options.beta:g}")
    for rank, index in enumerate(strongest, 1):
        print(f"  peak {rank}: {frequencies[index]:10.2f} Hz  {levels[index]:8.2f} dBFS")
    print(f"  noise floor (median bin): {floor:.2f} dBFS")
    if options.csv:
        from .csvfile import write_csv
        write_csv(options.csv, ("frequency_hz", "level_dbfs"), zip(frequencies, levels))
    if options.plot:
        from . import plots
        plots.spectrum(options.plot, frequencies, levels,
                       [(frequencies[index], levels[index]) for index in strongest], floor,
                       f"{os.path.basename(options.file)}, channel {options.channel}")
    return 0
