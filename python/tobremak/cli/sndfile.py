"""What soundfile does not offer, asked of libsndfile itself through soundfile's private handle
(its `_snd` library, `_ffi` and an open file's `_file`): the one module that touches them. Each is
behind a capability probe (`CAPABLE`, checked once) with a fallback that keeps the command working
on a soundfile without them:

- close without soundfile's sync first (fallback: soundfile's close, which syncs);
- leave out the PEAK chunk (fallback: the chunk stays, with the time of writing in it);
- set the compression level (fallback: libsndfile's default level, with a note);
- write bytes already encoded (fallback: no encoding on the workers; the writer encodes)."""

import soundfile


def _probe():
    try:
        library, ffi = soundfile._snd, soundfile._ffi
        return all(hasattr(library, name) for name in
                   ("sf_close", "sf_command", "sf_write_raw", "sf_strerror",
                    "sf_error_number")) and hasattr(ffi, "from_buffer")
    except AttributeError:
        return False


# Whether this soundfile exposes what this module needs.
CAPABLE = _probe()

# libsndfile's commands: leave out the PEAK chunk of float WAV and AIFF files; set the
# compression level (a double from 0, the least compression, to 1).
_SET_ADD_PEAK_CHUNK = 0x1050
_SET_COMPRESSION_LEVEL = 0x1301


def _handle(sound):
    return getattr(sound, "_file", None) if CAPABLE else None


def close_unsynced(sound):
    """Closes sound (libsndfile completes its header) without soundfile's own sync first, which
    would wait for the disk before the header is written; the caller syncs after."""
    handle = _handle(sound)
    if handle is None:
        sound.close()
        return
    sound._file = None
    status = soundfile._snd.sf_close(handle)
    if status != 0:
        raise RuntimeError(soundfile._ffi.string(soundfile._snd.sf_error_number(status)).decode())


def without_peak_chunk(sound):
    """Leaves out the PEAK chunk, which holds the time of writing: the same samples then give the
    same bytes on every run. Without the capability the chunk stays."""
    handle = _handle(sound)
    if handle is not None:
        soundfile._snd.sf_command(handle, _SET_ADD_PEAK_CHUNK, soundfile._ffi.NULL, 0)


def set_compression(sound, level):
    """Sets the compression level of sound (0 the least, 1 the most); whether libsndfile took
    it (False for a format without levels, or without the capability)."""
    handle = _handle(sound)
    if handle is None:
        return False
    value = soundfile._ffi.new("double *", float(level))
    return soundfile._snd.sf_command(handle, _SET_COMPRESSION_LEVEL, value,
                                     soundfile._ffi.sizeof("double")) == 1


def can_write_raw():
    return CAPABLE


def write_raw(sound, data):
    """Stores data (bytes of the file's own encoding) in sound's data section; libsndfile keeps
    the header right. Returns None, or libsndfile's reason when it stored less."""
    handle = _handle(sound)
    written = soundfile._snd.sf_write_raw(handle, soundfile._ffi.from_buffer(data), len(data))
    if written != len(data):
        return soundfile._ffi.string(soundfile._snd.sf_strerror(handle)).decode()
    return None
