"""Where the command's outputs go: whole or not at all, through links to their targets, keeping
the mode of the file they replace, to standard output, devices and FIFOs directly, never through a
file or link that stands at a temporary name; and the formats that are refused."""

import os
import stat
import subprocess
import sys
import threading

import numpy as np
import pytest
import soundfile
from .command_support import command, environment, samples

from tobremak.cli import output

# (words after `tobremak` with OUT for the output, and the text OUT must then start with)
WRITERS = [
    (["process", "IN", "OUT.wav", "gain", "-3"], b"RIFF"),
    (["generate", "OUT.flac", "0.1", "sine", "440"], b"fLaC"),
    (["design", "lowpass", "1000", "--rate", "48000", "--taps", "11", "--csv", "OUT.csv"],
     b"# 11 coefficients"),
    (["spectrum", "IN", "--size", "256", "--csv", "OUT.csv"], b"frequency_hz"),
]
WRITER_IDS = [words[0] + (" --csv" if "--csv" in words else "") for words, _ in WRITERS]


def _words(words, sounds, out):
    return [str(sounds["stereo24.wav"]) if word == "IN" else
            str(out) + word[3:] if word.startswith("OUT") else word for word in words]


def _out(words, tmp_path):
    suffix = next(word[3:] for word in words if word.startswith("OUT"))
    return tmp_path / f"out{suffix}"


@pytest.mark.parametrize("words, start", WRITERS, ids=WRITER_IDS)
def test_a_link_as_out_has_its_target_written_and_stays_a_link(run, sounds, tmp_path, words,
                                                               start):
    target_directory = tmp_path / "elsewhere"
    target_directory.mkdir()
    out = _out(words, tmp_path)
    target = target_directory / ("take" + out.suffix)
    target.write_bytes(b"the previous take")
    out.symlink_to(os.path.relpath(target, tmp_path))
    result = run(*_words(words, sounds, tmp_path / "out"))
    assert result.status == 0, result.err
    assert out.is_symlink() and os.path.samefile(out, target)
    assert target.read_bytes().startswith(start)
    assert sorted(os.listdir(target_directory)) == [target.name]
    assert sorted(os.listdir(tmp_path)) == sorted(["elsewhere", out.name])


@pytest.mark.parametrize("words, start", WRITERS, ids=WRITER_IDS)
def test_an_existing_out_keeps_its_mode(run, sounds, tmp_path, words, start):
    out = _out(words, tmp_path)
    out.write_bytes(b"the previous take")
    out.chmod(0o640)
    result = run(*_words(words, sounds, tmp_path / "out"))
    assert result.status == 0, result.err
    assert stat.S_IMODE(out.stat().st_mode) == 0o640
    assert out.read_bytes().startswith(start)


@pytest.mark.parametrize("words, start", WRITERS, ids=WRITER_IDS)
def test_a_link_at_the_temporary_name_is_never_followed(run, sounds, tmp_path, monkeypatch,
                                                        words, start):
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep me")
    out = _out(words, tmp_path)
    # Every name a run might take stands there already, as a link to the victim (the first few
    # random names, and the fixed names of earlier versions).
    names = iter(["0" * 8, "1" * 8, "2" * 8])
    monkeypatch.setattr(output.secrets, "token_hex", lambda size: next(names))
    for tag in ("0" * 8, "1" * 8):
        (tmp_path / f".{out.name}.{tag}.part").symlink_to(victim)
    (tmp_path / f".{out.name}.part").symlink_to(victim)
    result = run(*_words(words, sounds, tmp_path / "out"))
    assert result.status == 0, result.err
    assert victim.read_bytes() == b"keep me"
    assert out.read_bytes().startswith(start) and not out.is_symlink()


def test_the_new_name_is_synced_in_its_directory(run, sounds, tmp_path, monkeypatch):
    events = []
    real_fsync, real_replace = os.fsync, os.replace

    def fsync(descriptor):
        kind = "directory" if stat.S_ISDIR(os.fstat(descriptor).st_mode) else "file"
        events.append(("fsync", kind))
        return real_fsync(descriptor)

    def replace(source, target):
        events.append(("replace", os.path.basename(os.fsdecode(target))))
        return real_replace(source, target)

    monkeypatch.setattr(os, "fsync", fsync)
    monkeypatch.setattr(os, "replace", replace)
    result = run("design", "lowpass", "1000", "--rate", "48000", "--taps", "11", "--csv",
                 tmp_path / "taps.csv")
    assert result.status == 0, result.err
    assert events == [("fsync", "file"), ("replace", "taps.csv"), ("fsync", "directory")]


