"""tobremak process against the binding applied to the same samples, and the same bytes for every
number of jobs, chunk size and block size."""

import hashlib
import os

import numpy as np
import pytest
import soundfile

import tobremak

from .command_support import assert_bits_equal, samples

from tobremak.cli import stopband
from tobremak.cli.quantise import Reduction

SINC = tobremak.Window.SINC


def aligned(fir, signal):
    """One record over the whole signal, its latency removed and its tail flushed with zeros."""
    delay = (fir.length - 1) // 2
    with fir:
        return fir.process(np.concatenate([signal, np.zeros(delay)]))[delay:]


def causal(record, signal):
    with record:
        return record.process(signal)


def equaliser(rate, low, high, gain, taps=101):
    channel = tobremak.EqualiserChannel(rate, taps, low, high, 12.0)
    channel.set_gain(gain)
    return channel


def band_equaliser(rate, low, high, gain, taps=None):
    return tobremak.BandEqualiser(rate, taps, low, high, gain)


def fade(signal, rate, direction, seconds, linear=True, floor_db=-60.0):
    floor = 0.0 if linear else 10.0 ** (floor_db / 20.0)
    start = 0 if direction == "in" else max(0, signal.size - int(round(seconds * rate)))
    out = signal.copy()
    with tobremak.Fade(1.0, floor, seconds, rate, fade_out=direction == "out",
                       linear=linear) as record:
        out[start:] = record.process(signal[start:])
    return out


# words of one effect -> the same effect done by the binding on one channel (signal, rate).
EFFECTS = {
    "gain -3.5": lambda s, r: tobremak.amp(10.0 ** (-3.5 / 20.0), s),
    "lowpass 1000 101": lambda s, r: aligned(tobremak.FIRFilter.lowpass(r, 101, 1000, SINC), s),
    "lowpass 2000": lambda s, r: aligned(tobremak.FIRFilter.lowpass(
        r, stopband.shortest_length(tobremak.Kind.LOWPASS, r, 2000, 60.0), 2000, SINC), s),
    "highpass 300 31": lambda s, r: aligned(tobremak.FIRFilter.highpass(r, 31, 300, SINC), s),
    "bandpass 500 3000 63": lambda s, r: aligned(
        tobremak.FIRFilter.bandpass(r, 63, 500, 3000, SINC), s),
    "bandstop 500 3000 63": lambda s, r: aligned(
        tobremak.FIRFilter.bandstop(r, 63, 500, 3000, SINC), s),
    "median 9": lambda s, r: aligned(tobremak.FIRFilter.median(r, 9), s),
    "minimum 5": lambda s, r: aligned(tobremak.FIRFilter.minimum(r, 5), s),
    "maximum 7": lambda s, r: aligned(tobremak.FIRFilter.maximum(r, 7), s),
    "eq 800 1200 6 51": lambda s, r: aligned(band_equaliser(r, 800, 1200, 6.0, 51), s),
    "eq 300 3000 -4": lambda s, r: aligned(band_equaliser(r, 300, 3000, -4.0), s),
    "eqchannel 800 1200 6 51": lambda s, r: causal(equaliser(r, 800, 1200, 6.0, 51), s),
    "eqchannel 800 1200 -4": lambda s, r: causal(equaliser(r, 800, 1200, -4.0), s),
    "fade in 0.1": lambda s, r: fade(s, r, "in", 0.1),
    "fade out 0.15 exponential -40": lambda s, r: fade(s, r, "out", 0.15, False, -40.0),
    "rectify half": lambda s, r: tobremak.half_wave(s),
    "rectify full": lambda s, r: tobremak.full_wave(s),
}
CHAIN = ["highpass 300 31", "median 9", "eq 800 1200 6 51", "lowpass 1000 101", "fade in 0.1",
         "rectify full", "maximum 7", "fade out 0.15 exponential -40", "gain -3.5"]


def expected(path, chain):
    signal, rate = samples(path)
    out = np.empty_like(signal)
    for channel in range(signal.shape[1]):
        block = signal[:, channel].copy()
        for words in chain:
            block = EFFECTS[words](block, float(rate))
        out[:, channel] = block
    return out


def words_of(chain):
    return [word for words in chain for word in words.split()]


