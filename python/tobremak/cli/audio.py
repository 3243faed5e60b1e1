"""Sound files through soundfile (libsndfile): opening an input with clear failures, choosing the
output's format and subtype, counting clipped samples, and writing OUT atomically: into a temporary
file beside it, renamed over OUT only when everything succeeded."""

import os
import re
import stat
import threading
import time

import numpy as np
import soundfile

from .errors import Failure, UsageError, shown
from .output import Output

SUBTYPES = ("PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE")

# Integer subtypes: their samples run from -1.0 to full scale, 1.0 less one step.
INTEGER_SUBTYPES = ("PCM_S8", "PCM_U8", "PCM_16", "PCM_24", "PCM_32")

# File name extensions libsndfile knows under another name.
_EXTENSIONS = {"AIF": "AIFF", "OGA": "OGG", "SND": "AU"}


def open_input(path):
    """An open soundfile.SoundFile for reading, or Failure with the reason in one line. The file
    is opened here and handed to libsndfile by its descriptor, so any name the system takes (one
    that is not UTF-8 too) opens."""
    name = shown(path)
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    except FileNotFoundError:
        raise Failure(f"{name}: no such file") from None
    except OSError as error:
        raise Failure(f"cannot read {name}: {error.strerror or error}") from None
    if stat.S_ISDIR(os.fstat(descriptor).st_mode):
        os.close(descriptor)
        raise Failure(f"{name}: is a directory, not a sound file")
    try:
        sound = soundfile.SoundFile(descriptor, closefd=True)
    except soundfile.LibsndfileError as error:
        # libsndfile has closed the descriptor it was given to own.
        reason = str(getattr(error, "error_string", error)).rstrip(".")
        raise Failure(f"{name}: not a sound file libsndfile can read ({reason})") from None
    except (OSError, RuntimeError, TypeError) as error:
        os.close(descriptor)
        raise Failure(f"{name}: not a sound file libsndfile can read ({error})") from None
    missing = _missing_bytes(sound.extra_info)
    if missing is not None:
        sound.close()
        raise Failure(f"{name}: truncated: the header announces {missing[0]} bytes of audio, the "
                      f"file holds {missing[1]}")
    if not sound.seekable():
        sound.close()
        raise Failure(f"{name}: not a seekable file (a pipe or a stream); give a file")
    return sound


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


def output_format(path, subtype=None, source=None, file_type=None, note=None):
    """(format, subtype) for writing path: the format from file_type (`--type`) or else from the
    path's extension (standard output, a device or a FIFO without one is WAV); the subtype asked
    for (checked against the format), or else the one nearest source (IN's subtype) that the
    format holds, told through note(text) when it is not source itself."""
    extension = (file_type or os.path.splitext(path)[1][1:]).upper().lstrip(".")
    formats = soundfile.available_formats()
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
    held = [name for name in soundfile.available_subtypes(file_format)
            if soundfile.check_format(file_format, name) and name not in _UNWRITABLE_SUBTYPES]
    if subtype is not None:
        if subtype not in soundfile.available_subtypes():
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


