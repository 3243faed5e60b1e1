"""Batches on a Dask cluster of a scheduler and two workers on this machine: process and spectrum
give what the same command gives without --scheduler, byte for byte, though a worker is killed in
the middle of a task; process's long files (one read by the workers, one decoded in order here)
cut into chunks across the cluster, and nothing else left in its DIR. Ctrl-C leaves none of the
batch's tasks on the cluster; a tls:// cluster is reached with Dask's own settings or not at
all."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest
import soundfile
from .command_support import children, environment, samples, tool_environment


def _wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while True:
        found = condition()
        if found:
            return found
        assert time.monotonic() < deadline, f"{what} within {seconds} s"
        time.sleep(0.02)


def _stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(10)


class Cluster:
    """A scheduler and two one-thread workers on 127.0.0.1, each worker below its nanny (which
    starts it again when it dies)."""

    def __init__(self, directory, workers=2, scheduler=(), worker=()):
        address_file = directory / "scheduler.json"
        self.env = environment()
        common = ["--no-dashboard"]
        self.started = [subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
             "--port", "0", "--scheduler-file", address_file, *scheduler, *common],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        _wait_for(address_file.exists, 60, "the scheduler starts")
        self.address = json.loads(address_file.read_text())["address"]
        for _ in range(workers):
            self.started.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", self.address, "--nthreads",
                 "1", "--host", "127.0.0.1", "--memory-limit", "1GB", *worker, *common],
                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.nannies = self.started[1:]

    def ready(self):
        """Waits until every nanny has its worker process."""
        _wait_for(lambda: all(children(nanny.pid) for nanny in self.nannies), 60,
                  "the workers start")

    def command(self, *words, cwd=None, env=None):
        """`python3 -m tobremak` run in the background, its output piped."""
        batch = subprocess.Popen([sys.executable, "-m", "tobremak", *map(str, words)],
                                 env=env or self.env, cwd=cwd, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        self.started.append(batch)
        return batch

    def stop(self):
        for process in reversed(self.started):
            _stop(process)


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    started = Cluster(tmp_path_factory.mktemp("cluster"))
    try:
        started.ready()
        yield started
    finally:
        started.stop()


def test_a_batch_on_a_cluster_survives_a_dead_worker(run, sounds, cluster, tmp_path):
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

    cluster.ready()
    there = tmp_path / "there"
    batch = cluster.command("process", "--scheduler", cluster.address, "--out-dir", there,
                            "--chunk", "4096", *inputs, "--", *chain)
    _wait_for(lambda: there.exists() and len([name for name in os.listdir(there)
                                              if not name.startswith(".")]) >= 4,
              120, "the first outputs")
    # The worker process itself, below its nanny, killed in the middle of a file.
    for pid in children(cluster.nannies[0].pid):
        os.kill(pid, signal.SIGKILL)
    _, err = batch.communicate(timeout=300)
    assert batch.returncode == 0, err
    assert sorted(os.listdir(there)) == sorted(path.name for path in inputs)
    for path in inputs:
        assert (there / path.name).read_bytes() == (tmp_path / "here" / path.name).read_bytes()


def _opened_by(pids, path):
    """The first of pids that has path open, or None."""
    for pid in pids:
        try:
            descriptors = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for descriptor in descriptors:
            try:
                if os.readlink(f"/proc/{pid}/fd/{descriptor}") == str(path):
                    return pid
            except OSError:
                continue
    return None


def _open_for_writing(path, seconds):
    """Opens the FIFO at path for writing once a reader has it open."""
    def attempt():
        try:
            return os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:  # ENXIO: no reader yet
            return None
    return _wait_for(attempt, seconds, f"a reader of {path.name}")


def _give_nothing(path):
    """Opens the FIFO at path for writing and closes it, where it has a reader."""
    try:
        os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
    except OSError:  # ENXIO: no reader
        pass


def test_spectra_on_a_cluster_are_those_measured_here(run, sounds, cluster, tmp_path,
                                                      monkeypatch):
    folder = tmp_path / "in"
    folder.mkdir()
    signal_, rate = samples(sounds["stereo24.wav"])
    sweep, sweep_rate = samples(sounds["sweep16.wav"])
    names = ["gate.wav"]
    for index in range(40):
        name = f"take{index:02d}." + ("flac" if index % 4 == 3 else "wav")
        if index % 2:
            soundfile.write(str(folder / name), sweep[index * 500:index * 500 + 20000],
                            sweep_rate, subtype="PCM_16")
        else:
            soundfile.write(str(folder / name), signal_[index * 600:index * 600 + 30000], rate,
                            subtype="PCM_24")
        names.append(name)
    options = ["--size", "1024", "--peaks", "2"]
    # Here, the gate is a text file; on the cluster a FIFO that holds up the worker reading it
    # (which is killed there) and then gives nothing: a file that is not a sound both times.
    (folder / "gate.wav").write_text("not a sound\n")
    monkeypatch.chdir(folder)
    here = run("spectrum", *names, *options, "--json", tmp_path / "here.json")
    assert here.status == 1
    assert here.err.count("\n") == 1 and here.err.startswith("tobremak: gate.wav: ")
    (folder / "gate.wav").unlink()
    os.mkfifo(folder / "gate.wav")

    cluster.ready()
    batch = cluster.command("spectrum", "--scheduler", cluster.address, *names, *options,
                            "--json", tmp_path / "there.json", cwd=folder)
    writer = _open_for_writing(folder / "gate.wav", 60)
    workers = [pid for nanny in cluster.nannies for pid in children(nanny.pid)]
    reader = _wait_for(lambda: _opened_by(workers, folder / "gate.wav"), 10, "the reader")
    os.kill(reader, signal.SIGKILL)
    _wait_for(lambda: _opened_by([reader], folder / "gate.wav") is None, 10, "the reader dies")
    os.close(writer)
    # The task again, on a worker that lives (Dask may run it more than once): each reader gets
    # an empty stream.
    _wait_for(lambda: _give_nothing(folder / "gate.wav") or batch.poll() is not None, 60,
              "the batch ends")
    out, err = batch.communicate(timeout=60)
    assert batch.returncode == 1, err
    assert err.count("\n") == 1 and err.startswith("tobremak: gate.wav: not a sound file"), err
    assert out == here.out
    assert (tmp_path / "there.json").read_bytes() == (tmp_path / "here.json").read_bytes()


def test_one_spectrum_on_a_cluster_writes_the_table_of_here(run, sounds, cluster, tmp_path):
    path = sounds["tone3k.wav"]
    assert run("spectrum", path, "--csv", tmp_path / "here.csv").status == 0
    cluster.ready()
    batch = cluster.command("spectrum", "--scheduler", cluster.address, path, "--csv",
                            tmp_path / "there.csv")
    _, err = batch.communicate(timeout=120)
    assert batch.returncode == 0, err
    assert (tmp_path / "there.csv").read_bytes() == (tmp_path / "here.csv").read_bytes()


# The client of this Dask release starts its event loop the deprecated way.
@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_ctrl_c_cancels_the_batch_on_the_cluster(sounds, cluster, tmp_path):
    import distributed
    gates = [tmp_path / "gate1.wav", tmp_path / "gate2.wav"]
    for gate in gates:
        os.mkfifo(gate)
    cluster.ready()
    # Both workers held up at a gate, the other files' tasks waiting for them.
    batch = cluster.command("spectrum", "--scheduler", cluster.address, *gates,
                            *[sounds["tone3k.wav"]] * 20, "--json", tmp_path / "spectra.json")
    writers = [_open_for_writing(gate, 60) for gate in gates]
    with distributed.Client(cluster.address, timeout=30) as client:
        def tasks():
            return [key for key in client.run_on_scheduler(
                lambda dask_scheduler: [str(key) for key in dask_scheduler.tasks])
                if key.startswith("tobremak-")]
        _wait_for(lambda: len(tasks()) == 22, 30, "the batch's tasks on the scheduler")
        batch.send_signal(signal.SIGINT)
        _, err = batch.communicate(timeout=60)
        assert batch.returncode == 128 + signal.SIGINT
        assert err.strip().endswith("interrupted"), err
        _wait_for(lambda: not tasks(), 30, "the tasks cancelled")
    assert not (tmp_path / "spectra.json").exists()
    for writer in writers:
        os.close(writer)


def test_a_tls_cluster_is_reached_through_dasks_own_settings(run, sounds, tmp_path):
    key, certificate = tmp_path / "key.pem", tmp_path / "certificate.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", certificate, "-days", "2", "-subj", "/CN=tobremak-test"],
                   check=True, capture_output=True, env=tool_environment())
    files = ["--tls-ca-file", certificate, "--tls-cert", certificate, "--tls-key", key]
    cluster = Cluster(tmp_path, workers=1, scheduler=["--protocol", "tls", *files], worker=files)
    try:
        assert cluster.address.startswith("tls://")
        path = sounds["tone3k.wav"]
        here = run("spectrum", path, "--json", tmp_path / "here.json")
        # Without the cluster's certificates: refused, in one line, and no plain connection.
        refused = cluster.command("spectrum", "--scheduler", cluster.address, path)
        _, err = refused.communicate(timeout=60)
        assert refused.returncode == 1
        assert err.count("\n") == 1 and "cannot reach the cluster" in err, err
        # With them in Dask's configuration (here its environment variables).
        settings = {"CA_FILE": certificate, "CLIENT__CERT": certificate, "CLIENT__KEY": key}
        env = dict(cluster.env, **{f"DASK_DISTRIBUTED__COMM__TLS__{name}": str(value)
                                   for name, value in settings.items()})
        batch = cluster.command("spectrum", "--scheduler", cluster.address, path, "--json",
                                tmp_path / "there.json", env=env)
        out, err = batch.communicate(timeout=60)
        assert batch.returncode == 0, err
        assert out == here.out
        assert (tmp_path / "there.json").read_bytes() == (tmp_path / "here.json").read_bytes()
    finally:
        cluster.stop()
