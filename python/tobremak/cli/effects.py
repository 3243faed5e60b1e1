"""The effects of `tobremak process`: their arguments, their help, and how each one runs on a
stretch of the signal.

An effect is two objects. Its settings are what its words on the command line say, parsed and
checked once and never changed (Frozen), so one parsed chain serves every file of a
batch, whatever its rate. settings.bind(rate, frames) makes the effect bound to one file: the
checks that need the rate, the lengths chosen for it, and apply(), which runs it on a stretch of
the file. A bound effect keeps nothing from one stretch to the next; what a timed effect carries
from chunk to chunk is the planner's (chain.py).

Every effect runs on a chunk of the file at a time, in records of its own, and gives exactly the
samples one record over the whole file would give:
- window effects (the FIR filters, the rank filters, the equaliser): an output sample depends only
  on the last TAPS input samples, so a chunk's records are primed with the TAPS - 1 samples before
  it and their outputs dropped;
- timed effects (fades): the record's position is set to where one record would be at the chunk's
  first sample, reached by the same additions of the sample period;
- stateless effects (gain, rectify): sample by sample.

A stretch is a (channels, frames) float64 array, a row per channel, and each record object holds
one library record per channel (channels=N).
"""

import textwrap

import numpy as np

import tobremak
from tobremak import band_equaliser

from . import arguments as args
from .bands import LONGEST, automatic_length, band_edges, below_half_rate, equaliser_length
from .effect import PARALLEL, TIMED, WINDOW, Bound, Scaled, Settings, in_place
from .errors import UsageError
# remix and norm, which look across channels or over the file.
from .mixing import Norm, Remix
from .parsing import is_number

class Gain(Settings):
    name = "gain"
    usage = "gain DB"
    summary = "multiply by a gain in dB"
    details = "DB from -200 to 200; 0 dB passes the samples unchanged."
    example = "tobremak process in.wav out.wav gain -6"
    least = 1
    most = 1

    fields = ("db",)

    @classmethod
    def _parse(cls, words, options):
        return cls(args.within("gain", "DB", args.number("gain", "DB", words[0]), -200.0, 200.0,
                               "dB"))

    def bind(self, sample_rate, frames):
        return Scaled(10.0 ** (self.db / 20.0))


class _Rectified(Bound):
    def __init__(self, rectifier):
        self.rectifier = rectifier

    def apply(self, block, low, high, state, blocks, out=None):
        return in_place(self.rectifier, block)


class Rectify(Settings):
    name = "rectify"
    usage = "rectify half|full"
    summary = "half-wave or full-wave rectifier"
    details = "half: negative samples become 0; full: the absolute value."
    example = "tobremak process in.wav out.wav rectify full lowpass 20"
    least = 1
    most = 1

    fields = ("mode",)

    @classmethod
    def _parse(cls, words, options):
        return cls(args.choice("rectify", "mode", words[0], ("half", "full")))

    def bind(self, sample_rate, frames):
        return _Rectified(tobremak.half_wave if self.mode == "half" else tobremak.full_wave)


class _Windowed(Bound):
    """An effect whose output depends on the last taps input samples: for each chunk a record of
    settings.record(sample_rate, taps, channels), primed with taps - 1 samples. aligned: the
    latency of (taps - 1) / 2 is removed and the tail flushed."""

    kind = WINDOW

    def __init__(self, settings, sample_rate, taps, aligned):
        self.settings, self.sample_rate, self.taps, self.aligned = \
            settings, sample_rate, taps, aligned

    def reach(self):
        if self.aligned:
            delay = (self.taps - 1) // 2
            return delay, delay
        return self.taps - 1, 0

    def apply(self, block, low, high, state, blocks, out=None):
        if out is None:
            out = np.empty_like(block)
        with self.settings.record(self.sample_rate, self.taps, block.shape[0]) as record:
            blocks.run(record, block, out)
        # Both reaches put taps - 1 primed samples in front of the wanted output.
        kept = out[:, self.taps - 1:]
        self.finish(block, kept)
        return kept

    def finish(self, block, kept):
        """Works on kept, the records' output without its priming, in place (nothing here)."""