class AtomicOutput:
    """A sound file written whole or not at all (output.Output: a temporary file beside OUT,
    synced and renamed over it on success; standard output, a device or a FIFO directly); on
    failure an existing OUT stays untouched.

        with AtomicOutput(path, rate, channels, file_format, subtype) as sound:
            sound.write(samples)

    A failure to write, of libsndfile or of the system, leaves it as a Failure naming OUT.
    syncing: the seconds closing and syncing took at the end."""

    def __init__(self, path, sample_rate, channels, file_format, subtype):
        self.path = path
        self.settings = dict(samplerate=int(sample_rate), channels=channels, format=file_format,
                             subtype=subtype)
        self.output = None
        self.sound = None
        self.syncer = None
        self.syncing = 0.0

    def __enter__(self):
        # libsndfile seeks to complete the header of most formats; RAW and AU it streams.
        streams = self.settings["format"] in ("RAW", "AU")
        self.output = Output(self.path, seekable=not streams).__enter__()
        try:
            # libsndfile writes through the descriptor Output made, never opening a name; it owns
            # a copy, which it closes however its opening ends.
            self.sound = soundfile.SoundFile(os.dup(self.output.descriptor), "w", closefd=True,
                                             **self.settings)
        except (soundfile.LibsndfileError, OSError, RuntimeError) as error:
            failure = self._failure(error)
            self._discard()
            if not isinstance(failure, Failure) or "System error" in str(error):
                raise failure from None
            settings = self.settings
            reason = failure.args[0].split(": ", 1)[1].rstrip(".")
            raise Failure(f"cannot write {shown(self.path)}: libsndfile cannot write a "
                          f"{settings['format']} file of {settings['subtype']} samples with "
                          f"{settings['channels']} channels at {settings['samplerate']} Hz "
                          f"({reason})") from None
        _without_peak_chunk(self.sound)
        return self.sound

    def sync_while_writing(self):
        """From now on a thread syncs what is written to the disk while the writing goes on, so
        that little is left to wait for at the end."""
        if self.syncer is None and not self.output.direct:
            # Kept only once it runs: a Ctrl-C between its making and its start leaves nothing
            # to stop.
            syncer = _Syncer(self.output.descriptor)
            syncer.start()
            self.syncer = syncer

    def __exit__(self, kind, error, trace):
        if kind is not None:
            failure = None
            if issubclass(kind, (soundfile.LibsndfileError, OSError, WriteFailed)) and \
                    not issubclass(kind, BrokenPipeError):
                failure = self._failure(error)
            self._discard()
            if failure is not None:
                raise failure from None
            return False
        try:
            start = time.perf_counter()
            self._stop_syncer()
            # libsndfile completes the header as it closes: the sync comes after it, so the file
            # renamed into place is on the disk whole.
            _close_unsynced(self.sound)
            self.sound = None
            self.output.commit()
            self.syncing = time.perf_counter() - start
        except BrokenPipeError:
            self._discard()
            raise
        except (OSError, RuntimeError) as error:
            failure = self._failure(error)
            self._discard()
            raise failure from None
        return False

    def _failure(self, error):
        if isinstance(error, Failure):
            return error
        if isinstance(error, OSError):
            reason = error.strerror or str(error)
        else:
            reason = str(getattr(error, "error_string", None) or error).removeprefix("Error : ")
            if reason.startswith("System error") and self.output is not None:
                system = self.output.diagnose()
                if isinstance(system, BrokenPipeError):
                    return system
                if system is not None:
                    reason = system.strerror or str(system)
        return Failure(f"cannot write {shown(self.path)}: {reason}")

    def _stop_syncer(self):
        if self.syncer is not None:
            syncer, self.syncer = self.syncer, None
            syncer.stop()
            if syncer.error is not None:
                raise syncer.error

    def _discard(self):
        try:
            self._stop_syncer()
        except OSError:
            pass
        if self.sound is not None:
            try:
                self.sound.close()
            except (OSError, RuntimeError):
                pass
            self.sound = None
        if self.output is not None:
            self.output.discard()


class WriteFailed(Exception):
    """A write to OUT that stored less than it was given; AtomicOutput names OUT."""


# Seconds between two syncs of a file being written.
SYNC_INTERVAL = 0.02


class _Syncer(threading.Thread):
    """Syncs a growing file to the disk again and again: the disk writes the file while it is
    written instead of all of it at the end. The first failure is kept in error (the file's next
    sync would not report it again)."""

    def __init__(self, descriptor):
        super().__init__(name="tobremak-sync", daemon=True)
        self.descriptor = descriptor
        self.stopping = threading.Event()
        self.error = None

    def run(self):
        while not self.stopping.wait(SYNC_INTERVAL):
            try:
                os.fdatasync(self.descriptor)
            except OSError as error:
                self.error = error
                return

    def stop(self):
        self.stopping.set()
        self.join()


def _close_unsynced(sound):
    """Closes sound (libsndfile completes its header) without soundfile's own sync first, which
    would wait for the disk before the header is written; the caller syncs after. A soundfile
    without that handle closes the usual way."""
    handle = getattr(sound, "_file", None)
    if handle is None or not hasattr(soundfile, "_snd"):
        sound.close()
        return
    sound._file = None
    status = soundfile._snd.sf_close(handle)
    if status != 0:
        raise RuntimeError(soundfile._ffi.string(soundfile._snd.sf_error_number(status)).decode())


# libsndfile's command that turns off the PEAK chunk of float WAV and AIFF files.
_SET_ADD_PEAK_CHUNK = 0x1050


def _without_peak_chunk(sound):
    """Leaves out the PEAK chunk, which holds the time of writing: the same samples then give the
    same bytes on every run. soundfile has no call for it, so libsndfile's own command is sent
    through soundfile's handle; a soundfile without that handle just keeps the chunk."""
    try:
        soundfile._snd.sf_command(sound._file, _SET_ADD_PEAK_CHUNK, soundfile._ffi.NULL,
                                  0)
    except AttributeError:
        pass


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
        if not hasattr(soundfile, "_snd") or not hasattr(soundfile._snd, "sf_write_raw") or \
                not hasattr(os, "memfd_create"):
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
    written = soundfile._snd.sf_write_raw(sound._file, soundfile._ffi.from_buffer(data),
                                          len(data))
    if written != len(data):
        raise WriteFailed(soundfile._ffi.string(soundfile._snd.sf_strerror(sound._file)).decode())
