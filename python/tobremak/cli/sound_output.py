"""A sound file written whole or not at all: libsndfile writing through output.Output, the tags
and compression level set before the first sample, a thread syncing the file while it grows, and
every failure of libsndfile or the system named by OUT."""

import os
import threading
import time

import soundfile

from . import sndfile
from .errors import Failure, WriteFailed, shown
from .output import Output

# The tags carried from IN to OUT where both formats hold them.
TAGS = ("title", "artist", "album", "comment", "date", "genre", "tracknumber", "software",
        "copyright", "license")


def tags_of(sound):
    """The tags sound holds, by soundfile's names."""
    found = {}
    for name in TAGS:
        try:
            value = getattr(sound, name)
        except (RuntimeError, UnicodeError):
            continue
        if value:
            found[name] = value
    return found


class AtomicOutput:
    """A sound file written whole or not at all (output.Output: a temporary file beside OUT,
    synced and renamed over it on success; standard output, a device or a FIFO directly); on
    failure an existing OUT stays untouched.

        with AtomicOutput(path, rate, channels, file_format, subtype) as sound:
            sound.write(samples)

    tags: {name: text} written into OUT where its format holds them. quality: --quality, from 0
    (the most compression: the smallest file, for lossy formats the lowest quality) to 10 (the
    least), where the format has levels; note(text) tells where it has none. A failure to write,
    of libsndfile or of the system, leaves it as a Failure naming OUT.
    deferred: success leaves the file complete but not yet in place, for output.commit_group();
    the caller then owns output (an output.Output), to commit or discard.
    syncing: the seconds closing and syncing took at the end."""

    def __init__(self, path, sample_rate, channels, file_format, subtype, quality=None,
                 note=None, tags=None, deferred=False):
        self.path = path
        self.deferred = deferred
        self.quality, self.note, self.tags = quality, note, tags or {}
        self.settings = dict(samplerate=int(sample_rate), channels=channels, format=file_format,
                             subtype=subtype)
        self.output = None
        self.sound = None
        self.syncer = None
        self.syncing = 0.0

    def __enter__(self):
        # A stop (Ctrl-C) at any point of the opening leaves no temporary file: a with block
        # whose entering fails does not exit.
        try:
            return self._open()
        except BaseException:
            self._discard()
            raise

    def _open(self):
        # libsndfile seeks to complete the header of most formats; RAW and AU it streams.
        streams = self.settings["format"] in ("RAW", "AU")
        self.output = Output(self.path, seekable=not streams)
        self.output.__enter__()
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
        sndfile.without_peak_chunk(self.sound)
        for name, value in self.tags.items():
            # Before any sample: some formats keep their tags in front of the samples.
            try:
                setattr(self.sound, name, value)
            except (RuntimeError, soundfile.LibsndfileError, UnicodeError):
                pass  # a format without that tag
        if self.quality is not None:
            # Quality 10 is the least compression, 0 the most.
            if not sndfile.set_compression(self.sound, 1.0 - self.quality / 10.0) and self.note:
                self.note(f"{shown(self.path)}: {self.settings['format']} "
                          f"{self.settings['subtype']} has no compression level; --quality "
                          "left out")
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
            sndfile.close_unsynced(self.sound)
            self.sound = None
            if self.deferred:
                self.output.settle()
            else:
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
