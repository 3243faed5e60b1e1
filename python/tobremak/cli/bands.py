"""The frequencies and lengths the filters and the equaliser take, read and checked in one place
for `process` and `design`: a band's edges from its words, the check against half the sample rate,
and the automatic lengths with the messages that say why none was found."""

import tobremak
from tobremak import band_equaliser

from . import arguments as args
from . import stopband
from .errors import UsageError

# The longest linear filter and equaliser.
LONGEST = stopband.LONGEST
# The most an automatic design is asked to attenuate: beyond it the taps' rounding decides.
MOST_ATTENUATION = 200.0


def band_edges(owner, words, sample_rate=None):
    """(LOW, HIGH) from the words LOW HIGH: each at least 1 Hz (and below half the sample rate
    when it is known), LOW not above HIGH."""
    low = args.frequency(owner, "LOW", words[0], sample_rate)
    high = args.frequency(owner, "HIGH", words[1], sample_rate)
    if low > high:
        raise UsageError(f"{owner}: LOW {args.show(low, 'Hz')} is above HIGH "
                         f"{args.show(high, 'Hz')}")
    return low, high


def below_half_rate(owner, named, sample_rate):
    """Refuses the first of named, (what, frequency) pairs in order, that is not below half the
    sample rate."""
    for what, value in named:
        args.below_nyquist(owner, what, value, sample_rate)


def automatic_length(owner, kind, sample_rate, cutoff, attenuation):
    """The automatic low-pass or high-pass length (stopband.shortest_length); UsageError naming
    owner when the design cannot be made or no length up to LONGEST attains attenuation."""
    if not 0.0 < attenuation <= MOST_ATTENUATION:
        raise UsageError(f"{owner}: --attenuation {args.show(attenuation, 'dB')} is not above "
                         f"0 dB and at most {args.show(MOST_ATTENUATION, 'dB')}")
    if not stopband.has_stopband(kind, sample_rate, cutoff):
        raise UsageError(f"{owner}: the stopband would start at "
                         f"{args.show(2.0 * cutoff, 'Hz')}, not below half the sample rate "
                         f"({args.show(0.5 * sample_rate, 'Hz')}); give TAPS")
    length = stopband.shortest_length(kind, sample_rate, cutoff, attenuation)
    if length is None:
        f0 = stopband.stopband_start(kind, cutoff)
        where = f"above {args.show(f0, 'Hz')}" if kind == tobremak.Kind.LOWPASS else \
            f"below {args.show(f0, 'Hz')}"
        raise UsageError(f"{owner}: no odd length from {stopband.SHORTEST} to {LONGEST} keeps "
                         f"the response of a {args.show(float(cutoff), 'Hz')} cut-off {where} "
                         f"at or below -{args.show(float(attenuation), 'dB')}; give TAPS or a "
                         "smaller --attenuation")
    return length


def equaliser_length(owner, sample_rate, band, db):
    """The equaliser's automatic length (band_equaliser.default_length); UsageError naming owner
    when none up to LONGEST keeps its bounds."""
    length = band_equaliser.default_length(sample_rate, *band, db)
    if length is None:
        raise UsageError(f"{owner}: no length up to {LONGEST} taps keeps "
                         f"{args.show(db, 'dB')} within 1 dB over {args.show(band[0], 'Hz')} .. "
                         f"{args.show(band[1], 'Hz')}; give TAPS")
    return length
