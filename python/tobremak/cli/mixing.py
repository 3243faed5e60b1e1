"""The effects that look across channels or over the whole file: `remix` (which input channels
make each output channel) and `norm` (a gain that puts the file's peak at a level). The pipeline
runs them apart from the per-channel stages: remix between two runs of the stages, on the
chunk's frames; norm as a gain whose factor a first pass over the file works out."""


import numpy as np

from . import arguments as args
from .effect import STATELESS, Bound, Scaled, Settings
from .errors import UsageError


class Remix(Settings):
    name = "remix"
    usage = "remix MIX..."
    summary = "choose, reorder and mix channels"
    details = (
        "One MIX per output channel: an input channel's number (1 is the first), several "
        "joined by ',' or a range joined by '-' averaged into one (their sum, in the "
        "order given, divided by their count), or 0 for silence. `remix 2 1` swaps a "
        "stereo pair, `remix 1-2` makes it mono, `remix 1,2 3` mixes the first two of "
        "three channels and keeps the third.")
    example = "tobremak process in.wav out.wav remix 1-2"
    kind = STATELESS
    least = 1
    most = 1024
    mixes_channels = True

    fields = ("groups",)  # the input channels of each output channel, from 1

    @classmethod
    def _parse(cls, words, options):
        return cls(tuple(_channels(word) for word in words))

    def bind(self, sample_rate, frames):
        return _Remixed(self.groups)

    def check_channels(self, channels):
        """The output's channel count, from the input's; UsageError for a channel it has not."""
        for group in self.groups:
            for channel in group:
                if channel > channels:
                    raise UsageError(f"remix: channel {channel} is not among the {channels} "
                                     "channels")
        return len(self.groups)


class _Remixed(Bound):
    """remix on a file: the pipeline runs it between two runs of the per-channel stages."""

    mixes_channels = True

    def __init__(self, groups):
        self.groups = groups

    def mix(self, frames, out):
        """out (frames, outputs) from frames (frames, inputs)."""
        for index, group in enumerate(self.groups):
            column = out[:, index]
            if not group:
                column[:] = 0.0
                continue
            column[:] = frames[:, group[0] - 1]
            for channel in group[1:]:
                column += frames[:, channel - 1]
            if len(group) > 1:
                column /= len(group)
        return out


def _channels(word):
    """The input channels of one MIX ('1', '1,2', '1-3', '0')."""
    channels = []
    for part in word.split(","):
        ends = part.split("-")
        if len(ends) > 2 or not all(end.isdigit() for end in ends):
            raise UsageError(f"remix: MIX '{word}' is not channels joined by ',' or '-' "
                             "(remix 1-2, remix 2 1, remix 1,2 3)")
        first, last = int(ends[0]), int(ends[-1])
        if (first == 0 or last == 0) and word != "0":
            raise UsageError(f"remix: MIX '{word}': channels count from 1 (0 alone is silence)")
        if last < first:
            raise UsageError(f"remix: MIX '{word}': the range runs backwards")
        channels.extend(range(first, last + 1))
    return tuple(channel for channel in channels if channel)


class Norm(Settings):
    name = "norm"
    usage = "norm [DBFS]"
    summary = "scale the file so its peak sits at DBFS (default 0)"
    details = (
        "DBFS from -200 to 0. The peak is that of the whole file, over every channel, as "
        "the effects before norm leave it: the command reads IN twice, once for the peak "
        "and once for the output (standard input is held in a spill). A silent file stays "
        "silent.")
    example = "tobremak process in.wav out.wav highpass 80 norm -1"
    kind = STATELESS
    most = 1
    needs_peak = True

    fields = ("db",)

    @classmethod
    def _parse(cls, words, options):
        level = args.number("norm", "DBFS", words[0]) if words else 0.0
        return cls(args.within("norm", "DBFS", level, -200.0, 0.0, "dB"))

    def bind(self, sample_rate, frames):
        return _Normalising(self.db)


class _Normalising(Bound):
    """norm on a file before its peak is known: at_peak() gives the gain it then is."""

    needs_peak = True

    def __init__(self, db):
        self.db = db

    def at_peak(self, peak):
        """The gain that takes peak to the level (1 for silence)."""
        return Scaled(10.0 ** (self.db / 20.0) / peak if peak > 0 and np.isfinite(peak) else 1.0)

    def apply(self, block, low, high, state, blocks, out=None):
        raise RuntimeError("norm runs once its peak is measured (at_peak)")