def _aligned(options):
    return not options.keep_latency


class _LinearFilter(Settings):
    """A windowed-sinc filter (sinc window): low-pass, high-pass, band-pass or band-stop."""

    kind = WINDOW
    kind_code = None
    edge_names = ("cut-off",)

    fields = ("frequencies", "taps", "aligned", "attenuation")

    def bind(self, sample_rate, frames):
        sample_rate = float(sample_rate)
        below_half_rate(self.name, zip(self.edge_names, self.frequencies), sample_rate)
        taps = self.taps
        if taps is None:
            taps = automatic_length(self.name, self.kind_code, sample_rate, self.frequencies[0],
                                    self.attenuation)
        return _Windowed(self, sample_rate, taps, self.aligned)

    def record(self, sample_rate, taps, channels):
        high = self.frequencies[1] if len(self.frequencies) == 2 else 0.0
        return tobremak.FIRFilter(sample_rate, taps, self.kind_code, self.frequencies[0], high,
                                  tobremak.Window.SINC, 1.0, channels=channels)


class _EdgeFilter(_LinearFilter):
    least = 1
    most = 2

    @classmethod
    def _parse(cls, words, options):
        taps = args.taps(cls.name, words[1], high=LONGEST) if len(words) > 1 else None
        return cls((args.frequency(cls.name, "cut-off", words[0]),), taps, _aligned(options),
                   options.attenuation)


class Lowpass(_EdgeFilter):
    name = "lowpass"
    usage = "lowpass HZ [TAPS]"
    summary = "windowed-sinc low-pass filter"
    details = (
        "HZ: the cut-off, from 1 Hz to below half the sample rate. TAPS: odd, 7 .. 32767; "
        "without it the shortest design whose response stays at or below -A dB (A: "
        "--attenuation, default 60) everywhere from an octave above the cut-off to half "
        "the sample rate.")
    example = "tobremak process in.wav out.wav lowpass 1000 101"
    kind_code = tobremak.Kind.LOWPASS


class Highpass(_EdgeFilter):
    name = "highpass"
    usage = "highpass HZ [TAPS]"
    summary = "windowed-sinc high-pass filter"
    details = (
        "HZ: the cut-off, from 1 Hz to below half the sample rate. TAPS: odd, 7 .. 32767; "
        "without it the shortest design whose response stays at or below -A dB (A: "
        "--attenuation, default 60) everywhere from an octave below the cut-off down to "
        "0 Hz.")
    example = "tobremak process in.wav out.wav highpass 80"
    kind_code = tobremak.Kind.HIGHPASS


class _BandFilter(_LinearFilter):
    least = 3
    most = 3
    edge_names = ("LOW", "HIGH")

    @classmethod
    def _parse(cls, words, options):
        band = band_edges(cls.name, words)
        return cls(band, args.taps(cls.name, words[2], high=LONGEST), _aligned(options),
                   options.attenuation)


class Bandpass(_BandFilter):
    name = "bandpass"
    usage = "bandpass LOW HIGH TAPS"
    summary = "windowed-sinc band-pass filter"
    details = (
        "LOW .. HIGH: the band in Hz, 1 Hz <= LOW <= HIGH < half the sample rate. TAPS: "
        "odd, 7 .. 32767.")
    example = "tobremak process in.wav out.wav bandpass 300 3400 201"
    kind_code = tobremak.Kind.BANDPASS


class Bandstop(_BandFilter):
    name = "bandstop"
    usage = "bandstop LOW HIGH TAPS"
    summary = "windowed-sinc band-stop filter"
    details = (
        "LOW .. HIGH: the band in Hz, 1 Hz <= LOW <= HIGH < half the sample rate. TAPS: "
        "odd, 7 .. 32767. A narrow band needs a long filter: its centre is stopped by 30 "
        "dB or more from about TAPS = 3 x rate / (HIGH - LOW) on (16001 for 45 .. 55 Hz "
        "at 48 kHz); `tobremak design bandstop LOW HIGH --rate R --taps L` shows how "
        "deep.")
    example = "tobremak process hum.wav out.wav bandstop 45 55 16001"
    kind_code = tobremak.Kind.BANDSTOP


