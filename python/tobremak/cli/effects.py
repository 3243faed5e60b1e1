"""The effects of `tobremak process`: their arguments, their help, and how each one runs on a stretch
of one channel.

Every effect runs on a chunk of the file at a time, in records of its own, and gives exactly the
samples one record over the whole file would give:
- window effects (the FIR filters, the rank filters, the equaliser): an output sample depends only on
  the last TAPS input samples, so a chunk's records are primed with the TAPS - 1 samples before it
  and their outputs dropped;
- timed effects (fades): the record's position is set to where one record would be at the chunk's
  first sample, reached by the same additions of the sample period;
- stateless effects (gain, rectify): sample by sample.
"""

import textwrap

import numpy as np

import tobremak
from tobremak import band_equaliser

from . import arguments as args
from . import stopband
from .errors import UsageError
from .parsing import is_number

WINDOW, TIMED, STATELESS = "window", "timed", "stateless"

# The longest linear filter and equaliser.
LONGEST = 32767
# The most an automatic design is asked to attenuate: beyond it the taps' rounding decides.
MOST_ATTENUATION = 200.0

PARALLEL = {
    WINDOW: "runs on every core: each chunk in its own records, primed with the TAPS - 1 input "
            "samples before it (their output dropped), bit for bit one record over the file",
    TIMED: "runs on every core: each chunk's fade starts at the position one record would have "
           "reached there, by the same repeated additions of the sample period",
    STATELESS: "sample by sample, on every core",
}


class Effect:
    """One effect of the chain, parsed from its words; bind() checks what needs the sample rate."""

    name = ""
    usage = ""
    summary = ""
    details = ""
    example = ""
    kind = STATELESS
    most = 0  # most arguments the effect takes

    def __init__(self, words, options):
        self.words = list(words)
        self.options = options
        self.sample_rate = None
        self.frames = None

    def bind(self, sample_rate, frames):
        self.sample_rate = float(sample_rate)
        self.frames = frames

    def reach(self):
        """(left, right): input samples needed before and after a stretch of output."""
        return 0, 0

    def plan(self, low, high):
        """What the stretch low .. high of this effect's output needs to start from, worked out in
        the order of the file (None for most effects)."""
        return None

    def apply(self, block, low, high, state, block_size, out=None):
        """The output for low .. high from the input block that covers the effect's reach around it;
        stateless and timed effects may work in block itself, window effects write into out (an
        array of block's size they may use, or None for a new one)."""
        raise NotImplementedError


def _missing(effect_class, words, least):
    if len(words) < least:
        raise UsageError(f"{effect_class.name}: missing arguments; usage: {effect_class.usage}")


class Gain(Effect):
    name = "gain"
    usage = "gain DB"
    summary = "multiply by a gain in dB"
    details = "DB from -200 to 200; 0 dB passes the samples unchanged."
    example = "tobremak process in.wav out.wav gain -6"
    most = 1

    def __init__(self, words, options):
        super().__init__(words, options)
        _missing(Gain, words, 1)
        self.db = args.within("gain", "DB", args.number("gain", "DB", words[0]), -200.0, 200.0,
                              "dB")
        self.factor = 10.0 ** (self.db / 20.0)

    def apply(self, block, low, high, state, block_size, out=None):
        tobremak.amp(self.factor, block, out=block)
        return block


class Rectify(Effect):
    name = "rectify"
    usage = "rectify half|full"
    summary = "half-wave or full-wave rectifier"
    details = "half: negative samples become 0; full: the absolute value."
    example = "tobremak process in.wav out.wav rectify full lowpass 20"
    most = 1

    def __init__(self, words, options):
        super().__init__(words, options)
        _missing(Rectify, words, 1)
        self.mode = args.choice("rectify", "mode", words[0], ("half", "full"))

    def apply(self, block, low, high, state, block_size, out=None):
        rectifier = tobremak.half_wave if self.mode == "half" else tobremak.full_wave
        rectifier(block, out=block)
        return block


