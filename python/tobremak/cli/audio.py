"""Sound files through soundfile (libsndfile): opening an input with clear failures, choosing the
output's format and subtype, counting clipped samples, and writing OUT atomically: into a temporary
file beside it, renamed over OUT only when everything succeeded."""

import os
import re
import tempfile
import threading
import time

import numpy as np
import soundfile

from .errors import Failure, UsageError, describe_os_error

SUBTYPES = ("PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE")

# Integer subtypes: their samples run from -1.0 to full scale, 1.0 less one step.
INTEGER_SUBTYPES = ("PCM_S8", "PCM_U8", "PCM_16", "PCM_24", "PCM_32")

# A header whose data chunk is longer than the file: libsndfile notes "data : N (should be M)".
_TRUNCATED = re.compile(r"^(data|SSND)\s*:\s*(\d+)\s*\(should be (\d+)\)", re.MULTILINE)

# File name extensions libsndfile knows under another name.
_EXTENSIONS = {"AIF": "AIFF", "OGA": "OGG", "SND": "AU"}


def open_input(path):
    """An open soundfile.SoundFile for reading, or Failure with the reason in one line."""
    if not os.path.exists(path):
        raise Failure(f"{path}: no such file")
    if os.path.isdir(path):
        raise Failure(f"{path}: is a directory, not a sound file")
    try:
        sound = soundfile.SoundFile(path)
    except soundfile.LibsndfileError as error:
        reason = str(error.error_string).rstrip(".") if hasattr(error, "error_string") else error
        raise Failure(f"{path}: not a sound file libsndfile can read ({reason})") from None
    except OSError as error:
        raise Failure(f"cannot read {describe_os_error(error)}") from None
    truncated = _TRUNCATED.search(sound.extra_info)
    if truncated:
        sound.close()
        raise Failure(f"{path}: truncated: the header announces {truncated.group(2)} bytes of "
                      f"audio, the file holds {truncated.group(3)}")
    if not sound.seekable():
        sound.close()
        raise Failure(f"{path}: not a seekable file (a pipe or a stream); give a file")
    return sound


def read_exactly(sound, frames, path):
    """The next frames frames of sound as float64 (frames, channels); Failure when the file ends
    early."""
    block = sound.read(frames, dtype="float64", always_2d=True)
    if block.shape[0] != frames:
        raise Failure(f"{path}: truncated: the file ends after {sound.tell()} of "
                      f"{sound.frames} frames")
    return block


def read_into(sound, out, path):
    """Fills out (frames, channels) float64, C-contiguous, with the next frames of sound; Failure
    when the file ends early."""
    if out.shape[0] == 0:
        return
    got = sound.read(out.shape[0], dtype="float64", always_2d=True, out=out)
    if got.shape[0] != out.shape[0]:
        raise Failure(f"{path}: truncated: the file ends after {sound.tell()} of "
                      f"{sound.frames} frames")


# Formats that store each sample as it is, with subtypes whose samples are independent of each
# other: libsndfile seeks in them exactly, so a chunk read after a seek holds the samples a read in
# order gives.
_PLAIN_FORMATS = ("WAV", "WAVEX", "RF64", "W64", "AIFF", "AU", "CAF", "RAW", "IRCAM", "NIST")
_PLAIN_SUBTYPES = INTEGER_SUBTYPES + ("FLOAT", "DOUBLE", "ULAW", "ALAW")


def seeks_exactly(sound):
    """Whether any stretch of sound can be read on its own, after a seek, with the same samples."""
    return sound.format in _PLAIN_FORMATS and sound.subtype in _PLAIN_SUBTYPES


def output_format(path, subtype):
    """(format, subtype) for writing path: the format from its extension; the subtype checked
    against it."""
    extension = os.path.splitext(path)[1][1:].upper()
    formats = soundfile.available_formats()
    file_format = _EXTENSIONS.get(extension, extension)
    if file_format not in formats:
        known = ", ".join(sorted(name.lower() for name in formats))
        raise UsageError(f"{path}: unknown file type '.{extension.lower()}' (known: {known})")
    if not soundfile.check_format(file_format, subtype):
        allowed = [name for name in SUBTYPES if soundfile.check_format(file_format, name)]
        raise UsageError(f"{path}: a {file_format} file cannot hold {subtype} samples "
                         f"(--subtype {'|'.join(allowed) or 'none'})")
    return file_format, subtype


def refuse_same_file(source, target):
    """UsageError when target names the same file as source."""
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
    """A sound file written under a temporary name beside path, synced to the disk and renamed to
    path on success; on failure the temporary file is removed and an existing path stays untouched.

        with AtomicOutput(path, rate, channels, file_format, subtype) as sound:
            sound.write(samples)

    syncing seconds: the time closing and syncing took at the end."""

    def __init__(self, path, sample_rate, channels, file_format, subtype):
        self.path = path
        self.settings = dict(samplerate=int(sample_rate), channels=channels, format=file_format,
                             subtype=subtype)
        self.temporary = None
        self.sound = None
        self.descriptor = None
        self.syncer = None
        self.syncing = 0.0

    def __enter__(self):
        directory = os.path.dirname(os.path.abspath(self.path))
        name = os.path.basename(self.path)
        try:
            handle, self.temporary = tempfile.mkstemp(prefix=f".{name}.", suffix=".part",
                                                      dir=directory)
            # Kept open to sync the file, which libsndfile opens by its name.
            self.descriptor = handle
        except OSError as error:
            reason = error.strerror or str(error)
            raise Failure(f"cannot write {self.path}: {reason}") from None
        try:
            self.sound = soundfile.SoundFile(self.temporary, "w", **self.settings)
        except (soundfile.LibsndfileError, OSError) as error:
            self._discard()
            raise Failure(f"cannot write {self.path}: {error}") from None
        _without_peak_chunk(self.sound)
        return self.sound

    def sync_while_writing(self):
        """From now on a thread syncs what is written to the disk while the writing goes on, so
        that little is left to wait for at the end."""
        if self.syncer is None:
            # Kept only once it runs: a Ctrl-C between its making and its start leaves nothing
            # to stop.
            syncer = _Syncer(self.descriptor)
            syncer.start()
            self.syncer = syncer

    def __exit__(self, kind, error, trace):
        if kind is not None:
            self._discard()
            return False
        try:
            start = time.perf_counter()
            self._stop_syncer()
            # libsndfile completes the header as it closes: the sync comes after it, so the file
            # renamed into place is on the disk whole.
            _close_unsynced(self.sound)
            os.fsync(self.descriptor)
            self.syncing = time.perf_counter() - start
            os.close(self.descriptor)
            self.descriptor = None
            # The new file gets the permissions of any file made now; mkstemp made it private.
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(self.temporary, 0o666 & ~umask)
            os.replace(self.temporary, self.path)
        except (OSError, RuntimeError) as failure:
            self._discard()
            reason = failure.strerror if isinstance(failure, OSError) else None
            raise Failure(f"cannot write {self.path}: {reason or failure}") from None
        return False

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
        if self.descriptor is not None:
            os.close(self.descriptor)
            self.descriptor = None
        if self.temporary is not None:
            try:
                os.unlink(self.temporary)
            except FileNotFoundError:
                pass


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
        with soundfile.SoundFile(memory, "w", closefd=False, **self.settings) as raw:
            raw.write(frames)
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
        raise Failure(f"cannot write the output: {sound.name}: "
                      f"{soundfile._ffi.string(soundfile._snd.sf_strerror(sound._file)).decode()}")
