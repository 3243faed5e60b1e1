"""The command as a sound engineer uses it, on sox-made tones, sweeps and noise: the band
equaliser's gains, the automatic designs' whole stopband, the coefficients sox's fir reads."""

import re
import subprocess

import numpy as np
import pytest
import soundfile
from .command_support import samples, sox, tool_environment

import tobremak
from tobremak.cli import stopband


def tones(path, rate, frequencies, seconds=0.5):
    """One sox sine of amplitude 0.25 per channel."""
    synth = [word for frequency in frequencies for word in ("sine", str(frequency))]
    sox("-n", "-r", rate, "-e", "floating-point", "-b", "32", "-c", len(frequencies), path,
        "synth", seconds, *synth, "vol", "0.25")


def rms_db(signal):
    return 20.0 * np.log10(np.sqrt(np.mean(signal ** 2)))


def gains_db(before, after, rate):
    """Each channel's level change in dB, measured away from the ends."""
    middle = slice(rate // 10, before.shape[0] - rate // 10)
    return np.array([rms_db(after[middle, channel]) - rms_db(before[middle, channel])
                     for channel in range(before.shape[1])])


# (band and gain, tones inside the band (a third of an octave from its edges), tones an octave or
# more outside it)
EQ_CASES = [
    ("300 3000 6", [500, 1000, 2000], [100, 150, 6000, 12000]),
    ("300 3000 -6", [400, 1500, 2380], [50, 150, 6000]),
    ("800 1200 12", [980], [200, 400, 2400, 8000]),
    ("100 400 -12", [130, 200, 310], [20, 50, 800, 3000]),
    ("2000 8000 3", [2600, 4000, 6300], [500, 1000, 16000]),
]


@pytest.mark.parametrize("band, inside, outside", EQ_CASES)
def test_eq_gives_its_gain_in_the_band_and_unity_outside(run, tmp_path, band, inside, outside):
    source, out = tmp_path / "tones.wav", tmp_path / "out.wav"
    tones(source, 48000, inside + outside)
    assert run("process", source, out, "--subtype", "DOUBLE", "eq", *band.split()).status == 0
    gains = gains_db(samples(source)[0], samples(out)[0], 48000)
    db = float(band.split()[2])
    assert np.all(np.abs(gains[:len(inside)] - db) <= 1.0), gains
    assert np.all(np.abs(gains[len(inside):]) <= 0.5), gains


def test_eq_is_linear_phase_and_aligned(run, tmp_path):
    """A cut of a sweep leaves the tones outside the band in place, sample for sample: the output
    minus the input is the band alone, centred on the input."""
    source, out = tmp_path / "sweep.wav", tmp_path / "out.wav"
    sox("-n", "-r", "48000", "-e", "floating-point", "-b", "64", "-c", "1", source, "synth",
        "1", "sine", "20-20000", "vol", "0.5")
    assert run("process", source, out, "eq", "1000", "2000", "-200", "801").status == 0
    before, after = samples(source)[0][:, 0], samples(out)[0][:, 0]
    with tobremak.FIRFilter.bandpass(48000, 801, 1000, 2000, tobremak.Window.SINC) as band:
        filtered = band.process(np.concatenate([before, np.zeros(400)]))[400:]
    # -200 dB: the band-pass taken away almost whole.
    np.testing.assert_allclose(after, before - filtered * (1 - 1e-10), atol=1e-12)


def test_the_library_channel_stays_as_eqchannel(run, tmp_path):
    source, out = tmp_path / "tones.wav", tmp_path / "out.wav"
    tones(source, 48000, [1000])
    assert run("process", source, out, "--subtype", "DOUBLE", "eqchannel", "800", "1200",
               "6").status == 0
    with tobremak.EqualiserChannel(48000, 101, 800, 1200, 12.0) as channel:
        channel.set_gain(6.0)
        np.testing.assert_array_equal(samples(out)[0][:, 0],
                                      channel.process(samples(source)[0][:, 0]))


def test_band_equaliser_class_streams_as_one_block(sounds):
    signal = samples(sounds["stereo24.wav"])[0][:, 1].copy()
    with tobremak.BandEqualiser(48000, 201, 500, 1500, 4.5) as whole:
        expected = whole.process(signal)
        assert whole.delay == 100
    with tobremak.BandEqualiser(48000, 201, 500, 1500, 4.5) as pieces:
        got = np.concatenate([pieces.process(part) for part in np.array_split(signal, 37)])
        in_place = signal.copy()
        pieces.reset()
        pieces.process(in_place, out=in_place)
    np.testing.assert_array_equal(got, expected)
    np.testing.assert_array_equal(in_place, expected)
    # The formula itself: the input delayed plus (g - 1) times the band-pass.
    with tobremak.FIRFilter.bandpass(48000, 201, 500, 1500, tobremak.Window.SINC) as band:
        formula = np.concatenate([np.zeros(100), signal[:-100]]) + \
            (10.0 ** (4.5 / 20.0) - 1.0) * band.process(signal)
    np.testing.assert_array_equal(expected, formula)


# (kind, sample rate, cut-off, attenuation)
DESIGNS = [
    ("lowpass", 48000, 1000, 60), ("lowpass", 44100, 5000, 80), ("lowpass", 8000, 1900, 40),
    ("highpass", 44100, 80, 60), ("highpass", 48000, 80, 60), ("highpass", 96000, 80, 60),
    ("highpass", 16000, 300, 50),
]


@pytest.mark.parametrize("name, rate, cutoff, attenuation", DESIGNS)
def test_automatic_designs_keep_their_whole_stopband(run, name, rate, cutoff, attenuation):
    result = run("design", name, cutoff, "--rate", rate, "--attenuation", attenuation)
    assert result.status == 0, result.err
    taps = int(re.search(r"(\d+) taps", result.out).group(1))
    worst, where = map(float, re.search(r"worst stopband level \(.*\): (\S+) dB at (\S+) Hz",
                                        result.out).groups())
    kind = tobremak.Kind.LOWPASS if name == "lowpass" else tobremak.Kind.HIGHPASS
    # The whole stopband on a grid ten times finer than the design's, from a transform of the
    # taps, from its start to its far end.
    with tobremak.FIRFilter(rate, taps, kind, cutoff, 0.0, tobremak.Window.SINC, 1.0) as fir:
        coefficients = fir.coefficients
        assert worst == pytest.approx(fir.response_db(where), abs=0.005)
    size = 320 * taps
    levels = 20 * np.log10(np.abs(np.fft.rfft(coefficients, size)))
    frequencies = np.arange(levels.size) * (rate / size)
    inside = frequencies >= 2 * cutoff if name == "lowpass" else frequencies <= cutoff / 2
    assert levels[inside].max() <= -attenuation + 0.01
    assert worst <= -attenuation and worst >= levels[inside].max() - 0.05
    # One length shorter does not pass.
    with stopband._Trial(kind, rate, cutoff) as trial:
        trial.setup(taps - 2)
        assert not all(trial.level(f) <= -attenuation
                       for f in stopband.grid(kind, rate, taps - 2, cutoff))


@pytest.mark.parametrize("kind, rate, cutoff, attenuation", [
    (tobremak.Kind.LOWPASS, 48000.0, 1000.0, 60.0), (tobremak.Kind.HIGHPASS, 8000.0, 300.0, 50.0),
    (tobremak.Kind.LOWPASS, 22050.0, 3000.0, 70.0), (tobremak.Kind.LOWPASS, 44100.0, 500.0, 40.0),
])
def test_the_fast_stopband_check_decides_as_every_point_measured(kind, rate, cutoff,
                                                                 attenuation):
    """Every length up to the design and a little past it: the transform-assisted check passes
    and fails exactly where measuring every grid point with the library does."""
    found = stopband.shortest_length(kind, rate, cutoff, attenuation)
    plain_first = None
    with stopband._Trial(kind, rate, cutoff) as trial:
        for length in range(7, found + 41, 2):
            trial.setup(length)
            points = stopband.grid(kind, rate, length, cutoff)
            plain = all(trial.level(f) <= -attenuation for f in points)
            assert stopband._passes(trial, length, points, -attenuation) == plain, length
            if plain and plain_first is None:
                plain_first = length
    assert plain_first == found


@pytest.mark.parametrize("rate", [44100, 48000, 96000])
def test_highpass_80_runs_at_the_usual_rates(run, tmp_path, rate):
    source, out = tmp_path / "hum.wav", tmp_path / "out.wav"
    tones(source, rate, [30, 1000], seconds=1.0)
    assert run("process", source, out, "--subtype", "FLOAT", "highpass", "80").status == 0
    gains = gains_db(samples(source)[0], samples(out)[0], rate)
    assert gains[0] <= -60.0 and abs(gains[1]) < 0.1


def test_design_csv_runs_through_sox_fir_as_our_filter(run, tmp_path):
    source, ours, theirs = tmp_path / "in.wav", tmp_path / "ours.wav", tmp_path / "theirs.wav"
    sox("-n", "-r", "48000", "-e", "floating-point", "-b", "32", "-c", "1", source, "synth",
        "0.5", "whitenoise", "vol", "0.5")
    for header in ([], ["--no-header"]):
        table = tmp_path / "lowpass.txt"
        assert run("design", "lowpass", "3000", "--rate", "48000", "--taps", "101", "--csv",
                   table, *header).status == 0
        assert table.read_text().startswith("#") == (not header)
        sox(source, "-e", "floating-point", "-b", "32", theirs, "fir", table)
        # sox removes the delay too.
        assert run("process", source, ours, "--subtype", "FLOAT", "lowpass",
                   "3000", "101").status == 0
        np.testing.assert_allclose(soundfile.read(str(theirs))[0], soundfile.read(str(ours))[0],
                                   atol=2e-6)


@pytest.mark.parametrize("words", [["bandstop", "45", "55", "--taps", "1001"],
                                   ["lowpass", "1000", "--taps", "101"],
                                   ["highpass", "80", "--taps", "7"]])
def test_design_says_which_side_of_the_edge_in_positive_db(run, words):
    result = run("design", *words, "--rate", "48000")
    assert result.status == 0
    sides = re.findall(r"\((\S+) dB (below|above) the edge\)", result.out)
    assert sides and all(float(value) >= 0 for value, _ in sides), result.out


@pytest.fixture(scope="module")
def quiet_tone(tmp_path_factory):
    """A 1000 Hz tone at -90 dBFS (about one step of 16 bits), in doubles."""
    path = tmp_path_factory.mktemp("quiet") / "quiet.wav"
    sox("-n", "-r", "48000", "-e", "floating-point", "-b", "64", "-c", "1", path, "synth", "2",
        "sine", "1000", "vol", "-90dB")
    return path


def harmonics_over_noise_db(steps, rate):
    """How far the 2nd .. 5th harmonics of 1000 Hz stand above the 99th percentile of the other
    bins of a Hann-windowed spectrum."""
    spectrum = np.abs(np.fft.rfft(steps * np.hanning(steps.size)))
    frequencies = np.fft.rfftfreq(steps.size, 1.0 / rate)
    near = lambda f: np.abs(frequencies - f) <= 6.0  # noqa: E731
    tones = np.zeros(spectrum.size, dtype=bool)
    for harmonic in range(1, 6):
        tones |= near(1000.0 * harmonic)
    noise = np.percentile(spectrum[~tones & (frequencies > 50)], 99)
    return np.array([20 * np.log10(spectrum[near(1000.0 * h)].max() / noise)
                     for h in range(2, 6)])


def test_integer_output_is_rounded_and_dithered(run, quiet_tone, tmp_path):
    tone = samples(quiet_tone)[0][:, 0]
    outputs = {}
    for dither in ("tpdf", "none"):
        out = tmp_path / f"{dither}.wav"
        assert run("process", quiet_tone, out, "--subtype", "PCM_16", "--dither", dither,
                   "gain", "0").status == 0
        outputs[dither] = soundfile.read(str(out), dtype="int16")[0].astype(np.float64)
    error = outputs["tpdf"] - tone * 32768.0
    assert abs(error.mean()) <= 0.05 and np.all(np.abs(error) < 1.5)
    assert np.all(harmonics_over_noise_db(outputs["tpdf"], 48000) < 3.0)
    # Plain rounding: no offset, but the error follows the tone and its harmonics stand out.
    plain = outputs["none"] - tone * 32768.0
    assert abs(plain.mean()) <= 0.05 and np.all(np.abs(plain) <= 0.5)
    assert harmonics_over_noise_db(outputs["none"], 48000).max() > 20.0


def test_generate_reduces_to_integers_as_process_does(run, tmp_path):
    # The same dither of the same frames: generating PCM_16 gives the bytes that reducing the
    # generated doubles gives, and its error has no offset (truncation's is half a step).
    doubles, direct, reduced = (tmp_path / name for name in ("d.wav", "g.wav", "p.wav"))
    tone = ["sine", "1000", "-90"]
    assert run("generate", doubles, "1", *tone, "--subtype", "DOUBLE").status == 0
    assert run("generate", direct, "1", *tone, "--subtype", "PCM_16").status == 0
    assert run("process", doubles, reduced, "--subtype", "PCM_16", "gain", "0").status == 0
    assert direct.read_bytes() == reduced.read_bytes()
    error = soundfile.read(str(direct), dtype="int16")[0] - samples(doubles)[0][:, 0] * 32768.0
    assert abs(error.mean()) <= 0.05


def test_dither_is_the_same_for_every_split_and_moves_with_the_seed(run, sounds, tmp_path):
    source = sounds["quarter.wav"]
    runs = {}
    for name, options in {"one": ["--jobs", "1"], "split": ["--jobs", "4", "--chunk", "3001"],
                          "blocks": ["--jobs", "3", "--chunk", "777", "--block", "100"],
                          "seed": ["--seed", "7"]}.items():
        out = tmp_path / f"{name}.wav"
        assert run("process", source, out, "--subtype", "PCM_16", *options, "lowpass", "3000",
                   "101", "gain", "-20").status == 0
        runs[name] = out.read_bytes()
    assert runs["one"] == runs["split"] == runs["blocks"]
    assert runs["seed"] != runs["one"]


def test_nan_becomes_silence_in_integer_output_and_is_counted(run, tmp_path):
    source, out = tmp_path / "nan.wav", tmp_path / "out.wav"
    signal = np.full((1000, 2), 0.25)
    signal[10:13, 0] = np.nan
    signal[500, 1] = np.nan
    signal[600, 1] = 2.0
    soundfile.write(str(source), signal, 8000, subtype="FLOAT")
    result = run("process", source, out, "--subtype", "PCM_16", "gain", "0")
    assert result.status == 0
    assert "4 samples were not numbers (written as silence) (3 in channel 1, 1 in channel 2)" \
        in result.err
    assert "1 samples clipped (1 in channel 2)" in result.err
    stored = soundfile.read(str(out), dtype="int16")[0]
    assert np.all(stored[10:13, 0] == 0) and stored[500, 1] == 0 and stored[600, 1] == 32767
    assert np.all(stored[:10, 0] == 8192)


@pytest.mark.parametrize("direction", ["in", "out"])
def test_a_fade_longer_than_any_file_runs_over_the_whole_file(run, sounds, tmp_path, direction):
    out = tmp_path / "out.wav"
    result = run("process", sounds["short8.wav"], out, "--subtype", "DOUBLE", "fade", direction,
                 "1e308")
    assert result.status == 0, result.err
    # A ramp of 1e308 s stays at its start over the file: silence in, unity out.
    got, want = samples(out)[0], samples(sounds["short8.wav"])[0]
    np.testing.assert_allclose(got, 0.0 if direction == "in" else want, atol=1e-12)


def test_eq_on_speech_is_scipys_filter_of_the_same_kernel(run, tmp_path):
    """Speech from espeak-ng through eq: the one FIR filter of the delayed unit pulse plus (g - 1)
    times the band-pass, run by scipy and aligned by its delay."""
    from scipy.signal import lfilter

    speech, out = tmp_path / "speech.wav", tmp_path / "out.wav"
    subprocess.run(["espeak-ng", "-w", str(speech), "The quick brown fox jumps over the lazy dog."],
                   check=True, capture_output=True, env=tool_environment(), timeout=60)
    assert run("process", speech, out, "--subtype", "DOUBLE", "eq", "300", "3000", "6",
               "255").status == 0
    before, rate = samples(speech)
    with tobremak.FIRFilter.bandpass(rate, 255, 300, 3000, tobremak.Window.SINC) as band:
        kernel = (10 ** (6 / 20) - 1) * band.coefficients
    kernel[127] += 1.0
    padded = np.concatenate([before[:, 0], np.zeros(127)])
    np.testing.assert_allclose(samples(out)[0][:, 0], lfilter(kernel, [1.0], padded)[127:],
                               atol=1e-12)