class WindowEffect(Effect):
    """An effect whose output depends on the last `taps` input samples: one record per channel and
    chunk, primed with taps - 1 samples."""

    kind = WINDOW
    aligned = True  # the latency of (taps - 1) / 2 is removed and the tail flushed

    taps = None

    def bind(self, sample_rate, frames):
        super().bind(sample_rate, frames)
        if self.options.keep_latency:
            self.aligned = False

    def reach(self):
        if self.aligned:
            delay = (self.taps - 1) // 2
            return delay, delay
        return self.taps - 1, 0

    def record(self):
        raise NotImplementedError

    def apply(self, block, low, high, state, block_size, out=None):
        if out is None:
            out = np.empty_like(block)
        with self.record() as record:
            for start in range(0, block.size, block_size):
                stop = start + block_size
                record.process(block[start:stop], out=out[start:stop])
        # Both reaches put taps - 1 primed samples in front of the wanted output.
        return out[self.taps - 1:]


class LinearFilter(WindowEffect):
    """A windowed-sinc filter (sinc window): low-pass, high-pass, band-pass or band-stop."""

    kind_code = None
    bands = 1

    def bind(self, sample_rate, frames):
        super().bind(sample_rate, frames)
        for what, value in zip(("LOW", "HIGH") if self.bands == 2 else ("cut-off",),
                               self.frequencies):
            args.below_nyquist(self.name, what, value, sample_rate)
        if self.taps is None:
            self.taps = self._automatic_length()

    def _automatic_length(self):
        attenuation = self.options.attenuation
        cutoff = self.frequencies[0]
        refused = automatic_length_refusal(self.name, self.kind_code, self.sample_rate, cutoff,
                                           attenuation)
        if refused:
            raise UsageError(refused)
        length = stopband.shortest_length(self.kind_code, self.sample_rate, cutoff, attenuation)
        if length is None:
            raise UsageError(no_length_message(self.name, self.kind_code, cutoff, attenuation))
        return length

    def record(self):
        low = self.frequencies[0]
        high = self.frequencies[1] if self.bands == 2 else 0.0
        return tobremak.FIRFilter(self.sample_rate, self.taps, self.kind_code, low, high,
                                  tobremak.Window.SINC, 1.0)

    def coefficients(self):
        with self.record() as record:
            return record.coefficients


def automatic_length_refusal(name, kind, sample_rate, cutoff, attenuation):
    """Why an automatic design cannot be made (a message), or None."""
    if not 0.0 < attenuation <= MOST_ATTENUATION:
        return (f"{name}: --attenuation {args.show(attenuation, 'dB')} is not above 0 dB and at "
                f"most {args.show(MOST_ATTENUATION, 'dB')}")
    if not stopband.has_stopband(kind, sample_rate, cutoff):
        return (f"{name}: the stopband would start at {args.show(2.0 * cutoff, 'Hz')}, not "
                f"below half the sample rate ({args.show(0.5 * sample_rate, 'Hz')}); give TAPS")
    return None


def no_length_message(name, kind, cutoff, attenuation):
    f0 = stopband.stopband_start(kind, cutoff)
    where = f"above {args.show(f0, 'Hz')}" if kind == tobremak.Kind.LOWPASS else \
        f"below {args.show(f0, 'Hz')}"
    return (f"{name}: no odd length from 7 to {LONGEST} keeps the response of a "
            f"{args.show(float(cutoff), 'Hz')} cut-off {where} at or below "
            f"-{args.show(float(attenuation), 'dB')}; give TAPS or a smaller --attenuation")


class _EdgeFilter(LinearFilter):
    most = 2

    def __init__(self, words, options):
        super().__init__(words, options)
        _missing(type(self), words, 1)
        self.frequencies = (args.frequency(self.name, "cut-off", words[0]),)
        if len(words) > 1:
            self.taps = args.taps(self.name, words[1], high=LONGEST)


class Lowpass(_EdgeFilter):
    name = "lowpass"
    usage = "lowpass HZ [TAPS]"
    summary = "windowed-sinc low-pass filter"
    details = ("HZ: the cut-off, from 1 Hz to below half the sample rate. TAPS: odd, 7 .. 32767; "
               "without it the shortest design whose response stays at or below -A dB (A: "
               "--attenuation, default 60) everywhere from an octave above the cut-off to half "
               "the sample rate.")
    example = "tobremak process in.wav out.wav lowpass 1000 101"
    kind_code = tobremak.Kind.LOWPASS


