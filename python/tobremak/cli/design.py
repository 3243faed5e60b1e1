"""`tobremak design KIND ... --rate R (--taps L | --attenuation DB)`: a filter's length, its -3 dB
and -6 dB frequencies and its attenuation an octave away; its coefficients and its response."""

import numpy as np

import tobremak

from . import arguments as args
from .errors import UsageError
from .parsing import Parser, finite_float, parse_with_words

EPILOG = """\
kinds:
  lowpass HZ          highpass HZ          (--taps L, or --attenuation DB for the shortest design
                                            that falls by DB from the cut-off to an octave away)
  bandpass LOW HIGH   bandstop LOW HIGH    (--taps L)

The filters are the windowed-sinc designs (sinc window) that `tobremak process` runs; TAPS odd,
7 .. 4095.

examples:
  tobremak design lowpass 1000 --rate 48000 --taps 101 --csv lowpass.csv --plot lowpass.png
  tobremak design highpass 80 --rate 44100 --attenuation 40
  tobremak design bandpass 300 3400 --rate 16000 --taps 201
"""

KINDS = {"lowpass": tobremak.Kind.LOWPASS, "highpass": tobremak.Kind.HIGHPASS,
         "bandpass": tobremak.Kind.BANDPASS, "bandstop": tobremak.Kind.BANDSTOP}
VALUED = {"--rate", "--taps", "--attenuation", "--csv", "--plot"}
GRID = 4096


def parser():
    result = Parser("design", description="Designs a windowed-sinc filter and reports its "
                    "response.", epilog=EPILOG)
    result.add_argument("words", metavar="KIND FREQUENCY...", nargs="*",
                        help="lowpass HZ, highpass HZ, bandpass LOW HIGH or bandstop LOW HIGH")
    result.add_argument("--rate", type=finite_float, required=True, metavar="R",
                        help="sample rate in Hz")
    length = result.add_mutually_exclusive_group(required=True)
    length.add_argument("--taps", metavar="L", help="length, odd, 7 .. 4095")
    length.add_argument("--attenuation", type=finite_float, metavar="DB",
                        help="lowpass, highpass: the shortest design reaching DB an octave away")
    result.add_argument("--csv", metavar="OUT", help="write the coefficients (tap, coefficient)")
    result.add_argument("--plot", metavar="OUT.png", help="draw the magnitude response in dB")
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
    names = ("cut-off",) if wanted == 1 else ("LOW", "HIGH")
    edges = [args.frequency(name, what, word, rate) for what, word in zip(names, words)]
    if wanted == 2 and edges[0] > edges[1]:
        raise UsageError(f"{name}: LOW {args.show(edges[0], 'Hz')} is above HIGH "
                         f"{args.show(edges[1], 'Hz')}")
    if options.taps is not None:
        taps = args.taps(name, options.taps)
        high = edges[1] if wanted == 2 else 0.0
        return name, edges, tobremak.FIRFilter(rate, taps, KINDS[name], edges[0], high,
                                               tobremak.Window.SINC, 1.0)
    if wanted == 2:
        raise UsageError(f"{name}: give --taps (the automatic designs are lowpass and highpass)")
    design = (tobremak.FIRFilter.lowpass_auto if name == "lowpass"
              else tobremak.FIRFilter.highpass_auto)
    try:
        return name, edges, design(rate, options.attenuation, edges[0])
    except tobremak.TobremakError:
        where = "above" if name == "lowpass" else "below"
        raise UsageError(f"{name}: no odd length from 7 to 999 reaches "
                         f"{args.show(options.attenuation, 'dB')} an octave {where} "
                         f"{args.show(edges[0], 'Hz')}") from None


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
            lines.append(f"  an octave away, {octave:.2f} Hz: {level:.2f} dB "
                         f"({fir.response_db(edges[0 if octave < edges[0] else -1]) - level:.2f}"
                         " dB below the edge)")
            marks.append((octave, level, f"{octave:.0f} Hz"))
        if name == "bandstop":
            centre = 0.5 * (edges[0] + edges[1])
            lines.append(f"  at the centre, {centre:.2f} Hz: {fir.response_db(centre):.2f} dB")
        print("\n".join(lines))
        if options.csv:
            from .csvfile import write_csv
            write_csv(options.csv, ("tap", "coefficient"), enumerate(fir.coefficients))
        if options.plot:
            from . import plots
            frequencies = np.linspace(0.0, 0.5 * rate, GRID)
            plots.response(options.plot, frequencies, fir.response_db(frequencies),
                           [mark for mark in marks if mark[0] <= 0.5 * rate],
                           f"{name} {fir.length} taps at {args.show(rate, 'Hz')}")
    return 0