@pytest.mark.parametrize("source", ["stereo24.wav", "sweep16.wav", "float3.wav"])
def test_every_effect_matches_the_binding_bit_for_bit(run, sounds, tmp_path, source):
    for words in EFFECTS:
        out = tmp_path / "out.wav"
        result = run("process", sounds[source], out, "--subtype", "DOUBLE", *words.split())
        assert result.status == 0, (words, result.err)
        actual, _ = samples(out)
        assert_bits_equal(actual, expected(sounds[source], [words]))


def test_a_chain_of_every_kind_matches_the_binding(run, sounds, tmp_path):
    out = tmp_path / "chain.wav"
    result = run("process", sounds["stereo24.wav"], out, "--subtype", "DOUBLE",
                 *words_of(CHAIN))
    assert result.status == 0, result.err
    assert_bits_equal(samples(out)[0], expected(sounds["stereo24.wav"], CHAIN))


@pytest.mark.parametrize("source, subtype", [("stereo24.wav", None), ("sweep16.wav", "PCM_24"),
                                             ("brown.flac", None), ("short8.wav", None),
                                             ("float3.wav", "PCM_16"), ("stereo24.wav", "FLOAT")])
def test_integer_and_float_subtypes_hold_the_filtered_samples(run, sounds, tmp_path, source,
                                                              subtype):
    chain = ["lowpass 1000 101", "gain -3.5"]
    target = tmp_path / ("out" + os.path.splitext(source)[1])
    options = ["--subtype", subtype] if subtype else []
    assert run("process", sounds[source], target, *options, *words_of(chain)).status == 0
    info = soundfile.info(str(target))
    assert info.subtype == (subtype or soundfile.info(str(sounds[source])).subtype)
    # Integer subtypes hold the filtered samples rounded (the dither within a step either side).
    want = expected(sounds[source], chain)
    if info.subtype in ("FLOAT", "DOUBLE"):
        reference = tmp_path / ("reference" + os.path.splitext(source)[1])
        soundfile.write(str(reference), want, info.samplerate, subtype=info.subtype,
                        format=info.format)
        np.testing.assert_array_equal(soundfile.read(str(target), dtype="int32")[0],
                                      soundfile.read(str(reference), dtype="int32")[0])
        return
    scale = 2.0 ** 31
    stored = soundfile.read(str(target), dtype="int32", always_2d=True)[0].astype(np.float64)
    step = scale / 2.0 ** ({"PCM_S8": 8, "PCM_U8": 8, "PCM_16": 16, "PCM_24": 24}[info.subtype] - 1)
    assert np.max(np.abs(stored - want * scale)) < 1.5 * step


def test_keep_latency_gives_the_causal_output(run, sounds, tmp_path):
    source = sounds["stereo24.wav"]
    run("process", source, tmp_path / "causal.wav", "--subtype", "DOUBLE", "--keep-latency",
        "lowpass", "1000", "101", "median", "5")
    run("process", source, tmp_path / "aligned.wav", "--subtype", "DOUBLE", "lowpass", "1000",
        "101", "median", "5")
    signal, rate = samples(source)
    want = np.empty_like(signal)
    for channel in range(2):
        once = causal(tobremak.FIRFilter.lowpass(rate, 101, 1000, SINC), signal[:, channel])
        want[:, channel] = causal(tobremak.FIRFilter.median(rate, 5), once)
    kept, aligned_out = samples(tmp_path / "causal.wav")[0], samples(tmp_path / "aligned.wav")[0]
    assert_bits_equal(kept, want)
    # Away from the ends (where the aligned median sees zeros before the file and the causal one
    # the low-pass settling), the aligned output is the causal one 50 + 2 samples earlier.
    assert_bits_equal(aligned_out[2:-52], kept[54:])


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


# (jobs, chunk, block): chunks far shorter than the priming span of the longest filter (100
# samples), chunks that are not multiples of the block, and blocks that do not divide a chunk.
RUNS = [(1, 131072, 65536), (2, 50, 7), (3, 333, 4096), (os.cpu_count(), 1000, 64),
        (os.cpu_count(), 99, 1000)]


# (source, OUT's extension, its subtypes): a WAV whose chunks the workers read themselves, and a
# FLAC read and written in order by the main process.
SOURCES = {"wav": ("quarter.wav", ".wav", ("DOUBLE", "PCM_24")),
           "flac": ("quarter.flac", ".flac", ("PCM_16", "PCM_24"))}