def test_a_name_at_the_length_limit_is_written(run, sounds, tmp_path):
    limit = os.pathconf(tmp_path, "PC_NAME_MAX")
    out = tmp_path / ("n" * (limit - 4) + ".wav")
    result = run("process", sounds["stereo24.wav"], out, "gain", "0")
    assert result.status == 0, result.err
    assert os.listdir(tmp_path) == [out.name]


def test_dash_is_standard_output(run, sounds, tmp_path):
    design = command("design", "lowpass", "1000", "--rate", "48000", "--taps", "11", "--csv",
                     "-", cwd=tmp_path)
    assert design.returncode == 0, design.stderr
    assert "# 11 coefficients of lowpass" in design.stdout
    assert run("process", sounds["stereo24.wav"], tmp_path / "file.wav", "gain", "-3").status == 0
    for type_words in ([], ["--type", "wav"]):
        sound = command("process", sounds["stereo24.wav"], "-", *type_words, "gain", "-3",
                        cwd=tmp_path, text=False)
        assert sound.returncode == 0, sound.stderr
        assert sound.stdout == (tmp_path / "file.wav").read_bytes()
    assert os.listdir(tmp_path) == ["file.wav"]


def test_a_fifo_is_written_directly(run, sounds, tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_bytes()))
    reader.start()
    result = run("process", sounds["stereo24.wav"], fifo, "gain", "0")
    reader.join(30)
    assert result.status == 0, result.err
    assert stat.S_ISFIFO(fifo.lstat().st_mode)
    assert run("process", sounds["stereo24.wav"], tmp_path / "file.wav", "gain", "0").status == 0
    assert got == [(tmp_path / "file.wav").read_bytes()]
    assert sorted(os.listdir(tmp_path)) == ["file.wav", "pipe"]


def test_concurrent_runs_to_one_path_each_write_it_whole(sounds, tmp_path):
    runs = [subprocess.Popen([sys.executable, "-m", "tobremak", "design", "lowpass", "1000",
                              "--rate", "48000", "--taps", str(taps), "--csv", "taps.csv"],
                             cwd=tmp_path, stdout=subprocess.DEVNULL, env=environment())
            for taps in (11, 101, 1001, 11, 101, 1001)]
    assert [child.wait(60) for child in runs] == [0] * len(runs)
    rows = (tmp_path / "taps.csv").read_text().splitlines()
    assert rows[0].startswith("# ") and len(rows) - 1 in (11, 101, 1001)
    assert os.listdir(tmp_path) == ["taps.csv"]


# Writable formats and subtypes, each written from 24-bit PCM and read back.
FORMATS = [(".aiff", "PCM_24"), (".au", "PCM_24"), (".caf", "PCM_24"), (".w64", "PCM_24"),
           (".rf64", "PCM_24"), (".wavex", "PCM_24"), (".flac", "PCM_24"), (".ogg", "VORBIS"),
           (".opus", "OPUS"), (".mp3", "MPEG_LAYER_III"), (".voc", "PCM_16"),
           (".ircam", "PCM_32"), (".nist", "PCM_24"), (".paf", "PCM_24"), (".mat5", "PCM_32"),
           (".avr", "PCM_16")]


@pytest.mark.parametrize("suffix, subtype", FORMATS, ids=[suffix for suffix, _ in FORMATS])
def test_every_written_format_reads_back(run, sounds, tmp_path, suffix, subtype):
    out = tmp_path / f"out{suffix}"
    result = run("process", sounds["stereo24.wav"], out, "gain", "-3")
    assert result.status == 0, result.err
    assert os.listdir(tmp_path) == [out.name]
    with soundfile.SoundFile(str(out)) as sound:
        assert sound.subtype == subtype and sound.channels == 2
    # The nearest subtype is told in a line when it is not IN's.
    assert (result.err == "") == (subtype == "PCM_24"), result.err
    assert result.err.count("\n") <= 1
    read, _ = samples(out)
    assert read.shape[1] == 2 and abs(read.shape[0] - 72000) < 4096
    if subtype in ("PCM_24", "PCM_32"):
        np.testing.assert_allclose(read, samples(sounds["stereo24.wav"])[0] * 10 ** (-3 / 20),
                                   atol=2 ** -22)
