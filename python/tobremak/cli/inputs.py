"""Sound files read: opened with clear failures, checked against truncation, read in blocks; `-`
is standard input, a raw input is described on the command line."""

import os
import re
import stat
import sys
import tempfile

import soundfile

from .errors import Failure, UsageError, shown

# Integer subtypes: their samples run from -1.0 to full scale, 1.0 less one step.
INTEGER_SUBTYPES = ("PCM_S8", "PCM_U8", "PCM_16", "PCM_24", "PCM_32")


STDIN = "-"


class RawLayout:
    """How a headerless (raw) input stores its samples: --rate, --channels and --subtype, read
    only where IN is raw. None fields are missing."""

    def __init__(self, rate=None, channels=None, subtype=None):
        self.rate, self.channels, self.subtype = rate, channels, subtype


def open_input(path, file_type=None, raw=None):
    """An open soundfile.SoundFile for reading, or Failure with the reason in one line. The file
    is opened here and handed to libsndfile by its descriptor, so any name the system takes (one
    that is not UTF-8 too) opens. `-` is standard input, read whole into a spill (an unnamed file
    of the temporary directory) first, so that it can be read twice and in parallel. A raw input
    (file_type `raw`, or a .raw name) takes its layout from raw (a RawLayout)."""
    name = "standard input" if path == STDIN else shown(path)
    try:
        descriptor = _spill_stdin() if path == STDIN else os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    except FileNotFoundError:
        raise Failure(f"{name}: no such file") from None
    except OSError as error:
        raise Failure(f"cannot read {name}: {error.strerror or error}") from None
    if stat.S_ISDIR(os.fstat(descriptor).st_mode):
        os.close(descriptor)
        raise Failure(f"{name}: is a directory, not a sound file")
    kind = (("" if path == STDIN else os.path.splitext(path)[1][1:]) or file_type or "").upper()
    try:
        settings = _raw_settings(name, raw) if kind == "RAW" else {}
    except UsageError:
        os.close(descriptor)
        raise
    try:
        sound = soundfile.SoundFile(descriptor, closefd=True, **settings)
    except soundfile.LibsndfileError as error:
        # libsndfile has closed the descriptor it was given to own.
        reason = str(getattr(error, "error_string", error)).rstrip(".")
        raise Failure(f"{name}: not a sound file libsndfile can read ({reason})") from None
    except (OSError, RuntimeError, TypeError, ValueError) as error:
        os.close(descriptor)
        raise Failure(f"{name}: not a sound file libsndfile can read ({error})") from None
    missing = _missing_bytes(sound.extra_info)
    if missing is not None:
        sound.close()
        raise Failure(f"{name}: truncated: the header announces {missing[0]} bytes of audio, the "
                      f"file holds {missing[1]}")
    if not sound.seekable():
        sound.close()
        raise Failure(f"{name}: not a seekable file; give a file or `-` for standard input")
    return sound


def _raw_settings(name, raw):
    raw = raw or RawLayout()
    if raw.rate is None or raw.channels is None:
        raise UsageError(f"{name}: a raw (headerless) input needs --rate and --channels (and "
                         "--subtype, default PCM_16)")
    subtype = raw.subtype or "PCM_16"
    if not soundfile.check_format("RAW", subtype):
        raise UsageError(f"--subtype {subtype}: not a subtype of raw samples")
    return dict(samplerate=raw.rate, channels=raw.channels, subtype=subtype, format="RAW")


def _spill_stdin():
    """A descriptor of an unnamed file holding all of standard input, at its start."""
    spill = tempfile.TemporaryFile()
    source = sys.stdin.buffer if sys.stdin is not None else None
    if source is None:
        raise FileNotFoundError(2, "no standard input")
    while True:
        data = source.read1(1 << 20) if hasattr(source, "read1") else source.read(1 << 20)
        if not data:
            break
        spill.write(data)
    spill.flush()
    descriptor = os.dup(spill.fileno())
    spill.close()
    os.lseek(descriptor, 0, os.SEEK_SET)
    return descriptor


# libsndfile's notes on a header whose lengths exceed the file: "data : N (should be M)" (WAV),
# " SSND : N (should be M)" (AIFF), "Data Size : N (should be M)" (AU), "riff : N (should be M)"
# (W64, whose data chunk is not checked), "Riff size : N (should be M)" (RF64), "BODY" (8SVX),
# "Data length N should be M" (WVE).
_DECLARED = re.compile(r"^\s*(data|SSND|BODY|Data Size|riff|Riff size|Data length)\s*:?\s*"
                       r"(\d+)\s*\(?should be (\d+)\)?", re.MULTILINE)
_CUT_SHORT = re.compile(r"File seems to be truncated\. (\d+) <--> (\d+)")


def _missing_bytes(notes):
    """(bytes the header announces, bytes the file holds) when the file holds fewer, else
    None."""
    for found in _DECLARED.finditer(notes):
        declared, held = int(found.group(2)), int(found.group(3))
        if declared > held:
            return declared, held
    found = _CUT_SHORT.search(notes)
    if found and int(found.group(1)) < int(found.group(2)):
        return int(found.group(2)), int(found.group(1))
    return None


def _short(sound, path, frames):
    return Failure(f"{shown(path)}: truncated: the file ends after {sound.tell()} of "
                   f"{sound.frames} frames")


def _undecodable(path, error):
    reason = str(getattr(error, "error_string", None) or error).removeprefix("Error : ")
    return Failure(f"{shown(path)}: cannot decode: {reason.rstrip('.')}")


def rewind(sound, path):
    """Puts sound back at its first frame; Failure when it cannot be decoded there."""
    try:
        sound.seek(0)
    except (soundfile.LibsndfileError, RuntimeError) as error:
        raise _undecodable(path, error) from None


def read_exactly(sound, frames, path):
    """The next frames frames of sound as float64 (frames, channels); Failure when the file ends
    early or cannot be decoded."""
    try:
        block = sound.read(frames, dtype="float64", always_2d=True)
    except (soundfile.LibsndfileError, RuntimeError) as error:
        raise _undecodable(path, error) from None
    if block.shape[0] != frames:
        raise _short(sound, path, frames)
    return block


def read_into(sound, out, path):
    """Fills out (frames, channels) float64, C-contiguous, with the next frames of sound; Failure
    when the file ends early or cannot be decoded."""
    if out.shape[0] == 0:
        return
    try:
        got = sound.read(out.shape[0], dtype="float64", always_2d=True, out=out)
    except (soundfile.LibsndfileError, RuntimeError) as error:
        raise _undecodable(path, error) from None
    if got.shape[0] != out.shape[0]:
        raise _short(sound, path, out.shape[0])


# Formats that store each sample as it is, with subtypes whose samples are independent of each
# other: libsndfile seeks in them exactly, so a chunk read after a seek holds the samples a read in
# order gives.
_PLAIN_FORMATS = ("WAV", "WAVEX", "RF64", "W64", "AIFF", "AU", "CAF", "RAW", "IRCAM", "NIST")
_PLAIN_SUBTYPES = INTEGER_SUBTYPES + ("FLOAT", "DOUBLE", "ULAW", "ALAW")


def seeks_exactly(sound):
    """Whether any stretch of sound can be read on its own, after a seek, with the same samples."""
    return sound.format in _PLAIN_FORMATS and sound.subtype in _PLAIN_SUBTYPES