class _RankFilter(Settings):
    kind = WINDOW
    least = 1
    most = 1
    kind_code = None
    details = "TAPS: odd, 3 .. 4095."

    fields = ("taps", "aligned")

    @classmethod
    def _parse(cls, words, options):
        return cls(args.taps(cls.name, words[0], low=3), _aligned(options))

    def bind(self, sample_rate, frames):
        return _Windowed(self, float(sample_rate), self.taps, self.aligned)

    def record(self, sample_rate, taps, channels):
        return tobremak.FIRFilter(sample_rate, taps, self.kind_code, channels=channels)


class Median(_RankFilter):
    name = "median"
    usage = "median TAPS"
    summary = "median of the last TAPS samples"
    example = "tobremak process clicks.wav out.wav median 5"
    kind_code = tobremak.Kind.MEDIAN


class Minimum(_RankFilter):
    name = "minimum"
    usage = "minimum TAPS"
    summary = "minimum of the last TAPS samples"
    example = "tobremak process in.wav out.wav rectify full minimum 101"
    kind_code = tobremak.Kind.MINIMUM


class Maximum(_RankFilter):
    name = "maximum"
    usage = "maximum TAPS"
    summary = "maximum of the last TAPS samples (a peak envelope)"
    example = "tobremak process in.wav envelope.wav rectify full maximum 481"
    kind_code = tobremak.Kind.MAXIMUM


class _BandEqualised(_Windowed):
    """The band equaliser: the input delayed by (taps - 1) / 2 plus (g - 1) times the band-pass."""

    def __init__(self, settings, sample_rate, taps, aligned):
        super().__init__(settings, sample_rate, taps, aligned)
        self.k = 10.0 ** (settings.db / 20.0) - 1.0

    def finish(self, block, kept):
        delay = (self.taps - 1) // 2
        delayed = block[:, self.taps - 1 - delay:block.shape[1] - delay]
        # out[i] = x[i - delay] + k * b[i], a channel at a time while its row is in the cache.
        for row, source in zip(kept, delayed):
            np.multiply(row, self.k, out=row)
            np.add(source, row, out=row)
            band_equaliser.canonical_nans(row)


class Equaliser(Settings):
    name = "eq"
    usage = "eq LOW HIGH DB [TAPS]"
    summary = "boost or cut the band LOW .. HIGH Hz by DB, linear phase"
    details = (
        "LOW .. HIGH: the band in Hz, 1 Hz <= LOW <= HIGH < half the sample rate; DB from "
        "-200 to 200. The input delayed by (TAPS - 1) / 2 samples plus (g - 1) times the "
        "band-pass of TAPS taps (sinc window), g = 10^(DB / 20): the band's tones come out "
        "DB louder, the rest unchanged, all in phase. TAPS: odd, 7 .. 32767; without it "
        "the shortest length that keeps tones from a third of an octave inside the band's "
        "edges within 1 dB of DB and tones an octave or more outside the band (below LOW "
        "/ 2, above 2 x HIGH) within 0.5 dB of unity, tried at 7, 15, 31, ... taps and "
        "then halved down. Aligned like the filters (see "
        "--keep-latency). For the library's equaliser channel, see eqchannel.")
    example = "tobremak process in.wav out.wav eq 800 1200 6"
    kind = WINDOW
    least = 3
    most = 4

    fields = ("band", "db", "taps", "aligned")

    @classmethod
    def _parse(cls, words, options):
        band = band_edges("eq", words)
        db = args.within("eq", "DB", args.number("eq", "DB", words[2]), -200.0, 200.0, "dB")
        taps = args.taps("eq", words[3], high=LONGEST) if len(words) > 3 else None
        return cls(band, db, taps, _aligned(options))

    def bind(self, sample_rate, frames):
        sample_rate = float(sample_rate)
        below_half_rate("eq", (("HIGH", self.band[1]),), sample_rate)
        taps = self.taps
        if taps is None:
            taps = equaliser_length("eq", sample_rate, self.band, self.db)
        return _BandEqualised(self, sample_rate, taps, self.aligned)

    def record(self, sample_rate, taps, channels):
        """The band-pass whose output the input is added to."""
        return tobremak.FIRFilter(sample_rate, taps, tobremak.Kind.BANDPASS, *self.band,
                                  tobremak.Window.SINC, 1.0, channels=channels)


