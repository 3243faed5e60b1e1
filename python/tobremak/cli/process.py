"""`tobremak process IN OUT EFFECT [ARG...]...`: the command around the pipeline."""

import argparse
import sys

from . import audio, effects, quantise
from .errors import Warnings
from .parsing import Parser, finite_float, parse_with_words, positive_int


def nonnegative_int(text):
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"{value} is negative")
    return value
from .pipeline import DEFAULT_CHUNK, available_cores, process

DESCRIPTION = """\
Runs the effects in order on every channel of IN and writes OUT (one library record per channel and
effect). The FIR and rank effects are aligned with their input: their (TAPS - 1) / 2 samples of
latency are removed and the tail is flushed, so OUT has the length of IN; --keep-latency keeps the
causal output instead (still the length of IN). The library's equaliser channel (eqchannel) is never
shifted.

The file is processed in chunks on --jobs worker processes; the output is the same, byte for byte,
for every number of jobs, chunk size and block size. Which effects run how:
  window effects    (lowpass, highpass, bandpass, bandstop, median, minimum, maximum, eq,
                    eqchannel):
                    each chunk in its own records, primed with the TAPS - 1 samples before it
  timed effects     (fade): each chunk starts at the position one record would have reached,
                    by the same repeated additions of the sample period
  stateless effects (gain, rectify): sample by sample

OUT is written to a temporary file beside it and renamed when everything succeeded; an existing OUT
is untouched on failure. With an integer subtype, the samples are rounded to the nearest step after
adding triangular (TPDF) dither of +-1 step (--dither none: plain rounding); the dither depends only
on the sample's frame, its channel and --seed, so OUT is the same bytes on every run. Samples beyond
full scale are clipped and counted per channel, and NaN is written as silence and counted apart.

effects ([kind]; `tobremak process EFFECT --help` for one):
{effects}
"""

EPILOG = """\
examples:
  tobremak process in.wav out.wav lowpass 1000 101
  tobremak process in.flac out.wav --subtype FLOAT highpass 80 eq 800 1200 6 gain -3
  tobremak process in.wav out.wav lowpass 4000 fade in 0.5 fade out 2 exponential
  tobremak process lowpass --help
"""

VALUED = {"--subtype", "--type", "--block", "--jobs", "--chunk", "--attenuation", "--dither",
          "--seed"}


def parser():
    result = Parser("process", description=DESCRIPTION.format(
        effects=effects.effects_overview()), epilog=EPILOG)
    result.add_argument("input", metavar="IN", help="the sound file to read")
    result.add_argument("output", metavar="OUT", help="the sound file to write (not IN)")
    result.add_argument("words", metavar="EFFECT [ARG...]", nargs="*", help="the effects")
    result.add_argument("--subtype", type=str.upper, metavar="SUBTYPE",
                        help="sample format of OUT, any libsndfile writes for its format "
                             "(default: that of IN, or the nearest OUT's format holds)")
    result.add_argument("--type", metavar="EXT",
                        help="OUT's file type when its name has none (`-`, a device, a FIFO; "
                             "default wav), or instead of its extension")
    result.add_argument("--block", type=positive_int, default=65536, metavar="N",
                        help="frames per library call (default 65536); never changes the "
                             "output")
    result.add_argument("--jobs", type=positive_int, default=None, metavar="N",
                        help="worker processes running the chain (default: the cores this "
                             f"process may use, here {available_cores()})")
    result.add_argument("--chunk", type=positive_int, default=DEFAULT_CHUNK, metavar="N",
                        help=f"frames per chunk of the parallel run (default {DEFAULT_CHUNK}; "
                             "fewer with more than two channels); never changes the output")
    result.add_argument("--keep-latency", action="store_true",
                        help="keep the FIR and rank filters' causal output (not aligned)")
    result.add_argument("--attenuation", type=finite_float, default=60.0, metavar="DB",
                        help="what the automatic lowpass and highpass designs keep their whole "
                             "stopband below, from an octave past the cut-off on (default 60)")
    result.add_argument("--dither", choices=quantise.DITHERS, type=str.lower, default="tpdf",
                        help="integer OUT: tpdf (the default) rounds to the nearest step after "
                             "adding triangular dither of +-1 step; none rounds plainly")
    result.add_argument("--seed", type=nonnegative_int, default=0, metavar="N",
                        help="another dither sequence (default 0); the dither depends only on "
                             "the sample's frame, channel and N")
    result.add_argument("--timings", action="store_true",
                        help="print the seconds spent reading, filtering, encoding, writing and "
                             "syncing OUT to stderr")
    result.add_argument("--quiet", "-q", action="store_true", help="no warnings, no progress")
    return result


def effect_asking_help(argv):
    """The effect named last before a -h/--help (`process lowpass --help`), if any."""
    flags = [index for index, word in enumerate(argv) if word in ("-h", "--help")]
    if not flags:
        return None
    named = [word.lower() for word in argv[:flags[0]] if word.lower() in effects.EFFECTS]
    return named[-1] if named else None


def main(argv):
    effect = effect_asking_help(argv)
    if effect is not None:
        print(effects.effect_help(effect))
        return 0
    options = parse_with_words(parser(), argv, VALUED)
    chain = effects.parse_chain(options.words, options)
    warn = Warnings(options.quiet)
    audio.refuse_same_file(options.input, options.output)
    sound = audio.open_input(options.input)
    with sound:
        file_format, subtype = audio.output_format(options.output, options.subtype,
                                                   sound.subtype, options.type, warn.note)
        for effect in chain:
            effect.bind(sound.samplerate, sound.frames)
        clipping = quantise.Reduction(subtype, sound.channels, options.dither, options.seed)
        jobs = options.jobs or available_cores()
        output = audio.AtomicOutput(options.output, sound.samplerate, sound.channels,
                                    file_format, subtype)
        with output as sink:
            timings = process(sound, options.input, sink, chain, block_size=options.block,
                              chunk=options.chunk, jobs=jobs, clipping=clipping,
                              quiet=options.quiet, started=output.sync_while_writing)
        timings.syncing = output.syncing
    message = clipping.warning(options.output)
    if message:
        warn(message)
    if options.timings:
        print(f"timings: reading {timings.reading:.3f} s, filtering {timings.filtering:.3f} s, "
              f"encoding {timings.encoding:.3f} s (summed over {jobs} jobs), writing "
              f"{timings.writing:.3f} s, syncing {timings.syncing:.3f} s", file=sys.stderr)
    return 0
