"""`tobremak process IN OUT EFFECT [ARG...]...`: the command around the pipeline."""

import sys

from . import audio, effects, quantise
from .errors import UsageError, Warnings
from .parsing import (Parser, add_output_encoding, finite_float, parse_with_words, positive_int,
                      sample_rate)
from .pipeline import DEFAULT_CHUNK, LIGHT_JOBS, Peak, available_cores, default_jobs, process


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
  tobremak process in.wav - highpass 80 --type au
  tobremak process in.wav out.ogg --quality 6 gain -1
  tobremak process --out-dir quiet/ in.wav in.flac -- gain -6
  tobremak process lowpass --help
"""

# Frames per library call: a stereo chunk of the default size with its filters' reach goes to the
# records of all its channels in one call, which takes the stretch without a copy.
DEFAULT_BLOCK = 262144

VALUED = {"--subtype", "--quality", "--type", "--rate", "--channels", "--block", "--jobs",
          "--chunk", "--attenuation", "--out-dir", "--suffix", "--scheduler", "--dither",
          "--seed"}


def parser(batch=False):
    result = Parser("process", description=DESCRIPTION.format(
        effects=effects.effects_overview()), epilog=EPILOG)
    if batch:
        result.add_argument("inputs", metavar="IN", nargs="+", help="the sound files to read")
    else:
        result.add_argument("input", metavar="IN",
                            help="the sound file to read (`-`: standard input)")
        result.add_argument("output", metavar="OUT",
                            help="the sound file to write, not IN (`-`: standard output)")
        result.add_argument("words", metavar="EFFECT [ARG...]", nargs="*", help="the effects")
    result.add_argument("--out-dir", metavar="DIR",
                        help="a batch: `process --out-dir DIR IN... -- EFFECT...` writes each IN "
                             "to DIR (made when missing) under its name, the files side by side "
                             "on the jobs")
    result.add_argument("--scheduler", metavar="ADDRESS",
                        help="with --out-dir: run the batch on the Dask cluster at ADDRESS "
                             "(tcp://host:8786), whose workers share the files' paths")
    result.add_argument("--suffix", metavar="EXT",
                        help="with --out-dir: the outputs' file type (default: each IN's own)")
    result.add_argument("--subtype", type=str.upper, metavar="SUBTYPE",
                        help="sample format of OUT, any libsndfile writes for its format "
                             "(default: that of IN, or the nearest OUT's format holds)")
    add_output_encoding(result)
    result.add_argument("--rate", type=sample_rate, metavar="HZ",
                        help="the sample rate of a raw (headerless) IN")
    result.add_argument("--channels", type=positive_int, metavar="N",
                        help="the channels of a raw IN (its samples: --subtype, default PCM_16)")
    result.add_argument("--block", type=positive_int, default=DEFAULT_BLOCK, metavar="N",
                        help=f"frames per library call (default {DEFAULT_BLOCK}); never "
                             "changes the output")
    result.add_argument("--jobs", type=positive_int, default=None, metavar="N",
                        help="worker processes running the chain (default: the cores this "
                             f"process may use, here {available_cores()}; at most "
                             f"{LIGHT_JOBS} for a chain without a filter)")
    result.add_argument("--chunk", type=positive_int, default=DEFAULT_CHUNK, metavar="N",
                        help=f"frames per chunk of the parallel run (default {DEFAULT_CHUNK}; "
                             "fewer with more than two channels); never changes the output")
    result.add_argument("--no-tags", action="store_true",
                        help="leave out IN's tags (title, artist, album, comment, date, genre, "
                             "track, software), which OUT otherwise carries where it can")
    result.add_argument("--keep-latency", action="store_true",
                        help="keep the FIR and rank filters' causal output (not aligned)")
    result.add_argument("--attenuation", type=finite_float, default=60.0, metavar="DB",
                        help="what the automatic lowpass and highpass designs keep their whole "
                             "stopband below, from an octave past the cut-off on (default 60)")
    quantise.add_options(result)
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
    if any(word == "--out-dir" or word.startswith("--out-dir=") for word in argv):
        return _batch(argv)
    options = parse_with_words(parser(), argv, VALUED)
    chain = effects.parse_chain(options.words, options)
    warn = Warnings(options.quiet)
    timings, jobs = process_file(options.input, options.output, chain, options, warn)
    if options.timings:
        print(f"timings: reading {timings.reading:.3f} s, filtering {timings.filtering:.3f} s, "
              f"encoding {timings.encoding:.3f} s (summed over {jobs} jobs), writing "
              f"{timings.writing:.3f} s, syncing {timings.syncing:.3f} s", file=sys.stderr)
    return 0


def _batch(argv):
    from . import batch
    if "--" not in argv:
        raise UsageError("process: a batch is `process --out-dir DIR IN... -- EFFECT [ARG...]...` "
                         "(the effects after --)")
    split = argv.index("--")
    options = parse_with_words(parser(batch=True), argv[:split], VALUED)
    chain = effects.parse_chain(argv[split + 1:], options)
    if "-" in options.inputs:
        raise UsageError("process: a batch reads files, not standard input")
    if options.scheduler:
        # Dask is imported for a cluster's batch alone.
        from . import cluster
        return cluster.run(options.inputs, options.out_dir, argv[split + 1:], options)
    return batch.run(options.inputs, options.out_dir, chain, options, batch_file,
                     options.jobs or available_cores())


def batch_file(in_path, out_path, chain, options, pending=None):
    """One file of a batch: in the process that runs it, which is one of many at work. pending:
    a list that takes OUT's output.Output, written whole but not yet in place, for the caller to
    commit with others (output.commit_group); without it OUT is committed here."""
    process_file(in_path, out_path, chain, options, Warnings(options.quiet), jobs=1, quiet=True,
                 inline=True, pending=pending)


def process_file(in_path, out_path, chain, options, warn, jobs=None, quiet=None, inline=False,
                 pending=None, remote=None):
    """Runs chain (the effects' settings, parse_chain's) over in_path into out_path (inline: in
    this process alone; remote: its chunks on a cluster, see pipeline.process); returns
    (Timings, the jobs used). pending: see batch_file."""
    quiet = options.quiet if quiet is None else quiet
    audio.refuse_same_file(in_path, out_path)
    sound = audio.open_input(in_path, options.type,
                             audio.RawLayout(options.rate, options.channels, options.subtype))
    with sound:
        file_format, subtype = audio.output_format(out_path, options.subtype, sound.subtype,
                                                   options.type, warn.note)
        bound = effects.bind_chain(chain, sound.samplerate, sound.frames)
        outputs = channels_through(chain, sound.channels)
        jobs = jobs or options.jobs or default_jobs(chain)
        settings = dict(block_size=options.block, chunk=options.chunk, jobs=jobs, quiet=quiet,
                        inline=inline, remote=remote)
        bound = measured(sound, in_path, bound, settings)
        clipping = quantise.Reduction(subtype, outputs, options.dither, options.seed)
        tags = {} if options.no_tags else audio.tags_of(sound)
        output = audio.AtomicOutput(out_path, sound.samplerate, outputs, file_format, subtype,
                                    options.quality, warn.note, tags,
                                    deferred=pending is not None)
        with output as sink:
            # A file of a batch is short, and one of many in flight: no syncing thread for it.
            timings = process(sound, in_path, sink, bound, clipping=clipping,
                              started=None if inline else output.sync_while_writing, **settings)
        timings.syncing = output.syncing
        if pending is not None:
            if output.output.direct:
                output.output.commit()
            else:
                pending.append(output.output)
    message = clipping.warning(out_path)
    if message:
        warn(message)
    return timings, jobs


def channels_through(chain, channels):
    """The channels the chain (settings) leaves of channels (remix changes them); UsageError for
    a remix of channels the signal has not."""
    for effect in chain:
        if effect.mixes_channels:
            channels = effect.check_channels(channels)
    return channels


def measured(sound, in_path, bound, settings):
    """The bound effects with each norm replaced by its gain for the peak of the signal that
    reaches it: a pass over the file through the effects before it (in parallel as any run, so
    the same peak on every job count). Leaves sound at its first frame."""
    bound = list(bound)
    for index, effect in enumerate(bound):
        if effect.needs_peak:
            before = bound[:index]
            peak = Peak(sound.samplerate, _channels_after(before, sound.channels))
            audio.rewind(sound, in_path)
            process(sound, in_path, peak, before,
                    clipping=quantise.Reduction("DOUBLE", peak.channels),
                    **settings)
            bound[index] = effect.at_peak(peak.peak)
            audio.rewind(sound, in_path)
    return bound


def _channels_after(bound, channels):
    """The channels bound effects leave of channels (checked already by channels_through)."""
    for effect in bound:
        if effect.mixes_channels:
            channels = len(effect.groups)
    return channels
