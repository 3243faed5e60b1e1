"""tobremak process on a float file holding infinities and NaNs: the same output bytes for every
number of jobs, chunk size and block size, and every NaN the filters write the canonical one."""

import os

import numpy as np
import pytest
import soundfile

# (jobs, chunk, block): one job, and chunks and blocks that cut the NaNs' windows anywhere.
RUNS = [(1, 131072, 65536), (1, 37, 5), (2, 50, 7), (3, 333, 4096), (os.cpu_count(), 99, 1000)]

CANONICAL_NAN = 0x7FF8000000000000


@pytest.fixture(scope="module")
def nonfinite(tmp_path_factory):
    """A stereo 64-bit float WAV: noise with infinities of both signs and NaNs of both signs and
    many payloads at random places."""
    rng = np.random.default_rng(28)
    signal = rng.uniform(-0.5, 0.5, size=(6000, 2))
    places = rng.choice(signal.size, size=40, replace=False)
    flat = signal.reshape(-1)
    flat[places[:10]] = np.inf
    flat[places[10:20]] = -np.inf
    payloads = rng.integers(1, 1 << 51, size=20, dtype=np.uint64)
    signs = rng.integers(0, 2, size=20, dtype=np.uint64) << np.uint64(63)
    flat[places[20:]] = (np.uint64(0x7FF8000000000000) | signs | payloads).view(np.float64)
    path = tmp_path_factory.mktemp("nonfinite") / "nonfinite.wav"
    soundfile.write(str(path), signal, 48000, subtype="DOUBLE")
    assert np.array_equal(soundfile.read(str(path), dtype="float64")[0].view(np.uint64),
                          signal.view(np.uint64)), "the file keeps every NaN as written"
    return path


@pytest.mark.parametrize("effect", [["lowpass", "1000", "101"], ["eq", "800", "1200", "6", "51"],
                                    ["eq", "800", "1200", "-4", "31"]],
                         ids=" ".join)
def test_nonfinite_input_gives_the_same_bytes_for_every_job_count_and_chunk(run, nonfinite,
                                                                             tmp_path, effect):
    outputs = []
    for jobs, chunk, block in RUNS:
        out = tmp_path / f"out-{jobs}-{chunk}-{block}.wav"
        result = run("process", nonfinite, out, "--subtype", "DOUBLE", "--jobs", jobs, "--chunk",
                     chunk, "--block", block, *effect)
        assert result.status == 0, result.err
        outputs.append(out.read_bytes())
    assert all(output == outputs[0] for output in outputs), [len(o) for o in outputs]
    written = soundfile.read(str(tmp_path / "out-1-131072-65536.wav"), dtype="float64")[0]
    bits = written.view(np.uint64)
    nans = np.isnan(written)
    assert nans.any()
    assert np.all(bits[nans] == CANONICAL_NAN)
