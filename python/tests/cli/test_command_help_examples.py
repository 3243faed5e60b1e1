"""Every example in every --help text runs, on files made for it by sox, and does what it says."""

import itertools
import re
import shlex
from pathlib import Path

import numpy as np
import pytest
from .command_support import Result, command, samples, sox

from tobremak.cli import effects
from tobremak.cli.main import COMMANDS

HELPS = [[]] + [[name] for name in COMMANDS] + [["process", name] for name in effects.EFFECTS]


def help_text(run, words):
    result = run(*words, "--help")
    assert result.status == 0, result.err
    return result.out


def examples_of(text):
    """The command lines under 'example:' or 'examples:', in order."""
    found = []
    for block in re.findall(r"^examples?:\n((?:  .*\n?)+)", text, re.MULTILINE):
        found += [line.strip() for line in block.splitlines() if line.strip()]
    return found


def make_input(path):
    """Two seconds of stereo at 48 kHz: 50 Hz hum, a 1 kHz tone and noise, in path's format."""
    sox("-n", "-r", "48000", "-b", "16", "-c", "2", path, "synth", "2", "sine", "50", "sine",
        "1000", "whitenoise", "vol", "0.3")


INPUT_COMMANDS = ("process", "spectrum", "info")


def run_example(run, line):
    words = shlex.split(line)
    assert words[0] == "tobremak"
    words = words[1:]
    if words and words[0] in INPUT_COMMANDS:
        # The input; for info every file named, for spectrum every one before the options.
        named = words[1:] if words[0] == "info" else words[1:2] if words[0] == "process" else \
            itertools.takewhile(lambda word: not word.startswith("-"), words[1:])
        for word in named:
            if not word.startswith("-") and "." in word and not Path(word).exists():
                make_input(Path(word))
    if "-" in words:
        # Standard input or output: the command as its own process.
        done = command(*words, cwd=Path.cwd(), text=False)
        return Result(done.returncode, "", done.stderr.decode())
    return run(*words)


@pytest.mark.parametrize("words", HELPS, ids=lambda words: " ".join(words) or "tobremak")
def test_every_help_example_runs(run, tmp_path, monkeypatch, words):
    monkeypatch.chdir(tmp_path)
    examples = examples_of(help_text(run, words))
    assert examples, f"no example in the help of {' '.join(words)}"
    for line in examples:
        result = run_example(run, line)
        assert result.status == 0, (line, result.err)


def test_the_bandstop_example_removes_the_hum(run, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    line, = examples_of(help_text(run, ["process", "bandstop"]))
    assert run_example(run, line).status == 0
    words = shlex.split(line)
    before, rate = samples(tmp_path / words[2])
    after, _ = samples(tmp_path / words[3])

    def level(signal, frequency):
        n = np.arange(signal.shape[0])
        return abs(np.mean(signal[:, 0] * np.exp(-2j * np.pi * frequency * n / rate)))

    assert 20 * np.log10(level(after, 50) / level(before, 50)) < -25.0
    assert abs(20 * np.log10(level(after, 1000) / level(before, 1000))) < 0.1
