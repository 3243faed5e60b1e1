"""Fades: a linear or exponential gain ramp from one level to another."""

import math

from . import _blocks, _native
from ._record import Record, channel_count, make_records
from .errors import Check, Status, explain, finite


_BOTH_NON_ZERO = ("out of range: an exponential fade needs two non-zero levels, got "
                  "{upper_level!r} and {lower_level!r}")

# TOBREMA_initFade's checks, in its order.
INIT_FADE_CHECKS = (
    Check(Status.ERR_SAMPLE_RATE, "sample_rate", "above 0 Hz"),
    Check(Status.ERR_SHAPE, "upper_level",
          "out of range: must be above lower_level ({lower_level!r}), got {upper_level!r}",
          lambda s: s["upper_level"] <= s["lower_level"], form="plain"),
    Check(Status.ERR_SHAPE, "duration", "above 0 s", lambda s: s["duration"] <= 0),
    Check(Status.ERR_SHAPE, "upper_level", _BOTH_NON_ZERO,
          lambda s: not s["linear"] and s["upper_level"] == 0, form="plain"),
    Check(Status.ERR_SHAPE, "lower_level", _BOTH_NON_ZERO,
          lambda s: not s["linear"] and s["lower_level"] == 0, form="plain"),
    Check(Status.ERR_SHAPE, "duration", "out of range: a ramp from {lower_level!r} to "
          "{upper_level!r} over {duration!r} s is steeper than a double can hold",
          lambda s: s["linear"], form="plain"),
    Check(Status.ERR_SHAPE, "lower_level", "out of range: the ratio of the levels is too large "
          "for an exponential ramp over {duration!r} s", form="plain"),
)


def _set_position(record, seconds):
    record.position = seconds


class Fade(Record):
    """Multiplies blocks by a gain that runs from upper_level to lower_level (fade_out) or the other
    way over duration seconds, linearly or exponentially, and then stays at the end level.

    The levels are checked as given (upper_level above lower_level) and then used as magnitudes:
    Fade(0.5, -1.0, ...) passes the check and fades from 0.5 to 1.0, so with fade_out=True it
    gets louder.

    Parameters:
        upper_level, lower_level: the gains (factors) at the two ends, upper above lower.
        duration: the ramp's length in seconds, above 0.
        sample_rate: Hz, above 0.
        fade_out: True runs from upper to lower, False from lower to upper.
        linear: True for a straight ramp, False for an exponential one (both levels non-zero).
        channels: the number of channels, one record each (all on the same ramp).

    Raises:
        TobremakError: a setting was refused; its parameter and status say which and why.
    """

    _noun = "fade"

    def __init__(self, upper_level, lower_level, duration, sample_rate, fade_out=True,
                 linear=True, channels=1):
        upper_level, lower_level = float(upper_level), float(lower_level)
        duration, sample_rate = float(duration), float(sample_rate)
        channels = channel_count(channels)
        finite(Status.ERR_SAMPLE_RATE, sample_rate=sample_rate)
        finite(Status.ERR_SHAPE, upper_level=upper_level, lower_level=lower_level,
               duration=duration)
        arguments = (upper_level, lower_level, int(bool(fade_out)), int(bool(linear)), duration,
                     sample_rate)
        settings = dict(upper_level=upper_level, lower_level=lower_level, duration=duration,
                        sample_rate=sample_rate, linear=bool(linear))
        records = make_records(_native.TOBREMA_Fade, _native.initFade, arguments, channels,
                               explain(INIT_FADE_CHECKS, settings))
        self._adopt(records, setup=(_native.initFade, arguments))

    process = _blocks.block_method(_native.fast.doFade, True, """Applies the ramp to a block.

        Parameters:
            block: the samples, one-dimensional for one channel, (frames, channels) for several
                (or (channels, frames) with axis=1); dtypes as FIRFilter.process.
            out: an array of the block's shape, float64 or float32 (it may be the block itself),
                or None for a new one.
            axis: the axis that runs over time, for several channels.

        Returns:
            The faded samples (out when given).
        """)

    def reset(self):
        """Sets the fade up again with its settings: the ramp starts over."""
        self._reset()

    def at_position(self, seconds):
        """Moves every channel to seconds since set-up, as if that much had been faded already,
        and returns the fade: the next block gets the gains from that point of the ramp on.
        `Fade(...).at_position(t)` is the fade of a stream t seconds in, for a part of a long
        signal that starts there.

        The position the record itself reaches after n samples is n additions of the sample
        period, which may differ from n / sample_rate in the last bits: a caller that needs those
        exact gains passes the position so reached.

        Parameters:
            seconds: the position, a finite number of seconds, at least 0.

        Returns:
            This fade.

        Raises:
            ValueError: seconds is negative, NaN or infinite.
        """
        seconds = float(seconds)
        if not 0.0 <= seconds < math.inf:
            raise ValueError(f"seconds out of range: must be a finite number at least 0, got "
                             f"{seconds!r}")
        self._each_locked(_set_position, seconds)
        return self

    @property
    def position(self):
        """Seconds since set-up (of the first channel)."""
        return self._live().position

    @property
    def start_gain(self):
        """The gain at the start of the ramp."""
        return self._live().startGain

    @property
    def end_gain(self):
        """The gain at the end of the ramp, kept after it."""
        return self._live().endGain

    @property
    def duration(self):
        """The ramp's length in seconds."""
        return self._live().duration

    @property
    def sample_rate(self):
        """The sample rate in Hz."""
        return self._live().sampleRate

    @property
    def linear(self):
        """True for a straight ramp, False for an exponential one."""
        return bool(self._live().linear)

    @property
    def fade_out(self):
        """True when the ramp runs from upper_level to lower_level."""
        return bool(self._live().fadeOut)

    def __repr__(self):
        if self._closing:
            return "<Fade closed>"
        shape = "linear" if self.linear else "exponential"
        return (f"<Fade {shape} {self.start_gain!r} -> {self.end_gain!r} over "
                f"{self.duration!r} s, position={self.position!r}>")
