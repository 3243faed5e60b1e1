"""The encoding of OUT: its format and subtype chosen, the clipped samples counted, and frames
turned into the bytes of its data section on the workers (Encoder). The inputs are read by
inputs.py and OUT written by sound_output.py, whose names are kept here for the callers."""

import functools
import os
import stat

import numpy as np
import soundfile

from . import sndfile
from .errors import Failure, UsageError, WriteFailed, shown
from .inputs import (INTEGER_SUBTYPES, STDIN, RawLayout, open_input,  # noqa: F401
                     read_exactly, read_into, rewind, seeks_exactly)
from .sound_output import TAGS, AtomicOutput, tags_of  # noqa: F401

SUBTYPES = ("PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE")


def output_format(path, subtype=None, source=None, file_type=None, note=None):
    """(format, subtype) for writing path: the format from the path's extension, or else from
    file_type (`--type`; standard output, a device or a FIFO without either is WAV); the subtype
    asked for (checked against the format), or else the one nearest source (IN's subtype) that
    the format holds, told through note(text) when it is not source itself."""
    extension = (os.path.splitext(path)[1][1:] or file_type or "").upper().lstrip(".")
    formats = _formats()
    known = ", ".join(sorted({name.lower() for name in formats if name not in _UNWRITABLE} |
                             {name.lower() for name in _EXTENSIONS}))
    if not extension:
        if path == "-" or _is_stream(path):
            extension = "WAV"
        else:
            raise UsageError(f"{shown(path)}: no file type: give the name an extension or give "
                             f"--type (known: {known})")
    file_format, implied = _EXTENSIONS.get(extension, (extension, None))
    if file_format not in formats:
        raise UsageError(f"{shown(path)}: unknown file type '.{extension.lower()}' (known: "
                         f"{known})")
    if file_format in _UNWRITABLE:
        raise UsageError(f"{shown(path)}: {file_format} files are not written: "
                         f"{_UNWRITABLE[file_format]}")
    held = _held(file_format)
    if subtype is not None:
        if subtype not in _subtypes():
            raise UsageError(f"--subtype {subtype} is not a subtype libsndfile knows (for "
                             f"{file_format}: {'|'.join(held) or 'none'})")
        if subtype not in held:
            raise UsageError(f"{shown(path)}: {file_format} files cannot hold {subtype} samples "
                             f"(--subtype {'|'.join(held) or 'none'})")
        return file_format, subtype
    chosen = implied or nearest_subtype(source, held, file_format)
    if source is not None and chosen != source and note is not None:
        note(f"{shown(path)}: {file_format} files cannot hold {source} samples; writing "
             f"{chosen}")
    return file_format, chosen


@functools.lru_cache(maxsize=None)
def _formats():
    return soundfile.available_formats()


@functools.lru_cache(maxsize=None)
def _subtypes():
    return soundfile.available_subtypes()


@functools.lru_cache(maxsize=None)
def _held(file_format):
    """The subtypes libsndfile writes in file_format."""
    return [name for name in soundfile.available_subtypes(file_format)
            if soundfile.check_format(file_format, name) and name not in _UNWRITABLE_SUBTYPES]


# Extensions libsndfile knows under another name, with the subtype they imply.
_EXTENSIONS = {"AIF": ("AIFF", None), "AIFC": ("AIFF", None), "OGA": ("OGG", None),
               "OPUS": ("OGG", "OPUS"), "SND": ("AU", None), "SF": ("IRCAM", None),
               "MAT": ("MAT5", None), "8SVX": ("SVX", None)}

# Formats whose written files do not read back, with the reason.
_UNWRITABLE = {"SD2": "libsndfile keeps part of an SD2 file in a resource file beside it, "
                      "which it cannot read back; write .aiff or .wav"}
# Subtypes libsndfile lists for writing but does not write.
_UNWRITABLE_SUBTYPES = ("MPEG_LAYER_I", "MPEG_LAYER_II")

# The bits of resolution of each subtype, for finding the nearest.
_RESOLUTION = {"PCM_S8": 8, "PCM_U8": 8, "PCM_16": 16, "PCM_24": 24, "PCM_32": 32, "FLOAT": 24,
               "DOUBLE": 53, "ULAW": 14, "ALAW": 13, "ALAC_16": 16, "ALAC_20": 20,
               "ALAC_24": 24, "ALAC_32": 32}
# Subtypes a lossy or compressed source maps to: as many bits as PCM_24.
_PLAIN = INTEGER_SUBTYPES + ("FLOAT", "DOUBLE")


def nearest_subtype(source, held, file_format):
    """The subtype of held (a format's subtypes) nearest source: source itself; else among the
    plain ones (PCM, float) the smallest with at least source's resolution, of source's kind
    (floating point or integer) where one has enough, else the largest; the format's own default
    where it holds no plain one."""
    if source in held:
        return source
    plain = [name for name in held if name in _PLAIN]
    if not plain:
        return soundfile.default_subtype(file_format) or held[0]
    bits = _RESOLUTION.get(source, 24)
    # The same kind first: floating point for floating point, integers for the rest.
    floats = ("FLOAT", "DOUBLE")
    alike = [name for name in plain if (name in floats) == (source in floats)]
    if any(_RESOLUTION[name] >= bits for name in alike):
        plain = alike
    enough = sorted((name for name in plain if _RESOLUTION[name] >= bits),
                    key=lambda name: (_RESOLUTION[name], name == "PCM_U8"))
    if enough:
        return enough[0]
    return max(plain, key=lambda name: _RESOLUTION[name])