@pytest.mark.parametrize("chain, source",
                         [([words], "wav") for words in EFFECTS] + [(CHAIN, "wav"),
                                                                    (CHAIN, "flac")],
                         ids=lambda value: value[0] if isinstance(value, list) and
                         len(value) == 1 else "chain" if isinstance(value, list) else value)
def test_same_bytes_for_every_job_count_chunk_and_block(run, sounds, tmp_path, chain, source):
    name, extension, subtypes = SOURCES[source]
    digests = set()
    for subtype in subtypes:
        outputs = []
        for jobs, chunk, block in RUNS:
            out = tmp_path / f"out-{subtype}-{jobs}-{chunk}-{block}{extension}"
            result = run("process", sounds[name], out, "--subtype", subtype, "--jobs", jobs,
                         "--chunk", chunk, "--block", block, *words_of(chain))
            assert result.status == 0, result.err
            outputs.append(digest(out))
        assert len(set(outputs)) == 1, (subtype, outputs)
        digests.add(outputs[0])
    assert len(digests) == 2


@pytest.mark.parametrize("group_samples, chunk, block", [(None, 131072, 65536), (3500, 1000, 100)],
                         ids=["all-channels-together", "groups-of-2-and-3"])
def test_channels_run_together_or_in_groups_as_separate_records(run, sounds, tmp_path,
                                                                monkeypatch, group_samples,
                                                                chunk, block):
    """Eight channels through records of several channels each (in groups of two and three when
    a group's arrays are held to 3500 samples) give what one record per channel gives."""
    from tobremak.cli import pipeline
    if group_samples is not None:
        monkeypatch.setattr(pipeline, "GROUP_SAMPLES", group_samples)
    out = tmp_path / "out.wav"
    result = run("process", sounds["eight.wav"], out, "--subtype", "DOUBLE", "--jobs", 3,
                 "--chunk", chunk, "--block", block, *words_of(CHAIN))
    assert result.status == 0, result.err
    assert_bits_equal(samples(out)[0], expected(sounds["eight.wav"], CHAIN))


def test_a_fade_longer_than_the_file_starts_at_its_first_sample(run, sounds, tmp_path):
    source = sounds["short8.wav"]
    out = tmp_path / "out.wav"
    assert run("process", source, out, "--subtype", "DOUBLE", "--chunk", "100", "fade", "out",
               "10").status == 0
    signal, rate = samples(source)
    with tobremak.Fade(1.0, 0.0, 10.0, rate, fade_out=True, linear=True) as one, \
            tobremak.Fade(1.0, 0.0, 10.0, rate, fade_out=True, linear=True) as other:
        want = np.stack([one.process(signal[:, 0]), other.process(signal[:, 1])], axis=1)
    assert_bits_equal(samples(out)[0], want)


def test_clipping_is_counted_per_channel_and_warned(run, sounds, tmp_path):
    source = sounds["stereo24.wav"]
    signal, _ = samples(source)
    factor = 10.0 ** (12.0 / 20.0)
    counts = [np.count_nonzero(np.abs(tobremak.amp(factor, signal[:, channel])) > 1.0)
              for channel in range(2)]
    assert all(counts)
    result = run("process", source, tmp_path / "loud.wav", "gain", "12")
    assert result.status == 0
    assert (f"{sum(counts)} samples clipped ({counts[0]} in channel 1, {counts[1]} in "
            "channel 2)") in result.err
    assert run("process", source, tmp_path / "quiet.wav", "--quiet", "gain", "12").err == ""
    # A float file holds the samples beyond full scale: nothing is clipped.
    assert run("process", source, tmp_path / "float.wav", "--subtype", "FLOAT", "gain",
               "12").err == ""


def test_a_plain_pass_keeps_every_sample(run, sounds, tmp_path):
    for source in ("stereo24.wav", "sweep16.wav", "short8.wav", "brown.flac"):
        out = tmp_path / ("copy" + os.path.splitext(source)[1])
        assert run("process", sounds[source], out, "gain", "0").status == 0
        np.testing.assert_array_equal(soundfile.read(str(out), dtype="int32")[0],
                                      soundfile.read(str(sounds[source]), dtype="int32")[0])


