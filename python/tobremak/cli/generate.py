"""`tobremak generate OUT SECONDS SIGNAL [ARG...]`: a test signal from the library's generators."""

import math
import os
import tempfile

import numpy as np
import soundfile

import tobremak

from . import arguments as args
from . import audio, quantise
from .effect import Frozen
from .errors import UsageError, Warnings
from .parsing import Parser, add_output_encoding, parse_with_words, positive_int, sample_rate
from .progress import progress

BLOCK = 65536
DEFAULT_LEVEL = -6.0

EPILOG = """\
signals:
{signals}

Each channel runs its own generator (the noise differs from channel to channel).

examples:
  tobremak generate tone.wav 5 sine 1000 -20
  tobremak generate noisy.wav 10 sine 1000 -12 pink -30
  tobremak generate noise.flac 60 pink -12 --channels 2 --rate 44100 --subtype PCM_16
  tobremak generate clicks.wav 2 pulse 4 100 0
"""

VALUED = {"--rate", "--channels", "--subtype", "--quality", "--type", "--dither", "--seed"}


def parser():
    signals = "\n".join(f"  {signal.usage:<34} {signal.text}" for signal in SIGNALS.values())
    result = Parser("generate", description="Writes SECONDS of a generated signal, or of the sum "
                    "of several, to OUT.",
                    epilog=EPILOG.format(signals=signals))
    result.add_argument("output", metavar="OUT", help="the sound file to write")
    result.add_argument("seconds", metavar="SECONDS", help="duration in seconds")
    result.add_argument("words", metavar="SIGNAL [ARG...]", nargs="*",
                        help="the signal; several are added")
    result.add_argument("--rate", type=sample_rate, default=48000, help="sample rate in Hz "
                        "(default 48000)")
    result.add_argument("--channels", type=positive_int, default=1, help="channels (default 1)")
    result.add_argument("--subtype", type=str.upper, metavar="SUBTYPE",
                        help="sample format, any libsndfile writes for OUT's format (default "
                             "PCM_24, or the nearest OUT's format holds)")
    add_output_encoding(result)
    quantise.add_options(result)
    result.add_argument("--quiet", "-q", action="store_true", help="no warnings, no progress")
    return result


def _amplitude(db):
    return 0.0 if db == -math.inf else 10.0 ** (db / 20.0)


def _level(name, words, index, default=DEFAULT_LEVEL):
    """The level in dBFS of words[index] (default when it is not given), at most 40 dBFS."""
    if len(words) <= index:
        return default
    value = args.level(name, "level", words[index])
    if value > 40.0:
        raise UsageError(f"{name}: level {args.show(value, 'dB')} is above 40 dBFS")
    return value


class Signal(Frozen):
    """One signal of the sum as its words give it: parse() reads them, bind() makes the signal
    for the sample rate."""

    name = ""
    usage = ""
    text = ""
    least = 0  # fewest arguments
    most = 0  # most arguments

    @classmethod
    def parse(cls, words):
        if len(words) > cls.most:
            raise UsageError(f"{cls.name}: too many arguments ('{words[cls.most]}'); usage: "
                             f"{cls.usage}")
        if len(words) < cls.least:
            raise UsageError(f"{cls.name}: missing arguments; usage: {cls.usage}")
        return cls._parse(words)

    @classmethod
    def _parse(cls, words):
        raise NotImplementedError

    def check(self, sample_rate):
        """Refuses what the sample rate does not allow."""

    def bind(self, sample_rate):
        self.check(sample_rate)
        return BoundSignal(self, float(sample_rate))

    # What the bound signal runs: a channel's generator, count samples drawn from it, and the peak
    # each channel is scaled to afterwards (None: drawn at its level).
    peak = None

    def record(self, sample_rate):
        raise NotImplementedError

    def draw(self, record, count):
        raise NotImplementedError


class BoundSignal:
    """A signal at one sample rate: its generator records and their samples."""

    def __init__(self, settings, sample_rate):
        self.settings, self.sample_rate = settings, sample_rate
        self.peak = settings.peak

    def record(self):
        """A new generator for one channel."""
        return self.settings.record(self.sample_rate)

    def draw(self, record, count):
        return self.settings.draw(record, count)


class _Periodic(Signal):
    least = 1

    fields = ("hz",)

    def check(self, sample_rate):
        args.below_nyquist(self.name, "frequency", self.hz, sample_rate)


