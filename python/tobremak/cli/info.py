"""`tobremak info FILE...`: what a sound file holds, and each channel's peak and RMS level."""

import math

import numpy as np

from . import audio
from .errors import CommandError, report, shown
from .parsing import Parser, add_raw_input
from .progress import progress

EPILOG = """\
Levels are in dBFS: a full-scale sine has a peak of 0 dBFS and an RMS of -3.01 dBFS.

examples:
  tobremak info take1.wav take2.flac
  tobremak info take1.wav take2.flac --json
"""

BLOCK = 65536


def parser():
    result = Parser("info", description="Prints the sample rate, channels, frames, duration, "
                    "format and subtype of each FILE, and per channel the peak and RMS level.",
                    epilog=EPILOG)
    result.add_argument("files", metavar="FILE", nargs="+",
                        help="sound files to describe (`-`: standard input)")
    add_raw_input(result)
    result.add_argument("--json", action="store_true",
                        help="a JSON list, one entry per FILE described (levels in dBFS, null "
                             "for silence)")
    result.add_argument("--quiet", "-q", action="store_true", help="no progress")
    return result


def decibels(value):
    return "-inf" if value == 0 else f"{20.0 * math.log10(value):.2f}"


def levels(sound, path, quiet):
    """(peak, rms) per channel, as linear values, streaming through the file."""
    peaks = np.zeros(sound.channels)
    squares = np.zeros(sound.channels)
    bar = progress(sound.frames, "frame", quiet, "info")
    try:
        remaining = sound.frames
        while remaining > 0:
            block = audio.read_exactly(sound, min(BLOCK, remaining), path)
            remaining -= block.shape[0]
            np.maximum(peaks, np.max(np.abs(block), axis=0), out=peaks)
            squares += np.einsum("ij,ij->j", block, block)
            bar.update(block.shape[0])
    finally:
        bar.close()
    rms = np.sqrt(squares / sound.frames) if sound.frames else squares
    return peaks, rms


def _named(name, text):
    """'WAV (Microsoft)' from WAV and libsndfile's 'WAV (Microsoft)'; 'FLAC (Free Lossless Audio
    Codec)' from FLAC and its text alone."""
    return text if text.upper().startswith(name) else f"{name} ({text})"


def measure(path, quiet, file_type=None, raw=None):
    """What info tells of path, as a dictionary (the entry of --json)."""
    with audio.open_input(path, file_type, raw) as sound:
        peaks, rms = levels(sound, path, quiet)
        return {
            "file": shown(path), "sample_rate": sound.samplerate, "channels": sound.channels,
            "frames": sound.frames, "duration_s": sound.frames / sound.samplerate,
            "format": sound.format, "format_name": _named(sound.format, sound.format_info),
            "subtype": sound.subtype, "subtype_name": sound.subtype_info,
            "levels": [{"channel": channel + 1, "peak_dbfs": _level(peaks[channel]),
                        "rms_dbfs": _level(rms[channel])} for channel in range(sound.channels)],
        }


def _level(value):
    """dBFS for JSON: null for silence."""
    return None if value == 0 else 20.0 * math.log10(value)


def describe(path, quiet, file_type=None, raw=None):
    with audio.open_input(path, file_type, raw) as sound:
        peaks, rms = levels(sound, path, quiet)
        lines = [
            f"{shown(path)}:",
            f"  sample rate  {sound.samplerate} Hz",
            f"  channels     {sound.channels}",
            f"  frames       {sound.frames}",
            f"  duration     {sound.frames / sound.samplerate:.6f} s",
            f"  format       {_named(sound.format, sound.format_info)}",
            f"  subtype      {sound.subtype} ({sound.subtype_info})",
        ]
        for channel in range(sound.channels):
            lines.append(f"  channel {channel + 1}    peak {decibels(peaks[channel])} dBFS, "
                         f"RMS {decibels(rms[channel])} dBFS")
    return "\n".join(lines)


def main(argv):
    options = parser().parse_args(argv)
    status = 0
    entries = []
    raw = audio.RawLayout(options.rate, options.channels, options.subtype)
    for path in options.files:
        try:
            if options.json:
                entries.append(measure(path, options.quiet, options.type, raw))
            else:
                print(describe(path, options.quiet, options.type, raw), flush=True)
        except CommandError as error:
            # The other files are still described; the exit status tells of the failure.
            report(f"info: {error}")
            status = max(status, error.status)
    if options.json:
        import json
        print(json.dumps(entries, indent=2))
    return status