class Highpass(_EdgeFilter):
    name = "highpass"
    usage = "highpass HZ [TAPS]"
    summary = "windowed-sinc high-pass filter"
    details = ("HZ: the cut-off, from 1 Hz to below half the sample rate. TAPS: odd, 7 .. 32767; "
               "without it the shortest design whose response stays at or below -A dB (A: "
               "--attenuation, default 60) everywhere from an octave below the cut-off down to "
               "0 Hz.")
    example = "tobremak process in.wav out.wav highpass 80"
    kind_code = tobremak.Kind.HIGHPASS


def band_edges(owner, words, sample_rate=None):
    """(LOW, HIGH) from the words LOW HIGH: each at least 1 Hz (and below half the sample rate
    when it is known), LOW not above HIGH."""
    low = args.frequency(owner, "LOW", words[0], sample_rate)
    high = args.frequency(owner, "HIGH", words[1], sample_rate)
    if low > high:
        raise UsageError(f"{owner}: LOW {args.show(low, 'Hz')} is above HIGH "
                         f"{args.show(high, 'Hz')}")
    return low, high


class _BandFilter(LinearFilter):
    most = 3
    bands = 2

    def __init__(self, words, options):
        super().__init__(words, options)
        _missing(type(self), words, 3)
        self.frequencies = band_edges(self.name, words)
        self.taps = args.taps(self.name, words[2], high=LONGEST)


class Bandpass(_BandFilter):
    name = "bandpass"
    usage = "bandpass LOW HIGH TAPS"
    summary = "windowed-sinc band-pass filter"
    details = ("LOW .. HIGH: the band in Hz, 1 Hz <= LOW <= HIGH < half the sample rate. TAPS: "
               "odd, 7 .. 32767.")
    example = "tobremak process in.wav out.wav bandpass 300 3400 201"
    kind_code = tobremak.Kind.BANDPASS


class Bandstop(_BandFilter):
    name = "bandstop"
    usage = "bandstop LOW HIGH TAPS"
    summary = "windowed-sinc band-stop filter"
    details = ("LOW .. HIGH: the band in Hz, 1 Hz <= LOW <= HIGH < half the sample rate. TAPS: "
               "odd, 7 .. 32767. A narrow band needs a long filter: its centre is stopped by 30 "
               "dB or more from about TAPS = 3 x rate / (HIGH - LOW) on (16001 for 45 .. 55 Hz "
               "at 48 kHz); `tobremak design bandstop LOW HIGH --rate R --taps L` shows how "
               "deep.")
    example = "tobremak process hum.wav out.wav bandstop 45 55 16001"
    kind_code = tobremak.Kind.BANDSTOP


class RankFilter(WindowEffect):
    most = 1
    kind_code = None
    details = "TAPS: odd, 3 .. 4095."

    def __init__(self, words, options):
        super().__init__(words, options)
        _missing(type(self), words, 1)
        self.taps = args.taps(self.name, words[0], low=3)

    def record(self):
        return tobremak.FIRFilter(self.sample_rate, self.taps, self.kind_code)


class Median(RankFilter):
    name = "median"
    usage = "median TAPS"
    summary = "median of the last TAPS samples"
    example = "tobremak process clicks.wav out.wav median 5"
    kind_code = tobremak.Kind.MEDIAN


class Minimum(RankFilter):
    name = "minimum"
    usage = "minimum TAPS"
    summary = "minimum of the last TAPS samples"
    example = "tobremak process in.wav out.wav rectify full minimum 101"
    kind_code = tobremak.Kind.MINIMUM


class Maximum(RankFilter):
    name = "maximum"
    usage = "maximum TAPS"
    summary = "maximum of the last TAPS samples (a peak envelope)"
    example = "tobremak process in.wav envelope.wav rectify full maximum 481"
    kind_code = tobremak.Kind.MAXIMUM


