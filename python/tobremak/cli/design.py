"""`tobremak design KIND ... --rate R (--taps L | --attenuation DB)`: a filter's length, its -3 dB
and -6 dB frequencies, its level an octave away and its worst stopband level; its coefficients and
its response."""

import numpy as np

import tobremak

from . import arguments as args
from . import stopband
from .bands import LONGEST, automatic_length, band_edges
from .errors import UsageError
from .parsing import Parser, finite_float, parse_with_words

EPILOG = """\
kinds:
  lowpass HZ          highpass HZ          (--taps L, or --attenuation DB for the shortest design
                                            whose whole stopband stays at or below -DB)
  bandpass LOW HIGH   bandstop LOW HIGH    (--taps L)

The filters are the windowed-sinc designs (sinc window) that `tobremak process` runs; TAPS odd,
7 .. 32767. The stopband of a lowpass runs from an octave above the cut-off to half the sample
rate, that of a highpass from an octave below it down to 0 Hz; the automatic design is the
shortest odd length whose response stays at or below -DB over all of it, checked at 32 points to
each side lobe, and the worst level found there is printed with its frequency.

--csv writes the coefficients one per line, tap 0 first, after one comment line (# ...): sox's
fir effect reads the file as it is (`sox in.wav out.wav fir lowpass.txt`); --no-header leaves the
comment line out.

examples:
  tobremak design lowpass 1000 --rate 48000 --taps 101 --csv lowpass.txt --plot lowpass.png
  tobremak design highpass 80 --rate 44100 --attenuation 40
  tobremak design lowpass 1000 --rate 48000 --attenuation 60 --plot lowpass.png --log
  tobremak design bandpass 300 3400 --rate 16000 --taps 201
"""

KINDS = {"lowpass": tobremak.Kind.LOWPASS, "highpass": tobremak.Kind.HIGHPASS,
         "bandpass": tobremak.Kind.BANDPASS, "bandstop": tobremak.Kind.BANDSTOP}
VALUED = {"--rate", "--taps", "--attenuation", "--csv", "--plot"}
FIRST, LAST = 0, -1
GRID = 4096


def parser():
    result = Parser("design", description="Designs a windowed-sinc filter and reports its "
                    "response.", epilog=EPILOG)
    result.add_argument("words", metavar="KIND FREQUENCY...", nargs="*",
                        help="lowpass HZ, highpass HZ, bandpass LOW HIGH or bandstop LOW HIGH")
    result.add_argument("--rate", type=finite_float, required=True, metavar="R",
                        help="sample rate in Hz")
    length = result.add_mutually_exclusive_group(required=True)
    length.add_argument("--taps", metavar="L", help="length, odd, 7 .. 32767")
    length.add_argument("--attenuation", type=finite_float, metavar="DB",
                        help="lowpass, highpass: the shortest design whose whole stopband stays "
                             "at or below -DB")
    result.add_argument("--csv", metavar="OUT",
                        help="write the coefficients, one per line, tap 0 first (sox's fir reads "
                             "it)")
    result.add_argument("--no-header", action="store_true",
                        help="--csv without its comment line")
    result.add_argument("--plot", metavar="OUT.png", help="draw the magnitude response in dB")
    result.add_argument("--log", action="store_true",
                        help="--plot with a logarithmic frequency axis")
    return result


def _filter(options):
    if not options.words:
        raise UsageError(f"design: no kind given ({', '.join(KINDS)})")
    name = options.words[0].lower()
    if name not in KINDS:
        raise UsageError(f"design: unknown kind '{options.words[0]}' ({', '.join(KINDS)})")
    rate = options.rate
    if rate <= 1:
        raise UsageError(f"design: --rate {args.show(rate, 'Hz')} is not above 1 Hz")
    wanted = 1 if name in ("lowpass", "highpass") else 2
    words = options.words[1:]
    if len(words) != wanted:
        usage = f"{name} HZ" if wanted == 1 else f"{name} LOW HIGH"
        raise UsageError(f"{name}: {'missing' if len(words) < wanted else 'too many'} "
                         f"arguments; usage: design {usage} --rate R (--taps L | --attenuation "
                         "DB)")
    edges = [args.frequency(name, "cut-off", words[0], rate)] if wanted == 1 else \
        list(band_edges(name, words, rate))
    if options.taps is not None:
        taps = args.taps(name, options.taps, high=LONGEST)
        high = edges[1] if wanted == 2 else 0.0
        return name, edges, tobremak.FIRFilter(rate, taps, KINDS[name], edges[0], high,
                                               tobremak.Window.SINC, 1.0)
    if wanted == 2:
        raise UsageError(f"{name}: give --taps (the automatic designs are lowpass and highpass)")
    kind = KINDS[name]
    length = automatic_length(name, kind, rate, edges[0], options.attenuation)
    return name, edges, tobremak.FIRFilter(rate, length, kind, edges[0], 0.0,
                                           tobremak.Window.SINC, 1.0)


