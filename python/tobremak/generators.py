"""Signal generators: the sine and cosine oscillator with its white and pink noise, and the on/off
pulser. Each call continues where the previous one on the same generator stopped."""

import numpy as np

from . import _blocks, _native
from ._record import Record
from .errors import Check, Status, check, explain, finite

_fast = _native.fast

# TOBREMA_initOsc's checks, in its order.
INIT_OSC_CHECKS = (
    Check(Status.ERR_FREQUENCY, "frequency", "above 0 Hz"),
    Check(Status.ERR_SAMPLE_RATE, "sample_rate", "above 0 Hz"),
)

# TOBREMA_initOnOffPulser's checks, in its order.
INIT_PULSER_CHECKS = INIT_OSC_CHECKS + (
    Check(Status.ERR_SHAPE, "period_to_on_ratio", "at least 1.0"),
)


class Oscillator(Record):
    """out[i] = (sin(2 pi frequency t + phase) + offset) * amplitude, t advancing by one sample
    period per sine or cosine sample (phase in degrees). The same record drives the noise
    generators, which use its amplitude only.

    The noise comes from one random source shared by the whole process: 32768 levels (15 bits), a
    linear congruential generator seeded once, when the library is loaded, from the clock in whole
    seconds. Two processes that load the library in the same second, and every worker forked from
    one process, produce the same noise. Calls on different threads never share a value.

    Parameters:
        frequency: Hz, above 0.
        sample_rate: Hz, above 0.
        amplitude: the peak (a factor); phase: degrees; offset: added before the amplitude.

    Raises:
        TobremakError: a setting was refused; its parameter and status say which and why.
    """

    _noun = "oscillator"

    def __init__(self, frequency, sample_rate, amplitude=1.0, phase=0.0, offset=0.0):
        frequency, sample_rate = float(frequency), float(sample_rate)
        amplitude, phase, offset = float(amplitude), float(phase), float(offset)
        finite(Status.ERR_FREQUENCY, frequency=frequency)
        finite(Status.ERR_SAMPLE_RATE, sample_rate=sample_rate)
        finite(None, amplitude=amplitude, phase=phase, offset=offset)
        arguments = (phase, amplitude, frequency, sample_rate, offset)
        record = _native.TOBREMA_Osc()
        settings = dict(frequency=frequency, sample_rate=sample_rate)
        check(_native.initOsc(record, *arguments), explain(INIT_OSC_CHECKS, settings))
        self._adopt(record, setup=(_native.initOsc, arguments))

    def sine(self, count=None, *, out=None):
        """count samples of the sine, or as many as out holds (a one-dimensional float64 or float32
        array) written into out; returns the array."""
        return _blocks.generate(self, _fast.SineOsc, count, out)

    def cosine(self, count=None, *, out=None):
        """The same with cosine, continuing the same timeline."""
        return _blocks.generate(self, _fast.CosineOsc, count, out)

    def white_noise(self, count=None, *, out=None):
        """Uniform white noise in -amplitude .. +amplitude: amplitude * (2 r / 32767 - 1) for
        values r = 0 .. 32767 of the process-wide random source."""
        return _blocks.generate(self, _fast.WhiteNoiseOsc, count, out)

    def pink_noise(self, count=None, *, out=None):
        """Pink noise (about -3 dB per octave), its filter state kept from call to call; drawn
        from the same process-wide source as white_noise."""
        return _blocks.generate(self, _fast.PinkNoiseOsc, count, out)

    def reset(self):
        """Sets the oscillator up again with its settings: time back to 0, pink state cleared."""
        self._reset()

    @property
    def frequency(self):
        """The frequency in Hz."""
        return self._live().frequency

    @property
    def sample_rate(self):
        """The sample rate in Hz."""
        return self._live().sampleRate

    @property
    def amplitude(self):
        """The amplitude (a factor)."""
        return self._live().amplitude

    @property
    def phase(self):
        """The start phase in degrees."""
        return self._live().phase

    @property
    def offset(self):
        """The offset added to the sine before the amplitude."""
        return self._live().offset

    @property
    def elapsed(self):
        """Seconds of sine or cosine produced since set-up."""
        return self._live().elapsed

    @property
    def pink_state(self):
        """A copy of the pink-noise filter's seven state values."""
        return np.array(self._live().pinkState[:])

    def __repr__(self):
        if self._closing:
            return "<Oscillator closed>"
        return (f"<Oscillator {self.frequency!r} Hz at {self.sample_rate!r} Hz "
                f"amplitude={self.amplitude!r} elapsed={self.elapsed!r}>")


class Pulser(Record):
    """An on/off pulse train: in every period on_level for period / period_to_on_ratio seconds,
    then off_level (a ratio of 1.0 is always on). phase is the start phase in degrees.

    Parameters:
        frequency: pulses per second, above 0.
        sample_rate: Hz, above 0.
        period_to_on_ratio: the period over the on time, at least 1.0.
        on_level, off_level: the two output values.
        phase: the start phase in degrees.

    Raises:
        TobremakError: a setting was refused; its parameter and status say which and why.
    """

    _noun = "pulser"

    def __init__(self, frequency, sample_rate, period_to_on_ratio=2.0, on_level=1.0,
                 off_level=0.0, phase=0.0):
        frequency, sample_rate = float(frequency), float(sample_rate)
        period_to_on_ratio = float(period_to_on_ratio)
        phase, on_level, off_level = float(phase), float(on_level), float(off_level)
        finite(Status.ERR_FREQUENCY, frequency=frequency)
        finite(Status.ERR_SAMPLE_RATE, sample_rate=sample_rate)
        finite(Status.ERR_SHAPE, period_to_on_ratio=period_to_on_ratio)
        finite(None, on_level=on_level, off_level=off_level, phase=phase)
        arguments = (phase, on_level, off_level, frequency, sample_rate, period_to_on_ratio)
        record = _native.TOBREMA_PulserState()
        settings = dict(frequency=frequency, sample_rate=sample_rate,
                        period_to_on_ratio=period_to_on_ratio)
        check(_native.initOnOffPulser(record, *arguments), explain(INIT_PULSER_CHECKS, settings))
        self._adopt(record, setup=(_native.initOnOffPulser, arguments))

    def generate(self, count=None, *, out=None):
        """count samples of the pulse train (or as many as out holds)."""
        return _blocks.generate(self, _fast.OnOffPulser, count, out)

    def reset(self):
        """Sets the pulser up again with its settings: the train starts over at its phase."""
        self._reset()

    @property
    def frequency(self):
        """The frequency in Hz."""
        return self._live().frequency

    @property
    def sample_rate(self):
        """The sample rate in Hz."""
        return self._live().sampleRate

    @property
    def period(self):
        """The period in seconds."""
        return self._live().period

    @property
    def on_time(self):
        """The on time of each period in seconds."""
        return self._live().onTime

    @property
    def on_level(self):
        """The output while on."""
        return self._live().onLevel

    @property
    def off_level(self):
        """The output while off."""
        return self._live().offLevel

    @property
    def phase(self):
        """The start phase in degrees."""
        return self._live().phase

    @property
    def cycle_time(self):
        """Seconds into the current period."""
        return self._live().cycleTime

    def __repr__(self):
        if self._closing:
            return "<Pulser closed>"
        return (f"<Pulser {self.frequency!r} Hz at {self.sample_rate!r} Hz "
                f"on_time={self.on_time!r} s>")