class Sine(_Periodic):
    name = "sine"
    usage = "sine HZ [LEVEL_DB] [PHASE_DEG]"
    text = ("a sine of peak LEVEL_DB (default -6 dBFS), starting at PHASE_DEG "
            "degrees (default 0)")
    most = 3

    fields = ("hz", "level_db", "phase")

    @classmethod
    def _parse(cls, words):
        hz = args.frequency(cls.name, "frequency", words[0])
        level_db = _level(cls.name, words, 1)
        phase = args.number(cls.name, "phase", words[2]) if len(words) > 2 else 0.0
        return cls(hz, level_db, phase)

    def record(self, sample_rate):
        return tobremak.Oscillator(self.hz, sample_rate, amplitude=_amplitude(self.level_db),
                                   phase=self.phase)

    def draw(self, record, count):
        return record.sine(count)


class Cosine(Sine):
    name = "cosine"
    usage = "cosine HZ [LEVEL_DB] [PHASE_DEG]"
    text = "the same with cosine"

    def draw(self, record, count):
        return record.cosine(count)


class White(Signal):
    name = "white"
    usage = "white [LEVEL_DB]"
    text = "uniform white noise, peak LEVEL_DB (default -6 dBFS)"
    most = 1

    fields = ("level_db",)

    @classmethod
    def _parse(cls, words):
        return cls(_level(cls.name, words, 0))

    def record(self, sample_rate):
        return tobremak.Oscillator(1.0, sample_rate, amplitude=_amplitude(self.level_db))

    def draw(self, record, count):
        return record.white_noise(count)


class Pink(White):
    name = "pink"
    usage = "pink [LEVEL_DB]"
    text = ("pink noise (-3 dB per octave), each channel scaled so that its peak is "
            "LEVEL_DB (default -6 dBFS)")

    @property
    def peak(self):
        return _amplitude(self.level_db)

    def record(self, sample_rate):
        return tobremak.Oscillator(1.0, sample_rate, amplitude=1.0)

    def draw(self, record, count):
        return record.pink_noise(count)


class Pulse(_Periodic):
    name = "pulse"
    usage = "pulse HZ [RATIO] [ON] [OFF]"
    text = ("an on/off pulse train: ON dBFS (default -6) for 1/RATIO of each period "
            "(RATIO >= 1, default 2), then OFF dBFS (default -inf, silence)")
    most = 4

    fields = ("hz", "ratio", "on_db", "off_db")

    @classmethod
    def _parse(cls, words):
        hz = args.frequency(cls.name, "frequency", words[0])
        ratio = args.number(cls.name, "RATIO", words[1]) if len(words) > 1 else 2.0
        if ratio < 1.0:
            raise UsageError(f"pulse: RATIO {args.show(ratio)} is below 1")
        return cls(hz, ratio, _level(cls.name, words, 2), _level(cls.name, words, 3, -math.inf))

    def record(self, sample_rate):
        return tobremak.Pulser(self.hz, sample_rate, period_to_on_ratio=self.ratio,
                               on_level=_amplitude(self.on_db), off_level=_amplitude(self.off_db))

    def draw(self, record, count):
        return record.generate(count)


SIGNALS = {signal.name: signal for signal in (Sine, Cosine, White, Pink, Pulse)}


def parse_signals(words):
    """The settings of the signals of words ('sine 1000 -12 pink -30'), in order."""
    if not words:
        raise UsageError(f"generate: no signal given (signals: {', '.join(SIGNALS)})")
    name = words[0].lower()
    if name not in SIGNALS:
        raise UsageError(f"generate: unknown signal '{words[0]}' (signals: {', '.join(SIGNALS)})")
    return tuple(SIGNALS[own[0].lower()].parse(own[1:]) for own in _split(words))


def _split(words):
    """The signals of words ('sine 1000 -12 pink -30'), each a list of its words."""
    if not words:
        raise UsageError(f"generate: no signal given (signals: {', '.join(SIGNALS)})")
    signals = []
    for word in words:
        if word.lower() in SIGNALS or not signals:
            signals.append([word])
        else:
            signals[-1].append(word)
    return signals


def _blocks(frames):
    for start in range(0, frames, BLOCK):
        yield min(BLOCK, frames - start)


class _Source:
    """One signal (a BoundSignal) on every channel: a generator record per channel."""

    def __init__(self, signal, channels):
        self.records = [signal.record() for _ in range(channels)]
        self.draw = signal.draw

    def block(self, count):
        return np.stack([self.draw(record, count) for record in self.records], axis=1)

    def close(self, unwinding=False):
        """Closes the records. unwinding: an exception (a Ctrl-C in the middle of a record's
        call) is on its way out, which a record that cannot close yet must not hide."""
        for record in self.records:
            try:
                record.close()
            except Exception:  # noqa: BLE001 - the exception on its way out tells the story
                if not unwinding:
                    raise


