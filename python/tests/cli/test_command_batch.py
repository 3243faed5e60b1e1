"""tobremak process --out-dir DIR IN... -- EFFECT...: many files in one run, each output as its
own run writes it, failures reported file by file."""

import os
import signal
import subprocess
import sys
import time

import soundfile
from .command_support import environment, samples, sox, workers


def _files(sounds, directory, count):
    """count short files of different lengths and sounds, cut from one sox-made file."""
    signal_, rate = samples(sounds["stereo24.wav"])
    directory.mkdir()
    paths = []
    for index in range(count):
        start = (index * 331) % (len(signal_) - 3000)
        path = directory / f"take{index:03d}.{'flac' if index % 7 == 0 else 'wav'}"
        soundfile.write(str(path), signal_[start:start + 1000 + 7 * index], rate,
                        subtype="PCM_24")
        paths.append(path)
    return paths


def test_a_batch_gives_what_one_file_runs_give(run, sounds, tmp_path):
    inputs = _files(sounds, tmp_path / "in", 200)
    # Among them other rates, channel counts and subtypes: a worker's arrays and memory kept from
    # file to file must not carry anything over.
    for index, name in ((60, "float3.wav"), (61, "sweep16.wav")):
        inputs.insert(index, sounds[name])
    chain = ["lowpass", "1000", "31", "fade", "in", "0.01", "norm", "-1"]
    (tmp_path / "out").mkdir()
    result = run("process", "--out-dir", tmp_path / "out", "--jobs", "4", *inputs, "--", *chain)
    assert (result.status, result.err) == (0, "")
    assert sorted(os.listdir(tmp_path / "out")) == sorted(path.name for path in inputs)
    (tmp_path / "single").mkdir()
    for path in inputs[::23] + inputs[60:63]:
        single = tmp_path / "single" / path.name
        assert run("process", path, single, *chain).status == 0
        assert single.read_bytes() == (tmp_path / "out" / path.name).read_bytes()
    # Another type for every output, into a directory made for them.
    result = run("process", "--out-dir", tmp_path / "au", "--suffix", "au", *inputs[:3], "--",
                 "gain", "-1")
    assert result.status == 0, result.err
    assert sorted(os.listdir(tmp_path / "au")) == ["take000.au", "take001.au", "take002.au"]


def test_automatic_lengths_are_chosen_for_each_file_of_a_batch(run, sounds, tmp_path):
    """Files at 48, 44.1, 22.05 and 8 kHz one after another in one worker: each gets the filter and
    equaliser lengths its own rate gives, as a run of its own does."""
    inputs = [sounds[name] for name in ("stereo24.wav", "sweep16.wav", "float3.wav",
                                        "brown.flac")]
    chain = ["lowpass", "1000", "eq", "800", "1200", "6", "fade", "out", "0.2"]
    result = run("process", "--out-dir", tmp_path / "out", "--jobs", "1", *inputs, "--", *chain)
    assert (result.status, result.err) == (0, "")
    for path in inputs:
        single = tmp_path / ("single-" + path.name)
        assert run("process", path, single, *chain).status == 0
        assert single.read_bytes() == (tmp_path / "out" / path.name).read_bytes(), path.name


def test_a_failing_file_is_one_line_and_the_others_go_on(run, sounds, tmp_path):
    inputs = _files(sounds, tmp_path / "in", 4)
    broken = tmp_path / "in" / "broken.wav"
    broken.write_bytes(sounds["stereo24.wav"].read_bytes()[:5000])
    mono = tmp_path / "in" / "mono.wav"
    sox("-n", "-r", "48000", mono, "synth", "0.1", "sine", "300")
    (tmp_path / "out").mkdir()
    result = run("process", "--out-dir", tmp_path / "out", inputs[0], broken, mono, *inputs[1:],
                 "--", "remix", "2", "1")
    assert result.status == 2
    lines = sorted(result.err.splitlines())
    assert len(lines) == 2
    assert "broken.wav: truncated" in lines[0]
    assert "mono.wav: remix: channel 2 is not among the 1 channels" in lines[1]
    assert sorted(os.listdir(tmp_path / "out")) == sorted(path.name for path in inputs)


def test_a_worker_lost_on_the_last_file_fails_the_batch(run, sounds, tmp_path, monkeypatch):
    # Every file is sent by then, and the workers are told that no more come: the one that
    # dies is still missed, and not taken for one that ended when it was done.
    from tobremak.cli import process
    real = process.batch_file

    def dying_on_the_last(in_path, *arguments):
        if in_path.endswith("take005.wav"):
            os.kill(os.getpid(), signal.SIGKILL)
        return real(in_path, *arguments)

    monkeypatch.setattr(process, "batch_file", dying_on_the_last)
    inputs = _files(sounds, tmp_path / "in", 6)
    (tmp_path / "out").mkdir()
    result = run("process", "--out-dir", tmp_path / "out", "--jobs", "3", *inputs, "--", "gain",
                 "-1")
    assert (result.status, result.err) == (
        1, "tobremak: a worker process was killed by signal 9 (SIGKILL)\n")
    assert not (tmp_path / "out" / "take005.wav").exists()


def test_a_worker_killed_while_it_writes_leaves_no_temporary_file(run, sounds, tmp_path,
                                                                  monkeypatch):
    # The OOM killer's way: the worker is gone between its temporary file and the rename.
    from tobremak.cli import output
    real = output._private_file

    def dying_in_the_write(target):
        made = real(target)
        if target.endswith("take003.wav"):
            os.kill(os.getpid(), signal.SIGKILL)
        return made

    monkeypatch.setattr(output, "_private_file", dying_in_the_write)
    inputs = _files(sounds, tmp_path / "in", 6)
    (tmp_path / "out").mkdir()
    result = run("process", "--out-dir", tmp_path / "out", "--jobs", "2", *inputs, "--", "gain",
                 "-1")
    assert (result.status, result.err) == (
        1, "tobremak: a worker process was killed by signal 9 (SIGKILL)\n")
    assert not [name for name in os.listdir(tmp_path / "out") if name.endswith(".part")]


def test_a_temporary_file_whose_writer_lives_is_kept(tmp_path):
    from tobremak.cli import output
    target = str(tmp_path / "take.wav")
    descriptor, live = output._private_file(target)
    orphan = tmp_path / ".take.wav.0123abcd.part"
    orphan.write_bytes(b"left by a killed writer")
    other = tmp_path / ".other.wav.0123abcd.part"
    other.write_bytes(b"another target's")
    try:
        output.remove_orphans([target])
        assert sorted(os.listdir(tmp_path)) == sorted([os.path.basename(os.fsdecode(live)),
                                                       other.name])
    finally:
        os.close(descriptor)


def test_a_stopped_batch_leaves_nothing(sounds, tmp_path):
    inputs = [tmp_path / f"long{index}.wav" for index in range(4)]
    for path in inputs:
        os.symlink(sounds["long.wav"], path)
    (tmp_path / "out").mkdir()
    running = subprocess.Popen(
        [sys.executable, "-m", "tobremak", "process", "--out-dir", tmp_path / "out", "--jobs",
         "2", *inputs, "--", "lowpass", "1000", "4095"],
        stderr=subprocess.PIPE, text=True, start_new_session=True, env=environment())
    deadline = time.monotonic() + 30
    while len(workers(running.pid)) < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(0.3)
    os.killpg(running.pid, signal.SIGINT)
    assert running.wait(30) == 130
    assert running.stderr.read() == "tobremak: interrupted\n"
    assert os.listdir(tmp_path / "out") == []
