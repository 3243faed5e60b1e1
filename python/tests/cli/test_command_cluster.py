"""tobremak process --scheduler ADDRESS --out-dir DIR IN... -- EFFECT...: a batch on a Dask cluster
of a scheduler and two workers on this machine, one of them killed mid-run, gives the bytes of the
same batch on this machine and leaves nothing else behind; its long files (one read by the workers,
one decoded in order here) cut into chunks across the cluster."""

import json
import os
import signal
import subprocess
import sys
import time

import soundfile
from .command_support import children, environment, samples

WORKER_NAME = "dask-worker"


def _wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, f"{what} within {seconds} s"
        time.sleep(0.05)


def _stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(10)


def test_a_batch_on_a_cluster_survives_a_dead_worker(run, sounds, tmp_path):
    signal_, rate = samples(sounds["stereo24.wav"])
    (tmp_path / "in").mkdir()
    inputs = []
    for index in range(40):
        path = tmp_path / "in" / f"take{index:02d}.wav"
        start = index * 600
        soundfile.write(str(path), signal_[start:start + 30000], rate, subtype="PCM_24")
        inputs.append(path)
    # Long files of the batch: 72000 frames, beyond eight chunks of 4096.
    for name, subtype in (("long.wav", "PCM_24"), ("long.flac", "PCM_16")):
        soundfile.write(str(tmp_path / "in" / name), signal_, rate, subtype=subtype)
        inputs.append(tmp_path / "in" / name)
    # A filter reaching across chunks, a timed effect and a norm (a pass for its peak first).
    chain = ["lowpass", "1000", "2047", "fade", "in", "0.3", "norm", "-1"]
    assert run("process", "--out-dir", tmp_path / "here", "--jobs", "2", *inputs, "--",
               *chain).status == 0

    address_file = tmp_path / "scheduler.json"
    env = environment()
    common = ["--no-dashboard"]
    started = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler",
                                 "--host", "127.0.0.1", "--port", "0", "--scheduler-file",
                                 address_file, *common],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        _wait_for(address_file.exists, 60, "the scheduler starts")
        address = json.loads(address_file.read_text())["address"]
        for _ in range(2):
            started.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1",
                 "--host", "127.0.0.1", "--memory-limit", "1GB", *common],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        nannies = started[1:]
        _wait_for(lambda: all(children(nanny.pid) for nanny in nannies), 60,
                  "the workers start")
        batch = subprocess.Popen(
            [sys.executable, "-m", "tobremak", "process", "--scheduler", address, "--out-dir",
             tmp_path / "there", "--chunk", "4096", *inputs, "--", *chain],
            env=env, stderr=subprocess.PIPE, text=True)
        started.append(batch)
        there = tmp_path / "there"
        _wait_for(lambda: there.exists() and len([name for name in os.listdir(there)
                                                  if not name.startswith(".")]) >= 4,
                  120, "the first outputs")
        # The worker process itself, below its nanny, killed in the middle of a file.
        for pid in children(nannies[0].pid):
            os.kill(pid, signal.SIGKILL)
        assert batch.wait(300) == 0, batch.stderr.read()
        assert sorted(os.listdir(there)) == sorted(path.name for path in inputs)
        for path in inputs:
            assert (there / path.name).read_bytes() == (tmp_path / "here" / path.name).read_bytes()
    finally:
        for process in reversed(started):
            _stop(process)