class EqualiserChannel(Settings):
    name = "eqchannel"
    usage = "eqchannel LOW HIGH DB [TAPS] [RANGE]"
    summary = ("the library's equaliser channel (undelayed input plus lagging band "
               "filters)")
    details = (
        "TAPS: odd, 7 .. 4095 (default 101); RANGE: the largest gain in dB (default 12), "
        "|DB| <= RANGE. The channel mixes its input, undelayed, with band filters that lag "
        "by (TAPS - 1) / 2 samples: the two comb against each other, so the band's gain "
        "and the rest of the spectrum ripple (+6 dB asked gives about -2 .. +10 dB); for "
        "a band equaliser use eq. That mix is the effect, so it cannot be aligned: its "
        "output is never shifted, with or without --keep-latency.")
    example = "tobremak process in.wav out.wav eqchannel 800 1200 6"
    kind = WINDOW
    least = 3
    most = 5

    fields = ("band", "db", "taps", "range")

    @classmethod
    def _parse(cls, words, options):
        band = band_edges("eqchannel", words)
        db = args.number("eqchannel", "DB", words[2])
        taps = args.taps("eqchannel", words[3]) if len(words) > 3 else 101
        largest = 12.0
        if len(words) > 4:
            largest = args.within("eqchannel", "RANGE",
                                  args.number("eqchannel", "RANGE", words[4]), 0.0, 200.0, "dB")
        if abs(db) > largest:
            raise UsageError(f"eqchannel: DB {args.show(db, 'dB')} is outside the range "
                             f"-{args.show(largest)} .. {args.show(largest, 'dB')} "
                             "(give a larger RANGE)")
        return cls(band, db, taps, largest)

    def bind(self, sample_rate, frames):
        sample_rate = float(sample_rate)
        below_half_rate("eqchannel", (("HIGH", self.band[1]),), sample_rate)
        # The mix of the undelayed input and the lagging filters is the effect: never aligned.
        return _Windowed(self, sample_rate, self.taps, False)

    def record(self, sample_rate, taps, channels):
        channel = tobremak.EqualiserChannel(sample_rate, taps, *self.band, self.range,
                                            channels=channels)
        channel.set_gain(self.db)
        return channel


class _Faded(Bound):
    """A fade over a file: the ramp starts at frame start; a stretch's record is positioned where
    one record over the file would be at its first frame (the planner's state)."""

    kind = TIMED

    def __init__(self, settings, sample_rate, start, sample_period):
        self.settings, self.sample_rate = settings, sample_rate
        self.start, self.sample_period = start, sample_period

    def steps(self, low):
        """The samples of the ramp before frame low (none up to its start)."""
        return max(low, self.start) - self.start

    def apply(self, block, low, high, state, blocks, out=None):
        first = max(low, self.start) - low
        if first < block.shape[1]:
            ramp = block[:, first:]
            record = self.settings.record(self.sample_rate, block.shape[0])
            with record.at_position(state):
                blocks.run(record, ramp, ramp)
        return block