class Equaliser(WindowEffect):
    name = "eq"
    usage = "eq LOW HIGH DB [TAPS]"
    summary = "boost or cut the band LOW .. HIGH Hz by DB, linear phase"
    details = ("LOW .. HIGH: the band in Hz, 1 Hz <= LOW <= HIGH < half the sample rate; DB from "
               "-200 to 200. The input delayed by (TAPS - 1) / 2 samples plus (g - 1) times the "
               "band-pass of TAPS taps (sinc window), g = 10^(DB / 20): the band's tones come out "
               "DB louder, the rest unchanged, all in phase. TAPS: odd, 7 .. 32767; without it "
               "the shortest length that keeps tones from a third of an octave inside the band's "
               "edges within 1 dB of DB and tones an octave or more outside the band (below LOW "
               "/ 2, above 2 x HIGH) within 0.5 dB of unity, tried at 7, 15, 31, ... taps and "
               "then halved down. Aligned like the filters (see "
               "--keep-latency). For the library's equaliser channel, see eqchannel.")
    example = "tobremak process in.wav out.wav eq 800 1200 6"
    most = 4

    def __init__(self, words, options):
        super().__init__(words, options)
        _missing(Equaliser, words, 3)
        self.band = band_edges("eq", words)
        self.db = args.within("eq", "DB", args.number("eq", "DB", words[2]), -200.0, 200.0,
                              "dB")
        if len(words) > 3:
            self.taps = args.taps("eq", words[3], high=LONGEST)

    def bind(self, sample_rate, frames):
        super().bind(sample_rate, frames)
        args.below_nyquist("eq", "HIGH", self.band[1], sample_rate)
        if self.taps is None:
            self.taps = band_equaliser.default_length(self.sample_rate, *self.band, self.db)
            if self.taps is None:
                raise UsageError(f"eq: no length up to {LONGEST} taps keeps "
                                 f"{args.show(self.db, 'dB')} within 1 dB over "
                                 f"{args.show(self.band[0], 'Hz')} .. "
                                 f"{args.show(self.band[1], 'Hz')}; give TAPS")

    def apply(self, block, low, high, state, block_size, out=None):
        if out is None:
            out = np.empty_like(block)
        delay = (self.taps - 1) // 2
        with tobremak.FIRFilter(self.sample_rate, self.taps, tobremak.Kind.BANDPASS, *self.band,
                                tobremak.Window.SINC, 1.0) as bandpass:
            for start in range(0, block.size, block_size):
                stop = start + block_size
                bandpass.process(block[start:stop], out=out[start:stop])
        k = 10.0 ** (self.db / 20.0) - 1.0
        # out[i] = x[i - delay] + k * b[i]; the first taps - 1 outputs are priming, dropped.
        kept = out[self.taps - 1:]
        np.multiply(kept, k, out=kept)
        np.add(block[self.taps - 1 - delay:block.size - delay], kept, out=kept)
        return band_equaliser.canonical_nans(kept)


class EqualiserChannel(WindowEffect):
    name = "eqchannel"
    usage = "eqchannel LOW HIGH DB [TAPS] [RANGE]"
    summary = "the library's equaliser channel (undelayed input plus lagging band filters)"
    details = ("TAPS: odd, 7 .. 4095 (default 101); RANGE: the largest gain in dB (default 12), "
               "|DB| <= RANGE. The channel mixes its input, undelayed, with band filters that lag "
               "by (TAPS - 1) / 2 samples: the two comb against each other, so the band's gain "
               "and the rest of the spectrum ripple (+6 dB asked gives about -2 .. +10 dB); for "
               "a band equaliser use eq. That mix is the effect, so it cannot be aligned: its "
               "output is never shifted, with or without --keep-latency.")
    example = "tobremak process in.wav out.wav eqchannel 800 1200 6"
    most = 5
    aligned = False

    def __init__(self, words, options):
        super().__init__(words, options)
        _missing(EqualiserChannel, words, 3)
        self.band = band_edges("eqchannel", words)
        self.db = args.number("eqchannel", "DB", words[2])
        self.taps = args.taps("eqchannel", words[3]) if len(words) > 3 else 101
        self.range = 12.0
        if len(words) > 4:
            self.range = args.within("eqchannel", "RANGE",
                                     args.number("eqchannel", "RANGE", words[4]), 0.0, 200.0,
                                     "dB")
        if abs(self.db) > self.range:
            raise UsageError(f"eqchannel: DB {args.show(self.db, 'dB')} is outside the range "
                             f"-{args.show(self.range)} .. {args.show(self.range, 'dB')} "
                             "(give a larger RANGE)")

    def bind(self, sample_rate, frames):
        Effect.bind(self, sample_rate, frames)
        args.below_nyquist("eqchannel", "HIGH", self.band[1], sample_rate)

    def record(self):
        channel = tobremak.EqualiserChannel(self.sample_rate, self.taps, *self.band, self.range)
        channel.set_gain(self.db)
        return channel


