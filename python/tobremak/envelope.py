"""Fades: a linear or exponential gain ramp from one level to another."""

from . import _blocks, _native
from ._record import Record
from .errors import Status, check, finite, out_of_range


class Fade(Record):
    """Multiplies blocks by a gain that runs from upper_level to lower_level (fade_out) or the other
    way over duration seconds, linearly or exponentially, and then stays at the end level.

    The levels are checked as given (upper_level above lower_level) and then used as magnitudes:
    Fade(0.5, -1.0, ...) passes the check and fades from 0.5 to 1.0, so with fade_out=True it
    gets louder.
    """

    _noun = "fade"

    def __init__(self, upper_level, lower_level, duration, sample_rate, fade_out=True,
                 linear=True):
        upper_level, lower_level = float(upper_level), float(lower_level)
        duration, sample_rate = float(duration), float(sample_rate)
        finite(Status.ERR_SAMPLE_RATE, sample_rate=sample_rate)
        finite(Status.ERR_SHAPE, upper_level=upper_level, lower_level=lower_level,
               duration=duration)
        arguments = (upper_level, lower_level, int(bool(fade_out)), int(bool(linear)), duration,
                     sample_rate)
        record = _native.TOBREMA_Fade()
        status = _native.initFade(record, *arguments)

        def explain(code):
            if code == 3:
                return out_of_range("sample_rate", sample_rate, "above 0 Hz")
            if code == 10:
                # The same conditions, in the same order, as the library's checks.
                if upper_level <= lower_level:
                    return ("upper_level", f"out of range: must be above lower_level "
                            f"({lower_level!r}), got {upper_level!r}")
                if duration <= 0:
                    return out_of_range("duration", duration, "above 0 s")
                if not linear and (upper_level == 0 or lower_level == 0):
                    zero = "upper_level" if upper_level == 0 else "lower_level"
                    return (zero, "out of range: an exponential fade needs two non-zero levels, "
                            f"got {upper_level!r} and {lower_level!r}")
                if linear:
                    return ("duration", f"out of range: a ramp from {lower_level!r} to "
                            f"{upper_level!r} over {duration!r} s is steeper than a double can hold")
                return ("lower_level", "out of range: the ratio of the levels is too large for an "
                        f"exponential ramp over {duration!r} s")
            return None

        check(status, explain)
        self._adopt(record, setup=(_native.initFade, arguments))

    process = _blocks.block_method(_native.fast.doFade, True,
                                   "Applies the ramp to one block; out may be the block itself.")

    def reset(self):
        """Sets the fade up again with its settings: the ramp starts over."""
        self._reset()

    @property
    def position(self):
        """Seconds since set-up."""
        return self._live().position

    @property
    def start_gain(self):
        return self._live().startGain

    @property
    def end_gain(self):
        return self._live().endGain

    @property
    def duration(self):
        return self._live().duration

    @property
    def sample_rate(self):
        return self._live().sampleRate

    @property
    def linear(self):
        return bool(self._live().linear)

    @property
    def fade_out(self):
        return bool(self._live().fadeOut)

    def __repr__(self):
        if self.closed:
            return "<Fade closed>"
        shape = "linear" if self.linear else "exponential"
        return (f"<Fade {shape} {self.start_gain!r} -> {self.end_gain!r} over "
                f"{self.duration!r} s, position={self.position!r}>")