class Fade(Settings):
    name = "fade"
    usage = "fade in|out SECONDS [linear|exponential] [FLOOR_DB]"
    summary = "fade in over the first SECONDS or out over the last SECONDS"
    details = (
        "in ramps from the floor up to unity, out from unity down to the floor over the "
        "last round(SECONDS x rate) samples (from the first sample when the file is "
        "shorter). The ramp is linear (the default), which runs to silence, or exponential, "
        "from or to FLOOR_DB (below 0, default -60 dB).")
    example = ("tobremak process in.wav out.wav fade in 0.5 fade out 2 "
               "exponential -50")
    kind = TIMED
    least = 2
    most = 4

    fields = ("direction", "seconds", "linear", "floor_db")

    @classmethod
    def _parse(cls, words, options):
        direction = args.choice("fade", "direction", words[0], ("in", "out"))
        seconds = args.number("fade", "SECONDS", words[1])
        if seconds <= 0:
            raise UsageError(f"fade: SECONDS {args.show(seconds, 's')} is not above 0 s")
        linear = True
        if len(words) > 2:
            linear = args.choice("fade", "shape", words[2], ("linear", "exponential")) == "linear"
        floor_db = -60.0
        if len(words) > 3:
            if linear:
                raise UsageError("fade: FLOOR_DB applies to an exponential fade only; a linear "
                                 "fade runs to silence")
            floor_db = args.number("fade", "FLOOR_DB", words[3])
            if not -300.0 <= floor_db < 0.0:
                raise UsageError(f"fade: FLOOR_DB {args.show(floor_db, 'dB')} is not from "
                                 "-300 dB to below 0 dB")
        return cls(direction, seconds, linear, floor_db)

    def bind(self, sample_rate, frames):
        sample_rate = float(sample_rate)
        # In samples, compared as a float first: SECONDS x rate may overflow to infinity.
        ramp = self.seconds * sample_rate
        start = 0 if self.direction == "in" or ramp >= frames else \
            max(0, frames - int(round(ramp)))
        try:
            with self.record(sample_rate, 1) as record:
                sample_period = record.record.samplePeriod
        except tobremak.TobremakError as error:
            raise UsageError(f"fade: {error}") from None
        return _Faded(self, sample_rate, start, sample_period)

    def record(self, sample_rate, channels):
        floor = 0.0 if self.linear else 10.0 ** (self.floor_db / 20.0)
        return tobremak.Fade(1.0, floor, self.seconds, sample_rate,
                             fade_out=self.direction == "out", linear=self.linear,
                             channels=channels)


EFFECTS = {effect.name: effect for effect in (
    Gain, Lowpass, Highpass, Bandpass, Bandstop, Median, Minimum, Maximum, Equaliser,
    EqualiserChannel, Fade, Rectify, Remix, Norm)}


def parse_chain(words, options):
    """The settings of the effects named in words ('lowpass 1000 101 gain -3' ...), in order."""
    if not words:
        raise UsageError(f"process: no effect given (effects: {', '.join(EFFECTS)})")
    chain = []
    index = 0
    while index < len(words):
        name = words[index]
        effect_class = EFFECTS.get(name.lower())
        if effect_class is None:
            raise UsageError(f"process: unknown effect '{name}' (effects: {', '.join(EFFECTS)})")
        index += 1
        own = []
        while (index < len(words) and len(own) < effect_class.most
               and words[index].lower() not in EFFECTS):
            own.append(words[index])
            index += 1
        if index < len(words) and words[index].lower() not in EFFECTS and \
                is_number(words[index]):
            raise UsageError(f"{effect_class.name}: too many arguments ('{words[index]}'); "
                             f"usage: {effect_class.usage}")
        chain.append(effect_class.parse(own, options))
    return tuple(chain)


def bind_chain(chain, sample_rate, frames):
    """The effects of chain (their settings) bound to a file, in order."""
    return [settings.bind(sample_rate, frames) for settings in chain]


def effect_help(name):
    effect = EFFECTS[name]
    return "\n".join([
        f"usage: tobremak process IN OUT {effect.usage}",
        "",
        f"{effect.name}: {effect.summary}.",
        "",
        textwrap.fill(effect.details, 79),
        "",
        textwrap.fill(f"In parallel ({effect.kind} effect): {PARALLEL[effect.kind]}.", 79),
        "",
        "example:",
        f"  {effect.example}",
    ])


def effects_overview():
    lines = []
    for effect in EFFECTS.values():
        lines.append(f"  {effect.usage:<52} {effect.summary} [{effect.kind}]")
    return "\n".join(lines)
