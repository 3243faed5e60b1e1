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
from .command_support import assert_bits_equal, command, environment, samples, sox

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


def _shell(line):
    done = subprocess.run(line, shell=True, executable="/bin/bash", capture_output=True,
                          env=environment())
    assert done.returncode == 0, done.stderr
    return done


def test_a_stream_in_and_out_through_sox_pipes(run, sounds, tmp_path):
    command_line = f"{sys.executable} -m tobremak"
    source = sounds["stereo24.wav"]
    _shell(f"sox {source} -t wav - | {command_line} process - - lowpass 1000 101 | "
           f"sox -t wav - {tmp_path / 'piped.wav'}")
    assert run("process", source, tmp_path / "filed.wav", "lowpass", "1000", "101").status == 0
    np.testing.assert_array_equal(samples(tmp_path / "piped.wav")[0],
                                  samples(tmp_path / "filed.wav")[0])
    # Headerless samples: their layout on the command line.
    _shell(f"sox {source} -t raw - | {command_line} process - {tmp_path / 'raw.wav'} --type raw "
           "--rate 48000 --channels 2 --subtype PCM_24 gain 0")
    np.testing.assert_array_equal(samples(tmp_path / "raw.wav")[0], samples(source)[0])
    info = _shell(f"sox {source} -t au - | {command_line} info -").stdout.decode()
    assert "channels     2" in info and "frames       72000" in info
    assert sorted(os.listdir(tmp_path)) == ["filed.wav", "piped.wav", "raw.wav"]


# (OUT, --subtype or None, the subtype OUT holds, the note expected)
SUBTYPES = [("u8.wav", "PCM_U8", "PCM_U8", None), ("s8.aiff", "PCM_S8", "PCM_S8", None),
            ("ulaw.wav", "ULAW", "ULAW", None), ("alaw.au", "alaw", "ALAW", None),
            ("opus.ogg", "OPUS", "OPUS", None), ("vorbis.ogg", None, "VORBIS", "VORBIS"),
            ("layer3.mp3", None, "MPEG_LAYER_III", "MPEG_LAYER_III"),
            ("from_float.flac", None, "PCM_24", "PCM_24")]


@pytest.mark.parametrize("name, subtype, held, note", SUBTYPES, ids=[row[0] for row in SUBTYPES])
def test_subtypes_asked_for_and_the_nearest_one(run, sounds, tmp_path, name, subtype, held,
                                                note):
    source = sounds["float3.wav" if name.startswith("from_float") else "stereo24.wav"]
    words = ["--subtype", subtype] if subtype else []
    result = run("process", source, tmp_path / name, *words, "gain", "-1")
    assert result.status == 0, result.err
    with soundfile.SoundFile(str(tmp_path / name)) as sound:
        assert sound.subtype == held
    if note is None:
        assert result.err == ""
    else:
        assert result.err.startswith("tobremak: note: ") and result.err.count("\n") == 1
        assert result.err.rstrip().endswith(f"writing {note}")


def test_quality_sets_the_compression(run, sounds, tmp_path):
    sizes = {}
    for suffix in (".flac", ".ogg"):
        for level in ("0", "10"):
            out = tmp_path / f"q{level}{suffix}"
            result = run("process", sounds["stereo24.wav"], out, "--quality", level, "-q",
                         "gain", "0")
            assert result.status == 0, result.err
            sizes[suffix, level] = out.stat().st_size
    assert sizes[".flac", "0"] < sizes[".flac", "10"]
    assert sizes[".ogg", "0"] < sizes[".ogg", "10"]
    # The same samples in FLAC, whatever the level.
    np.testing.assert_array_equal(samples(tmp_path / "q0.flac")[0],
                                  samples(tmp_path / "q10.flac")[0])
    plain = run("process", sounds["stereo24.wav"], tmp_path / "plain.wav", "--quality", "5",
                "gain", "0")
    assert plain.status == 0 and "has no compression level" in plain.err


def test_tags_are_carried_unless_left_out(run, tmp_path):
    source = tmp_path / "tagged.flac"
    sox("-n", "-r", "48000", "-b", "16", "--comment", "Title=Take one", "--add-comment",
        "Artist=Someone", "--add-comment", "Album=Tests", source, "synth", "0.2", "sine", "300")
    wanted = {"title": "Take one", "artist": "Someone", "album": "Tests"}
    previous = source
    # AIFF holds no album: last.
    for name in ("carried.wav", "carried.flac", "carried.ogg", "carried.aiff"):
        out = tmp_path / name
        assert run("process", previous, out, "-q", "gain", "-1").status == 0
        if name.endswith(".aiff"):
            del wanted["album"]
        with soundfile.SoundFile(str(out)) as sound:
            assert {tag: getattr(sound, tag) for tag in wanted} == wanted, name
        previous = out
    assert run("process", source, tmp_path / "bare.wav", "--no-tags", "gain", "-1").status == 0
    with soundfile.SoundFile(str(tmp_path / "bare.wav")) as sound:
        assert (sound.title, sound.artist) == ("", "")


def test_without_soundfile_internals_the_same_samples_are_written(run, sounds, tmp_path,
                                                                  monkeypatch):
    from tobremak.cli import sndfile
    assert sndfile.CAPABLE, "this soundfile has the internals the command uses"
    words = ["--jobs", "3", "--chunk", "5000", "lowpass", "1000", "101"]
    for name, subtype in (("24.wav", "PCM_24"), ("float.wav", "FLOAT")):
        assert run("process", sounds["stereo24.wav"], tmp_path / f"fast{name}", "--subtype",
                   subtype, *words).status == 0
    monkeypatch.setattr(sndfile, "CAPABLE", False)
    for name, subtype in (("24.wav", "PCM_24"), ("float.wav", "FLOAT")):
        assert run("process", sounds["stereo24.wav"], tmp_path / f"plain{name}", "--subtype",
                   subtype, *words).status == 0
    assert (tmp_path / "plain24.wav").read_bytes() == (tmp_path / "fast24.wav").read_bytes()
    # Float WAV keeps its PEAK chunk then, with the time of writing: the samples are the same.
    assert_bits_equal(samples(tmp_path / "plainfloat.wav")[0],
                      samples(tmp_path / "fastfloat.wav")[0])
    lossy = run("process", sounds["stereo24.wav"], tmp_path / "plain.ogg", "--quality", "3",
                "gain", "0")
    assert lossy.status == 0 and "no compression level; --quality left out" in lossy.err