def _is_stream(path):
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return False
    return stat.S_ISCHR(mode) or stat.S_ISFIFO(mode)


def refuse_same_file(source, target):
    """UsageError when target names the same file as source."""
    if "-" in (source, target):
        return
    if os.path.exists(target):
        same = os.path.samefile(source, target)
    else:
        same = os.path.realpath(source) == os.path.realpath(target)
    if same:
        raise UsageError(f"OUT {target} is IN itself; write to another file")


class Clipping:
    """Counts, per channel, the samples beyond full scale (above 1.0 or below -1.0) that an integer
    subtype clips; 1.0 itself becomes the largest sample, less than one step away."""

    def __init__(self, subtype, channels):
        self.active = subtype in INTEGER_SUBTYPES
        self.counts = np.zeros(channels, dtype=np.int64)

    def count(self, channel):
        """The clipped samples of one channel's samples (a contiguous array)."""
        if not self.active or channel.size == 0:
            return 0
        # Two fast reductions settle the common case of nothing beyond full scale.
        if channel.max() <= 1.0 and channel.min() >= -1.0:
            return 0
        return int(np.count_nonzero(np.abs(channel) > 1.0))

    def add(self, counts):
        """Adds the counts of one block, one per channel."""
        self.counts += counts

    def warning(self, path):
        """The warning text, or None when nothing clipped."""
        if not self.active or not self.counts.any():
            return None
        parts = [f"{count} in channel {channel + 1}"
                 for channel, count in enumerate(self.counts) if count]
        total = int(self.counts.sum())
        return f"{path}: {total} samples clipped ({', '.join(parts)})"


# Formats whose data section holds the samples as libsndfile's headerless RAW format encodes them,
# in this byte order.
_RAW_BYTE_ORDER = {"WAV": "LITTLE", "WAVEX": "LITTLE", "RF64": "LITTLE", "W64": "LITTLE",
                   "AIFF": "BIG"}


class Encoder:
    """Turns float64 frames into the bytes libsndfile would store for them in the output's data
    section, so that the chunks of a parallel run are encoded on the workers and the writer only
    stores bytes. Made by for_output(), which gives None where that does not hold (compressed
    formats, or a soundfile without libsndfile's raw write); the output is then written by
    soundfile, frame by frame, with the same bytes."""

    def __init__(self, subtype, sample_rate, channels, byte_order):
        self.width = _WIDTHS[subtype]
        self.channels = channels
        self.settings = dict(samplerate=int(sample_rate), channels=channels, format="RAW",
                             subtype=subtype, endian=byte_order)

    @classmethod
    def for_output(cls, file_format, subtype, sample_rate, channels):
        byte_order = _RAW_BYTE_ORDER.get(file_format)
        if byte_order is None or subtype not in SUBTYPES + INTEGER_SUBTYPES:
            return None
        if not sndfile.can_write_raw() or not hasattr(os, "memfd_create"):
            return None
        return cls(subtype, sample_rate, channels, byte_order)

    def encode_into(self, frames, memory, out):
        """Encodes frames (frames, channels) float64 with libsndfile's own conversion into out (a
        uint8 array large enough); returns the bytes it holds.

        libsndfile writes them into memory, a file in memory the caller keeps for reuse: its
        writes then stay in C, with the interpreter released, where a Python file object would be
        called back for every few kilobytes and keep the workers queueing for the interpreter."""
        size = frames.shape[0] * self.channels * self.width
        os.lseek(memory, 0, os.SEEK_SET)
        try:
            with soundfile.SoundFile(memory, "w", closefd=False, **self.settings) as raw:
                raw.write(frames)
        except soundfile.LibsndfileError as error:
            # The file in memory is under the file-size limit too: the system's reason.
            try:
                os.pwrite(memory, bytes(size), 0)
                os.pwrite(memory, bytes(size), size)
            except OSError as system:
                raise WriteFailed(system.strerror or str(system)) from None
            raise WriteFailed(str(getattr(error, "error_string", error))) from None
        if os.preadv(memory, [memoryview(out)[:size]], 0) != size:
            raise Failure("cannot encode the output: short read from memory")
        return size


# Bytes per sample of the subtypes Encoder handles.
_WIDTHS = {"PCM_S8": 1, "PCM_U8": 1, "PCM_16": 2, "PCM_24": 3, "PCM_32": 4, "FLOAT": 4,
           "DOUBLE": 8}


def write_encoded(sound, data):
    """Stores bytes from Encoder.encode in sound's data section (libsndfile keeps the header
    right)."""
    reason = sndfile.write_raw(sound, data)
    if reason is not None:
        raise WriteFailed(reason)