def test_memory_is_bounded_whatever_the_chain_and_channels(run, sounds, tmp_path, monkeypatch):
    from tobremak.cli import effects as chain_effects
    from tobremak.cli import pipeline
    from tobremak.cli.chain import Chain, Scratch

    class Options:
        keep_latency = False
        attenuation = 60.0

    # A long chain: its stages share two arrays instead of two each (the channels' rows start in
    # one of them), beside the two a call's size (4096 frames) that the pieces of longer stretches
    # go through.
    long_chain = chain_effects.parse_chain(["median", "3"] * 300 + ["lowpass", "1000", "31"],
                                           Options())
    chain = Chain(chain_effects.bind_chain(long_chain, 48000, 20000), 20000, 4096)
    plan = chain.plan(5000, 10000)
    low, high = plan.reads
    for channels in (2, 128):
        signal = np.random.default_rng(5).uniform(-1, 1, (high - low, channels))
        scratch = Scratch()
        frames = np.empty((5000, channels))
        pipeline.filter_chunk(chain, plan, signal, frames, scratch, Reduction("FLOAT", channels))
        assert len(scratch.arrays) <= 4
        assert sum(array.nbytes for array in scratch.arrays.values()) <= \
            8 * channels * (2 * (high - low) + 2 * 4096)
        # The channels run in groups whose arrays stay bounded (128 x 5630 samples would not).
        assert max(array.size for array in scratch.arrays.values()) <= pipeline.GROUP_SAMPLES
    # The chunk samples over all channels stay bounded, and no chunk is larger than the file.
    assert pipeline.chunk_frames(1 << 30, 10**9, 128) * 128 <= pipeline.CHUNK_SAMPLES
    assert pipeline.chunk_frames(1 << 30, 5000, 2) == 5000
    sizes = []

    class Measured(pipeline.Slots):
        def __init__(self, count, input_bytes, output_bytes):
            sizes.append(input_bytes + output_bytes)
            super().__init__(count, input_bytes, output_bytes)

    monkeypatch.setattr(pipeline, "Slots", Measured)
    result = run("process", sounds["short8.wav"], tmp_path / "out.wav", "--chunk", "100000000",
                 "--jobs", "1", "gain", "-1")
    assert result.status == 0, result.err
    assert sizes and sizes[0] <= 2 * 800 * 2 * 8 + 2 * 4096


@pytest.mark.parametrize("words, expected", [
    (["remix", "2", "1"], lambda x: x[:, [1, 0]]),
    (["remix", "1-3"], lambda x: ((x[:, 0] + x[:, 1] + x[:, 2]) / 3)[:, None]),
    (["remix", "1,2", "3", "0"], lambda x: np.stack([(x[:, 0] + x[:, 1]) / 2, x[:, 2],
                                                    np.zeros(len(x))], axis=1)),
    (["norm"], lambda x: x * (1.0 / np.max(np.abs(x)))),
    (["remix", "3,1", "norm", "-6"],
     lambda x: ((x[:, 2] + x[:, 0]) / 2 * (10 ** (-6 / 20) / np.max(np.abs(x[:, 2] + x[:, 0])
                                                                    / 2)))[:, None]),
], ids=["swap", "mono", "mix-keep-silence", "norm", "remix-norm"])
def test_remix_and_norm_match_numpy_on_every_job_count(run, sounds, tmp_path, words, expected):
    signal, _ = samples(sounds["float3.wav"])
    want = expected(signal)
    for jobs, chunk in ((1, 131072), (3, 1000), (4, 777)):
        out = tmp_path / f"out{jobs}.wav"
        result = run("process", sounds["float3.wav"], out, "--subtype", "DOUBLE", "--jobs", jobs,
                     "--chunk", chunk, *words)
        assert result.status == 0, result.err
        assert_bits_equal(samples(out)[0], want)


def test_norm_reads_standard_input_twice(sounds, tmp_path):
    import subprocess
    import sys

    from .command_support import environment
    source = sounds["stereo24.wav"]
    done = subprocess.run(f"{sys.executable} -m tobremak process - {tmp_path / 'out.wav'} "
                          f"--subtype DOUBLE norm -3 < {source}", shell=True, env=environment(),
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    signal, _ = samples(source)
    assert_bits_equal(samples(tmp_path / "out.wav")[0],
                      signal * (10 ** (-3 / 20) / np.max(np.abs(signal))))