class Fade(Effect):
    name = "fade"
    usage = "fade in|out SECONDS [linear|exponential] [FLOOR_DB]"
    summary = "fade in over the first SECONDS or out over the last SECONDS"
    details = ("in ramps from the floor up to unity, out from unity down to the floor over the "
               "last round(SECONDS x rate) samples (from the first sample when the file is "
               "shorter). The ramp is linear (the default), which runs to silence, or exponential, "
               "from or to FLOOR_DB (below 0, default -60 dB).")
    example = "tobremak process in.wav out.wav fade in 0.5 fade out 2 exponential -50"
    kind = TIMED
    most = 4

    def __init__(self, words, options):
        super().__init__(words, options)
        _missing(Fade, words, 2)
        self.direction = args.choice("fade", "direction", words[0], ("in", "out"))
        self.seconds = args.number("fade", "SECONDS", words[1])
        if self.seconds <= 0:
            raise UsageError(f"fade: SECONDS {args.show(self.seconds, 's')} is not above 0 s")
        self.linear = True
        if len(words) > 2:
            self.linear = args.choice("fade", "shape", words[2],
                                      ("linear", "exponential")) == "linear"
        self.floor_db = -60.0
        if len(words) > 3:
            if self.linear:
                raise UsageError("fade: FLOOR_DB applies to an exponential fade only; a linear "
                                 "fade runs to silence")
            self.floor_db = args.number("fade", "FLOOR_DB", words[3])
            if not -300.0 <= self.floor_db < 0.0:
                raise UsageError(f"fade: FLOOR_DB {args.show(self.floor_db, 'dB')} is not from "
                                 "-300 dB to below 0 dB")
        self._cursor = (0, 0.0)

    def bind(self, sample_rate, frames):
        super().bind(sample_rate, frames)
        # In samples, compared as a float first: SECONDS x rate may overflow to infinity.
        ramp = self.seconds * self.sample_rate
        self.start = 0 if self.direction == "in" or ramp >= frames else \
            max(0, frames - int(round(ramp)))
        try:
            with self.record() as record:
                self.sample_period = record.record.samplePeriod
        except tobremak.TobremakError as error:
            raise UsageError(f"fade: {error}") from None
        self._cursor = (0, 0.0)

    def record(self):
        floor = 0.0 if self.linear else 10.0 ** (self.floor_db / 20.0)
        return tobremak.Fade(1.0, floor, self.seconds, self.sample_rate,
                             fade_out=self.direction == "out", linear=self.linear)

    def plan(self, low, high):
        """The fade's position at max(low, start): the position of one record over the file,
        reached by the same repeated additions of the sample period from 0.0."""
        target = max(low, self.start) - self.start
        done, position = self._cursor
        if target < done:
            done, position = 0, 0.0
        if target > done:
            steps = np.full(target - done + 1, self.sample_period)
            steps[0] = position
            # add.accumulate adds strictly in order, one addition per sample, like the record.
            position = float(np.add.accumulate(steps)[-1])
        self._cursor = (target, position)
        return position

    def apply(self, block, low, high, state, block_size, out=None):
        first = max(low, self.start) - low
        if first < block.size:
            ramp = block[first:]
            with self.record() as record:
                record.record.position = state
                for start in range(0, ramp.size, block_size):
                    stop = start + block_size
                    record.process(ramp[start:stop], out=ramp[start:stop])
        return block


EFFECTS = {effect.name: effect for effect in (
    Gain, Lowpass, Highpass, Bandpass, Bandstop, Median, Minimum, Maximum, Equaliser,
    EqualiserChannel, Fade, Rectify)}
# remix and norm, which look across channels or over the file (mixing.py).
from .mixing import EFFECTS as _MIXING  # noqa: E402 - they build on Effect above
EFFECTS.update(_MIXING)


def parse_chain(words, options):
    """The effects named in words ('lowpass 1000 101 gain -3' ...), in order."""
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
        chain.append(effect_class(own, options))
    return chain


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
