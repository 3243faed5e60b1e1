"""What the command's tests share: sox-made sound files, the command run in-process or as
`python3 -m tobremak`, and bit-for-bit comparison."""

import os
import subprocess
import sys

import numpy as np
import soundfile


def tool_environment():
    """The environment for the other programs the tests run (sox, espeak-ng): without the
    sanitizer runtime that a sanitizer build preloads for the interpreter, which such a program
    is not built for (espeak-ng hangs under it)."""
    return {name: value for name, value in os.environ.items()
            if name not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}


def sox(*arguments):
    subprocess.run(["sox", *map(str, arguments)], check=True, capture_output=True,
                   env=tool_environment())


class Sounds:
    """Test files, each made once per session: name -> path."""

    # name: sox arguments after the output file's format options.
    RECIPES = {
        # Stereo 24-bit at 48 kHz: a tone on the left, white noise on the right.
        "stereo24.wav": (["-r", "48000", "-b", "24", "-c", "2"],
                         ["synth", "1.5", "sine", "1000", "whitenoise", "vol", "0.7"]),
        # Mono 16-bit at 44.1 kHz: a sweep.
        "sweep16.wav": (["-r", "44100", "-b", "16", "-c", "1"],
                        ["synth", "1", "sine", "20-20000", "vol", "0.8"]),
        # Three channels of 32-bit float at 22.05 kHz: pink noise, a square wave, a tone.
        "float3.wav": (["-r", "22050", "-e", "floating-point", "-b", "32", "-c", "3"],
                       ["synth", "0.8", "pinknoise", "square", "300", "sine", "5000", "vol",
                        "0.5"]),
        # FLAC, 16-bit, 8 kHz, brown noise.
        "brown.flac": (["-r", "8000", "-b", "16", "-c", "1"],
                       ["synth", "2", "brownnoise", "vol", "0.5"]),
        # A tone on a bin of a 4096-point analysis at 48 kHz (3000 Hz is bin 256), amplitude 0.5.
        "tone3k.wav": (["-r", "48000", "-b", "24", "-c", "1"],
                       ["synth", "2", "sine", "3000", "vol", "0.5"]),
        # A quarter second of stereo for the many runs of the chunking tests.
        "quarter.wav": (["-r", "48000", "-b", "24", "-c", "2"],
                        ["synth", "0.25", "sine", "2000", "whitenoise", "vol", "0.7"]),
        # The same quarter second as FLAC, which is decoded in order.
        "quarter.flac": (["-r", "48000", "-b", "24", "-c", "2"],
                         ["synth", "0.25", "sine", "2000", "whitenoise", "vol", "0.7"]),
        # Half a minute of stereo, long enough to interrupt the command while it runs.
        "long.wav": (["-r", "48000", "-b", "16", "-c", "2"],
                     ["synth", "30", "sine", "1000", "whitenoise", "vol", "0.5"]),
        # Eight channels at 16 kHz: tones, noises and a sweep.
        "eight.wav": (["-r", "16000", "-b", "24", "-c", "8"],
                      ["synth", "0.3", "sine", "300", "whitenoise", "sine", "2500", "pinknoise",
                       "square", "700", "brownnoise", "sine", "50-7000", "sine", "1000", "vol",
                       "0.5"]),
        # A short stereo file of 8-bit samples.
        "short8.wav": (["-r", "16000", "-b", "8", "-c", "2"],
                       ["synth", "0.05", "sine", "440", "whitenoise", "vol", "0.6"]),
    }

    def __init__(self, directory):
        self.directory = directory

    def __getitem__(self, name):
        path = self.directory / name
        if not path.exists():
            if name == "truncated.wav":
                whole = self["stereo24.wav"].read_bytes()
                path.write_bytes(whole[:len(whole) // 3])
            elif name == "corrupt.flac":
                # Frames past the first second garbled: the decoder loses its way there.
                whole = bytearray(self["brown.flac"].read_bytes())
                for index in range(len(whole) // 2, len(whole) // 2 + 400):
                    whole[index] ^= 0x5A
                path.write_bytes(bytes(whole))
            else:
                options, effects = self.RECIPES[name]
                sox("-n", *options, path, *effects)
        return path


class Result:
    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err


def environment():
    """The environment of a command started here, from any working directory."""
    import tobremak
    package = os.path.dirname(os.path.dirname(os.path.abspath(tobremak.__file__)))
    paths = [package] + [path for path in os.environ.get("PYTHONPATH", "").split(os.pathsep)
                         if path]
    return dict(os.environ, PYTHONPATH=os.pathsep.join(paths))


def command(*words, text=True, **keywords):
    """The command as a user starts it: python3 -m tobremak."""
    return subprocess.run([sys.executable, "-m", "tobremak", *map(str, words)],
                          capture_output=True, text=text, env=environment(), **keywords)


def children(pid="self"):
    """The process ids of pid's child processes (Linux)."""
    tasks = f"/proc/{pid}/task"
    return [int(child) for task in os.listdir(tasks)
            for child in open(f"{tasks}/{task}/children").read().split()]


def workers(pid):
    """The command's worker processes: pid's children forked from it, which run its own command
    line (a program the start-up runs, such as the library search's, runs another)."""
    def command_line(process):
        try:
            with open(f"/proc/{process}/cmdline", "rb") as source:
                return source.read()
        except OSError:
            return None
    own = command_line(pid)
    return [child for child in children(pid) if command_line(child) == own]


def samples(path):
    """(float64 samples (frames, channels), sample rate)."""
    return soundfile.read(str(path), dtype="float64", always_2d=True)


def assert_bits_equal(actual, expected):
    actual = np.ascontiguousarray(actual, dtype=np.float64)
    expected = np.ascontiguousarray(expected, dtype=np.float64)
    assert actual.shape == expected.shape
    np.testing.assert_array_equal(actual.view(np.uint64), expected.view(np.uint64))
