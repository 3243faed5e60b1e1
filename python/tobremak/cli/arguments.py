"""The numbers and words of effect and signal arguments, read with one-line messages that name the
effect, the argument and the range allowed."""

import math

from .errors import UsageError


def number(owner, what, text, unit=""):
    """text as a finite float; owner ('lowpass') and what ('cut-off') name it in the message."""
    try:
        value = float(text)
    except ValueError:
        raise UsageError(f"{owner}: {what} '{text}' is not a number") from None
    if not math.isfinite(value):
        raise UsageError(f"{owner}: {what} must be a finite number, got '{text}'")
    return value


def level(owner, what, text):
    """A level in dB where '-inf' (silence) is allowed too."""
    if text.strip().lower() in ("-inf", "-infinity"):
        return -math.inf
    return number(owner, what, text, "dB")


def within(owner, what, value, low, high, unit=""):
    """value, refused unless low <= value <= high."""
    if not low <= value <= high:
        raise UsageError(f"{owner}: {what} {show(value, unit)} is outside "
                         f"{show(low)} .. {show(high, unit)}")
    return value


def integer(owner, what, text):
    try:
        return int(text, 10)
    except ValueError:
        raise UsageError(f"{owner}: {what} '{text}' is not a whole number") from None


def taps(owner, text, low=7, high=4095):
    """An odd filter length from low to high."""
    count = integer(owner, "TAPS", text)
    if not (low <= count <= high and count % 2 == 1):
        raise UsageError(f"{owner}: TAPS {count} is not an odd number from {low} to {high}")
    return count


def choice(owner, what, text, choices):
    word = text.lower()
    if word not in choices:
        raise UsageError(f"{owner}: {what} '{text}' is not one of {', '.join(choices)}")
    return word


def show(value, unit=""):
    """A number as a person writes it: 1000 rather than 1000.0, and every digit it needs, so
    that a value just outside a range never reads as its edge."""
    if isinstance(value, float) and value.is_integer() and abs(value) < 1e15:
        text = str(int(value))
    else:
        text = repr(value) if isinstance(value, float) else str(value)
    return f"{text} {unit}".rstrip() if unit else text


def frequency(owner, what, text, sample_rate=None):
    """A frequency in Hz: at least 1 Hz, and below half the sample rate when that is known."""
    value = number(owner, what, text, "Hz")
    if value < 1:
        raise UsageError(f"{owner}: {what} {show(value, 'Hz')} is below 1 Hz")
    if sample_rate is not None:
        below_nyquist(owner, what, value, sample_rate)
    return value


def below_nyquist(owner, what, value, sample_rate):
    nyquist = 0.5 * sample_rate
    if value >= nyquist:
        raise UsageError(f"{owner}: {what} {show(value, 'Hz')} is not below half the sample "
                         f"rate ({show(nyquist, 'Hz')})")