def _close(sources, unwinding):
    for source in sources:
        if source is not None:
            source.close(unwinding)


def main(argv):
    options = parse_with_words(parser(), argv, VALUED)
    seconds = args.number("generate", "SECONDS", options.seconds)
    if not 0 < seconds <= 86400 * 7:
        raise UsageError(f"generate: SECONDS {args.show(seconds, 's')} is not above 0 s and at "
                         "most a week")
    rate = options.rate
    signals = [signal.bind(rate) for signal in parse_signals(options.words)]
    frames = int(round(seconds * rate))
    file_format, subtype = audio.output_format(options.output, options.subtype, "PCM_24",
                                               options.type, Warnings(options.quiet).note)
    clipping = quantise.Reduction(subtype, options.channels, options.dither, options.seed)
    bar = progress(frames, "frame", options.quiet, "generate")
    try:
        with audio.AtomicOutput(options.output, rate, options.channels, file_format,
                                subtype, options.quality, Warnings(options.quiet).note) as sink:
            _write(sink, options, signals, frames, clipping, bar)
    finally:
        bar.close()
    message = clipping.warning(options.output)
    if message:
        Warnings(options.quiet)(message)
    return 0


def _write(sink, options, signals, frames, clipping, bar):
    """The sum of the signals, in the order given. A signal scaled to its peak (pink noise) is
    drawn first into a temporary file of doubles beside OUT and read back scaled: noise cannot be
    drawn twice."""
    channels = options.channels
    scaled = [signal for signal in signals if signal.peak is not None]
    directory = os.path.dirname(os.path.abspath(options.output))
    draft = None
    try:
        factors = []
        if scaled:
            handle, draft = tempfile.mkstemp(prefix=".generate.", suffix=".part", dir=directory)
            os.close(handle)
            factors = _draw_scaled(draft, options, scaled, frames)
        sources = [_Source(signal, channels) if signal.peak is None else None
                   for signal in signals]
        store = soundfile.SoundFile(draft) if draft else None
        unwinding = True
        first = 0
        try:
            for count in _blocks(frames):
                drafted = store.read(count, dtype="float64", always_2d=True) if store else None
                block = None
                next_scaled = 0
                for source in sources:
                    if source is None:
                        part = np.empty((count, channels))
                        for channel in range(channels):
                            column = next_scaled * channels + channel
                            part[:, channel] = tobremak.amp(factors[column], drafted[:, column])
                        next_scaled += 1
                    else:
                        part = source.block(count)
                    block = part if block is None else block + part
                clipping.add(_reduced(clipping, block, first))
                sink.write(block)
                first += count
                bar.update(count)
            unwinding = False
        finally:
            if store is not None:
                store.close()
            _close(sources, unwinding)
    finally:
        # A failure leaves through the output, which names OUT.
        if draft is not None:
            os.unlink(draft)


def _draw_scaled(draft, options, scaled, frames):
    """Draws the signals that are scaled to their peak into draft, a column per signal and
    channel; returns each column's factor."""
    channels = options.channels
    sources = [_Source(signal, channels) for signal in scaled]
    largest = np.zeros(channels * len(scaled))
    unwinding = True
    try:
        with soundfile.SoundFile(draft, "w", samplerate=options.rate,
                                 channels=channels * len(scaled), format="WAV",
                                 subtype="DOUBLE") as store:
            for count in _blocks(frames):
                block = np.concatenate([source.block(count) for source in sources], axis=1)
                if block.size:
                    np.maximum(largest, np.max(np.abs(block), axis=0), out=largest)
                store.write(block)
        unwinding = False
    finally:
        _close(sources, unwinding)
    peaks = np.repeat([signal.peak for signal in scaled], channels)
    return [peak / value if value > 0 else 0.0 for peak, value in zip(peaks, largest)]


def _reduced(reduction, block, first):
    """Reduces block (frames first .., every channel) in place to OUT's subtype; returns the
    counts of each channel."""
    counts = []
    for channel in range(block.shape[1]):
        column = np.array(block[:, channel])  # contiguous, and the block's own
        counts.append(reduction.count(column, first, channel))
        if reduction.active:
            block[:, channel] = column
    return counts