def crossing(fir, level, start, stop):
    """The first frequency from start towards stop where the response falls to level dB, or None."""
    grid = np.linspace(start, stop, GRID)
    above = fir.response_db(grid) > level
    falls = np.flatnonzero(above[:-1] & ~above[1:])
    if not above[0] or falls.size == 0:
        return None
    low, high = grid[falls[0]], grid[falls[0] + 1]
    for _ in range(60):
        middle = 0.5 * (low + high)
        if fir.response_db(middle) > level:
            low = middle
        else:
            high = middle
    return 0.5 * (low + high)


def edges_at(fir, name, edges, level):
    nyquist = 0.5 * fir.sample_rate
    if name == "lowpass":
        return [crossing(fir, level, 0.0, nyquist)]
    if name == "highpass":
        return [crossing(fir, level, nyquist, 0.0)]
    if name == "bandpass":
        centre = 0.5 * (edges[0] + edges[1])
        return [crossing(fir, level, centre, 0.0), crossing(fir, level, centre, nyquist)]
    return [crossing(fir, level, 0.0, nyquist), crossing(fir, level, nyquist, 0.0)]


def _hz(value):
    return "none" if value is None else f"{value:.2f} Hz"


def main(argv):
    options = parse_with_words(parser(), argv, VALUED)
    name, edges, fir = _filter(options)
    with fir:
        rate = fir.sample_rate
        lines = [f"{name} {' .. '.join(args.show(edge, 'Hz') for edge in edges)} at "
                 f"{args.show(rate, 'Hz')}: {fir.length} taps (sinc window)"]
        marks = []
        for level in (-3.0, -6.0):
            found = edges_at(fir, name, edges, level)
            lines.append(f"  {level:.0f} dB at {', '.join(_hz(value) for value in found)}")
            marks += [(value, level, f"{level:.0f} dB") for value in found if value is not None]
        if name == "lowpass":
            octaves = [2 * edges[0]]
        elif name == "highpass":
            octaves = [0.5 * edges[0]]
        else:
            octaves = [0.5 * edges[0], 2 * edges[1]]
        for octave in octaves:
            level = fir.response_db(octave)
            below = fir.response_db(edges[FIRST if octave < edges[0] else LAST]) - level
            lines.append(f"  an octave away, {octave:.2f} Hz: {level:.2f} dB ({abs(below):.2f} dB "
                         f"{'below' if below >= 0 else 'above'} the edge)")
            marks.append((octave, level, f"{octave:.0f} Hz"))
        stop = None
        if name in ("lowpass", "highpass") and stopband.has_stopband(KINDS[name], rate,
                                                                     edges[0]):
            level, where = stopband.worst(fir, KINDS[name], edges[0])
            start = stopband.stopband_start(KINDS[name], edges[0])
            end = 0.5 * rate if name == "lowpass" else 0.0
            lines.append(f"  worst stopband level ({start:.2f} .. {end:.2f} Hz): {level:.2f} dB "
                         f"at {where:.2f} Hz")
            marks.append((where, level, f"worst {level:.1f} dB"))
            bound = -options.attenuation if options.attenuation is not None else None
            stop = (min(start, end), max(start, end), bound)
        if name == "bandstop":
            centre = 0.5 * (edges[0] + edges[1])
            lines.append(f"  at the centre, {centre:.2f} Hz: {fir.response_db(centre):.2f} dB")
        print("\n".join(lines))
        if options.csv:
            from .csvfile import write_csv
            values = [repr(float(value)) for value in fir.coefficients]
            # One coefficient per line, as sox's fir reads them; the header is a comment line,
            # or, without it, the first coefficient takes the header's place.
            header = [f"# {fir.length} coefficients of {lines[0]}, tap 0 first"
                      .replace(",", ";")] if not options.no_header else [values[0]]
            write_csv(options.csv, header, ([value] for value in
                                            (values if not options.no_header else values[1:])))
        if options.plot:
            from . import plots
            if options.log:
                frequencies = np.geomspace(max(1.0, rate / 2 ** 16), 0.5 * rate, GRID)
            else:
                frequencies = np.linspace(0.0, 0.5 * rate, GRID)
            plots.response(options.plot, frequencies, fir.response_db(frequencies),
                           [mark for mark in marks if frequencies[0] <= mark[0] <= 0.5 * rate],
                           f"{name} {fir.length} taps at {args.show(rate, 'Hz')}",
                           log=options.log, stopband=stop)
    return 0
