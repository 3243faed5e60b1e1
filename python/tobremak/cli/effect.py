"""What every effect of `tobremak process` is: its settings, parsed from its words and never
changed, and the effect they make when bound to a file; the three kinds of effect, by what a chunk
needs to be run on its own."""


import tobremak

from .errors import UsageError

WINDOW, TIMED, STATELESS = "window", "timed", "stateless"

PARALLEL = {
    WINDOW: "runs on every core: each chunk in its own records, primed with the TAPS - 1 input "
            "samples before it (their output dropped), bit for bit one record over the file",
    TIMED: "runs on every core: each chunk's fade starts at the position one record would have "
           "reached there, by the same repeated additions of the sample period",
    STATELESS: "sample by sample, on every core",
}


class Frozen:
    """Values that are never changed once made: the attributes named by fields, given in that
    order to the constructor; compared, hashed and pickled by them."""

    fields = ()

    def __init__(self, *values):
        if len(values) != len(self.fields):
            raise TypeError(f"{type(self).__name__} takes {len(self.fields)} values "
                            f"({', '.join(self.fields)}), got {len(values)}")
        for name, value in zip(self.fields, values):
            object.__setattr__(self, name, value)

    def __setattr__(self, name, value):
        raise AttributeError(f"{type(self).__name__} is parsed once and never changed")

    __delattr__ = __setattr__

    def _values(self):
        return tuple(getattr(self, name) for name in self.fields)

    def __eq__(self, other):
        return type(other) is type(self) and other._values() == self._values()

    def __hash__(self):
        return hash((type(self), self._values()))

    def __repr__(self):
        values = ", ".join(f"{name}={getattr(self, name)!r}" for name in self.fields)
        return f"{type(self).__name__}({values})"

    def __reduce__(self):
        return type(self), self._values()


class Settings(Frozen):
    """One effect of the chain as its words give it: parse() reads them, bind() makes the effect
    for one file."""

    name = ""
    usage = ""
    summary = ""
    details = ""
    example = ""
    kind = STATELESS
    least = 0  # fewest arguments the effect takes
    most = 0  # most arguments the effect takes
    mixes_channels = False
    needs_peak = False

    @classmethod
    def parse(cls, words, options):
        """The settings from the effect's own words; options: the command's (--keep-latency,
        --attenuation)."""
        if len(words) < cls.least:
            raise UsageError(f"{cls.name}: missing arguments; usage: {cls.usage}")
        return cls._parse(list(words), options)

    @classmethod
    def _parse(cls, words, options):
        raise NotImplementedError

    def bind(self, sample_rate, frames):
        """The effect bound to a file of frames frames at sample_rate Hz (a new object)."""
        raise NotImplementedError


class Bound:
    """An effect bound to one file: what a chunk needs of its input, and its run over a
    stretch."""

    kind = STATELESS
    mixes_channels = False
    needs_peak = False

    def reach(self):
        """(left, right): input samples needed before and after a stretch of output."""
        return 0, 0

    def apply(self, block, low, high, state, blocks, out=None):
        """The output for frames low .. high from block, (channels, frames) over the effect's reach
        around them. state: what the planner worked out for the stretch (a timed effect's
        position, else None); blocks: runs a record over a stretch (chain.Blocks). Stateless and
        timed effects may work in block itself, window effects write into out (an array of block's
        shape they may use, or None for a new one)."""
        raise NotImplementedError


def in_place(function, block, *leading):
    """function(*leading, samples, out=samples) over every sample of block, (channels, frames),
    row by row unless it is one C-contiguous array (a window effect's output, its priming dropped,
    is not): the library takes each row as it is."""
    if block.flags.c_contiguous:
        flat = block.reshape(-1)
        function(*leading, flat, out=flat)
    else:
        for row in block:
            function(*leading, row, out=row)
    return block


class Scaled(Bound):
    """Every sample multiplied by factor."""

    def __init__(self, factor):
        self.factor = factor

    def apply(self, block, low, high, state, blocks, out=None):
        return in_place(tobremak.amp, block, self.factor)


