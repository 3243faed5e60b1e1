"""info, spectrum, generate and design on sox-made files, against sox's own measurement and the
binding; the help of every command and effect."""

import csv
import json
import math
import re
import subprocess
import sys

import numpy as np
import pytest
import soundfile
from .command_support import assert_bits_equal, command, samples, sox

import tobremak
from tobremak.cli import effects, stopband


def sox_stat(path, channel):
    """(peak, RMS amplitude) of one channel, as `sox FILE -n remix C stat` reports them."""
    report = subprocess.run(["sox", str(path), "-n", "remix", str(channel), "stat"],
                            capture_output=True, text=True, check=True).stderr
    values = {name.split()[0]: float(value) for name, value in re.findall(
        r"^((?:Maximum|Minimum|RMS)\s+amplitude):\s+(\S+)", report, re.MULTILINE)}
    return max(values["Maximum"], -values["Minimum"]), values["RMS"]


def info_levels(text):
    return [(float(peak), float(rms)) for peak, rms in
            re.findall(r"peak (\S+) dBFS, RMS (\S+) dBFS", text)]


def test_info_levels_agree_with_sox(run, sounds):
    for name, channels in (("stereo24.wav", 2), ("sweep16.wav", 1), ("float3.wav", 3)):
        result = run("info", sounds[name])
        assert result.status == 0
        levels = info_levels(result.out)
        assert len(levels) == channels
        for channel, (peak_db, rms_db) in enumerate(levels, 1):
            peak, rms = sox_stat(sounds[name], channel)
            # info prints hundredths of a dB, sox six digits of amplitude.
            assert peak_db == pytest.approx(20 * math.log10(peak), abs=6e-3)
            assert rms_db == pytest.approx(20 * math.log10(rms), abs=6e-3)
    result = run("info", sounds["stereo24.wav"])
    for line in ("sample rate  48000 Hz", "channels     2", "frames       72000",
                 "duration     1.500000 s", "subtype      PCM_24"):
        assert line in result.out


def test_gain_moves_the_level_by_its_db(run, sounds, tmp_path):
    out = tmp_path / "quieter.wav"
    assert run("process", sounds["sweep16.wav"], out, "--subtype", "FLOAT", "gain",
               "-6.5").status == 0
    before = info_levels(run("info", sounds["sweep16.wav"]).out)[0]
    after = info_levels(run("info", out).out)[0]
    assert after[0] - before[0] == pytest.approx(-6.5, abs=0.01)
    assert after[1] - before[1] == pytest.approx(-6.5, abs=0.01)


def test_spectrum_finds_a_sox_tone_at_its_frequency_and_level(run, sounds, tmp_path):
    table, picture = tmp_path / "spectrum.csv", tmp_path / "spectrum.png"
    result = run("spectrum", sounds["tone3k.wav"], "--peaks", "1", "--csv", table, "--plot",
                 picture)
    assert result.status == 0, result.err
    frequency, level = map(float, re.search(r"peak 1:\s+(\S+) Hz\s+(\S+) dBFS",
                                            result.out).groups())
    # 3000 Hz is bin 256 of 4096 at 48 kHz; amplitude 0.5 is -6.02 dBFS.
    assert frequency == pytest.approx(3000.0)
    assert level == pytest.approx(20 * math.log10(0.5), abs=0.05)
    floor = float(re.search(r"floor \(median bin\): (\S+) dBFS", result.out).group(1))
    assert floor < -100.0
    with open(table) as handle:
        rows = list(csv.reader(handle))
    assert rows[0] == ["frequency_hz", "level_dbfs"] and len(rows) == 1 + 2048
    assert float(rows[257][0]) == 3000.0 and float(rows[257][1]) == pytest.approx(level, abs=0.01)
    assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("sox_type, options", [("wav", []), ("flac", []), (
    "raw", ["--type", "raw", "--rate", "48000", "--channels", "1", "--subtype", "PCM_24"])])
def test_spectrum_reads_a_sox_stream_from_standard_input(run, sounds, tmp_path, sox_type, options):
    stream = subprocess.run(["sox", str(sounds["tone3k.wav"]), "-b", "24", "-t", sox_type, "-"],
                            check=True, capture_output=True).stdout
    piped = command("spectrum", "-", "--peaks", "1", *options, input=stream, text=False)
    assert piped.returncode == 0, piped.stderr
    whole = run("spectrum", sounds["tone3k.wav"], "--peaks", "1").out
    peak = re.compile(r"peak 1:.*")
    assert peak.search(piped.stdout.decode()).group(0) == peak.search(whole).group(0)


def test_spectrum_is_the_analysers_mean_over_every_full_frame(run, sounds, tmp_path):
    table = tmp_path / "mean.csv"
    assert run("spectrum", sounds["stereo24.wav"], "--size", "1024", "--beta", "4", "--channel",
               "2", "--average", "db", "--csv", table).status == 0
    signal, rate = samples(sounds["stereo24.wav"])
    with tobremak.Analyser(1024, rate, ref_amplitude=1.0, beta=4.0) as analyser:
        for start in range(0, signal.shape[0] - 1023, 1024):
            analyser.process(signal[start:start + 1024, 1].copy())
        mean = analyser.mean
    with open(table) as handle:
        levels = [float(row[1]) for row in list(csv.reader(handle))[1:]]
    assert_bits_equal(levels, mean)


def test_spectrum_power_average_is_the_mean_of_the_squared_magnitudes(run, sounds, tmp_path):
    table = tmp_path / "power.csv"
    assert run("spectrum", sounds["stereo24.wav"], "--size", "1024", "--csv", table).status == 0
    signal, rate = samples(sounds["stereo24.wav"])
    rows = np.array(list(csv.reader(open(table)))[1:], dtype=float)
    with tobremak.Analyser(1024, rate, ref_amplitude=1.0, beta=9.0) as calibrated:
        reference = calibrated.ref_level
    with tobremak.Analyser(1024, rate, ref_amplitude=-1.0, beta=9.0) as analyser:
        for channel in range(2):
            frames = [analyser.process(signal[start:start + 1024, channel].copy())
                      for start in range(0, signal.shape[0] - 1023, 1024)]
            power = np.mean(np.square(frames), axis=0)
            np.testing.assert_allclose(rows[:, 1 + channel],
                                       10 * np.log10(power) - 20 * np.log10(reference),
                                       atol=1e-9)


def tone_file(path, rate, tones, noise=0.0, seconds=2.0):
    """numpy-made mono float file: sines (frequency, dBFS) plus white noise of RMS noise."""
    n = np.arange(int(seconds * rate))
    signal = np.random.default_rng(5).standard_normal(n.size) * noise
    for frequency, level in tones:
        signal += 10 ** (level / 20) * np.sin(2 * np.pi * frequency * n / rate + frequency)
    soundfile.write(str(path), signal, rate, subtype="FLOAT")


def peaks_of(text):
    return [(float(f), float(level)) for f, level in
            re.findall(r"peak \d+:\s+(\S+) Hz\s+(\S+) dBFS", text)]


@pytest.mark.parametrize("frequency", [1000.0, 1003.7, 997.1])
def test_spectrum_interpolates_a_tone_between_bins(run, tmp_path, frequency):
    path = tmp_path / "tone.wav"
    tone_file(path, 48000, [(frequency, -20.0)])
    result = run("spectrum", path, "--peaks", "1")
    assert result.status == 0, result.err
    (found, level), = peaks_of(result.out)
    assert found == pytest.approx(frequency, abs=1.0) and level == pytest.approx(-20.0, abs=0.2)


def test_spectrum_lists_hum_under_broadband_material(run, tmp_path):
    path = tmp_path / "hum.wav"
    hum = [(50.0, -30.0), (100.0, -33.0), (150.0, -36.0), (250.0, -39.0)]
    tone_file(path, 48000, hum, noise=0.02, seconds=4.0)
    result = run("spectrum", path, "--peaks", "4")
    assert result.status == 0, result.err
    found = sorted(peaks_of(result.out))
    assert len(found) == 4
    for (frequency, level), (want_frequency, want_level) in zip(found, hum):
        assert frequency == pytest.approx(want_frequency, abs=2.0)
        assert level == pytest.approx(want_level, abs=0.5)


def test_spectrum_db_average_reads_white_noise_2_5_db_low(run, tmp_path):
    path = tmp_path / "noise.wav"
    tone_file(path, 48000, [], noise=0.1, seconds=4.0)
    floors = {}
    for average in ("power", "db"):
        result = run("spectrum", path, "--average", average)
        floors[average] = float(re.search(r"floor \(median bin\): (\S+)", result.out).group(1))
    assert floors["db"] - floors["power"] == pytest.approx(-2.5, abs=0.3)


def test_spectrum_json_holds_every_channel(run, tmp_path):
    path, report = tmp_path / "two.wav", tmp_path / "spectrum.json"
    n = np.arange(96000)
    signal = np.stack([0.1 * np.sin(2 * np.pi * 1000 * n / 48000),
                       0.01 * np.sin(2 * np.pi * 3000 * n / 48000)], axis=1)
    soundfile.write(str(path), signal, 48000, subtype="FLOAT")
    assert run("spectrum", path, "--json", report, "--peaks", "1").status == 0
    document = json.loads(report.read_text())
    assert [channel["channel"] for channel in document["channels"]] == [1, 2]
    for channel, (frequency, level) in zip(document["channels"], [(1000, -20), (3000, -40)]):
        peak, = channel["peaks"]
        assert peak["frequency_hz"] == pytest.approx(frequency, abs=1.0)
        assert peak["level_dbfs"] == pytest.approx(level, abs=0.2)
        assert channel["floor"] < -100 and channel["settings"]["size"] == 4096
    assert run("spectrum", path, "--json", report, "--channel", "2").status == 0
    assert [channel["channel"] for channel in json.loads(report.read_text())["channels"]] == [2]


def test_spectrum_measures_each_file_and_goes_on_past_a_failing_one(run, sounds, tmp_path):
    low, junk = tmp_path / "low.flac", tmp_path / "junk.wav"
    sox("-n", "-r", "44100", "-b", "16", "-c", "1", low, "synth", "2", "sine", "440", "vol", "0.5")
    junk.write_text("not a sound\n")
    files = [low, tmp_path / "missing.wav", sounds["tone3k.wav"], junk]
    report = tmp_path / "spectra.json"
    result = run("spectrum", *files, "--peaks", "1", "--json", report)
    assert result.status == 1
    assert len(result.err.splitlines()) == 2 and "missing.wav" in result.err
    assert "junk.wav" in result.err
    # Each file's block is what the file alone prints.
    alone = [run("spectrum", path, "--peaks", "1") for path in (low, sounds["tone3k.wav"])]
    assert [one.status for one in alone] == [0, 0]
    assert result.out == "".join(one.out for one in alone)
    for one, frequency in zip(alone, (440.0, 3000.0)):
        (found, level), = peaks_of(one.out)
        assert found == pytest.approx(frequency, abs=1.0)
        assert level == pytest.approx(-6.02, abs=0.2)
    entries = json.loads(report.read_text())["files"]
    assert [entry["file"] for entry in entries] == [str(low), str(sounds["tone3k.wav"])]
    assert [entry["settings"]["sample_rate"] for entry in entries] == [44100, 48000]
    for entry, frequency in zip(entries, (440.0, 3000.0)):
        peak, = entry["channels"][0]["peaks"]
        assert peak["frequency_hz"] == pytest.approx(frequency, abs=1.0)


@pytest.mark.parametrize("option", ["--csv", "--plot"])
def test_spectrum_draws_and_tables_one_file_only(run, sounds, tmp_path, option):
    out = tmp_path / "out.png"
    result = run("spectrum", sounds["tone3k.wav"], sounds["sweep16.wav"], option, out)
    assert result.status == 2 and option in result.err and len(result.err.splitlines()) == 1
    assert not out.exists() and result.out == ""


@pytest.mark.parametrize("beta", ["3e7", "1e308", "nan"])
def test_spectrum_refuses_a_beta_the_window_cannot_take(run, sounds, beta):
    result = run("spectrum", sounds["tone3k.wav"], "--beta", beta)
    assert result.status == 2 and "--beta" in result.err and len(result.err.splitlines()) == 1


def test_plot_labels_stay_apart_and_inside(run, tmp_path, monkeypatch):
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.figure import Figure
    from matplotlib.text import Annotation
    seen = []
    save = Figure.savefig

    def keep(figure, *arguments, **keywords):
        renderer = figure.canvas.get_renderer()
        axes = figure.axes[0]
        boxes = [text.get_window_extent(renderer) for text in axes.texts
                 if isinstance(text, Annotation)]
        seen.append((axes.get_window_extent(renderer), boxes))
        return save(figure, *arguments, **keywords)

    monkeypatch.setattr(Figure, "savefig", keep)
    path = tmp_path / "crowd.wav"
    # Lines close together, one at each end of the axis.
    tone_file(path, 48000, [(60.0, -20.0), (80.0, -21.0), (100.0, -22.0), (23000.0, -3.0),
                            (22500.0, -4.0), (1000.0, -10.0)], noise=0.001)
    assert run("spectrum", path, "--peaks", "8", "--size", "16384", "--plot",
               tmp_path / "crowd.png").status == 0
    assert run("design", "lowpass", "20000", "--rate", "48000", "--taps", "31", "--plot",
               tmp_path / "design.png", "--log").status == 0
    for frame, boxes in seen:
        assert len(boxes) >= 2
        for index, box in enumerate(boxes):
            assert frame.x0 - 0.5 <= box.x0 and box.x1 <= frame.x1 + 0.5
            assert frame.y0 - 0.5 <= box.y0 and box.y1 <= frame.y1 + 0.5
            assert not any(box.overlaps(other) for other in boxes[index + 1:])


def test_generate_writes_the_generators_samples(run, tmp_path):
    tone = tmp_path / "tone.wav"
    assert run("generate", tone, "0.5", "sine", "1234.5", "-12", "30", "--rate", "44100",
               "--channels", "2", "--subtype", "DOUBLE").status == 0
    with tobremak.Oscillator(1234.5, 44100.0, amplitude=10 ** (-12 / 20), phase=30.0) as osc:
        want = osc.sine(22050)
    got, rate = samples(tone)
    assert rate == 44100 and got.shape == (22050, 2)
    assert_bits_equal(got[:, 0], want)
    assert_bits_equal(got[:, 1], want)


@pytest.mark.parametrize("signal, peak_db", [(["pink", "-9"], -9.0), (["white"], -6.0),
                                             (["cosine", "100", "-3"], -3.0)])
def test_generated_signals_peak_at_their_level(run, tmp_path, signal, peak_db):
    out = tmp_path / "signal.wav"
    assert run("generate", out, "2", *signal, "--channels", "2", "--subtype", "FLOAT").status == 0
    got, _ = samples(out)
    peaks = 20 * np.log10(np.max(np.abs(got), axis=0))
    np.testing.assert_allclose(peaks, peak_db, atol=0.01)
    if signal[0] != "cosine":
        assert not np.array_equal(got[:, 0], got[:, 1])  # a generator per channel


def test_generate_adds_several_signals_in_order(run, tmp_path):
    out = tmp_path / "sum.wav"
    assert run("generate", out, "0.25", "sine", "440", "-10", "pulse", "8", "3", "-20", "pink",
               "-30", "--rate", "16000", "--subtype", "DOUBLE").status == 0
    got, _ = samples(out)
    with tobremak.Oscillator(440.0, 16000.0, amplitude=10 ** (-10 / 20)) as osc, \
            tobremak.Pulser(8.0, 16000.0, period_to_on_ratio=3.0,
                            on_level=10 ** (-20 / 20)) as pulser:
        deterministic = osc.sine(4000) + pulser.generate(4000)
    pink = got[:, 0] - deterministic
    # What is left is the pink noise, scaled to its peak.
    assert 20 * np.log10(np.max(np.abs(pink))) == pytest.approx(-30.0, abs=1e-6)


def test_generate_pulse_levels(run, tmp_path):
    out = tmp_path / "pulse.wav"
    assert run("generate", out, "1", "pulse", "10", "4", "-6", "-20", "--rate", "8000",
               "--subtype", "DOUBLE").status == 0
    got, _ = samples(out)
    with tobremak.Pulser(10.0, 8000.0, period_to_on_ratio=4.0, on_level=10 ** (-6 / 20),
                         off_level=10 ** (-20 / 20)) as pulser:
        assert_bits_equal(got[:, 0], pulser.generate(8000))


def test_design_reports_and_writes_the_filter(run, tmp_path):
    table, picture = tmp_path / "lowpass.txt", tmp_path / "lowpass.png"
    result = run("design", "lowpass", "1000", "--rate", "48000", "--attenuation", "60",
                 "--csv", table, "--plot", picture)
    assert result.status == 0, result.err
    length = stopband.shortest_length(tobremak.Kind.LOWPASS, 48000.0, 1000.0, 60.0)
    with tobremak.FIRFilter.lowpass(48000.0, length, 1000.0, tobremak.Window.SINC) as fir:
        coefficients = fir.coefficients
        octave = fir.response_db(2000.0)
    assert f"{length} taps" in result.out
    assert f"an octave away, 2000.00 Hz: {octave:.2f} dB" in result.out
    minus6 = float(re.search(r"-6 dB at (\S+) Hz", result.out).group(1))
    assert minus6 == pytest.approx(1000.0, abs=15.0)
    lines = table.read_text().splitlines()
    assert lines[0].startswith("# ") and len(lines) == 1 + length
    assert_bits_equal([float(line) for line in lines[1:]], coefficients)
    assert picture.read_bytes()[:4] == b"\x89PNG"


def test_design_of_a_band(run):
    result = run("design", "bandpass", "300", "3400", "--rate", "16000", "--taps", "201")
    assert result.status == 0
    low, high = map(float, re.search(r"-6 dB at (\S+) Hz, (\S+) Hz", result.out).groups())
    assert low == pytest.approx(300, abs=10) and high == pytest.approx(3400, abs=10)


@pytest.mark.parametrize("words", [[], ["info"], ["process"], ["generate"], ["spectrum"],
                                   ["design"]] + [["process", name] for name in effects.EFFECTS])
def test_help_with_an_example(run, words):
    result = run(*words, "--help")
    assert result.status == 0 and result.err == ""
    assert re.search(r"examples?:\n  tobremak ", result.out), result.out


def test_matplotlib_is_imported_only_for_a_plot_and_dask_only_for_a_cluster(sounds, tmp_path):
    script = ("import sys; from tobremak.cli import main; "
              f"main(['spectrum', {str(sounds['tone3k.wav'])!r}, {str(sounds['sweep16.wav'])!r}]); "
              f"main(['design', 'lowpass', '1000', '--rate', '48000', '--taps', '51']); "
              f"main(['process', '--out-dir', {str(tmp_path)!r}, {str(sounds['sweep16.wav'])!r}, "
              "'--', 'gain', '-1']); "
              "print('matplotlib' in sys.modules, 'distributed' in sys.modules)")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          check=True)
    assert done.stdout.strip().endswith("False False")


def test_no_progress_or_noise_when_stderr_is_not_a_terminal(sounds, tmp_path):
    done = command("process", sounds["stereo24.wav"], tmp_path / "out.wav", "--block", "64",
                   "median", "31")
    assert done.returncode == 0 and done.stderr == ""
    assert soundfile.info(str(tmp_path / "out.wav")).frames == 72000


def test_info_describes_many_files_in_text_and_json(run, sounds, tmp_path):
    import json
    files = [sounds["sweep16.wav"], sounds["brown.flac"]]
    text = run("info", *files)
    assert text.status == 0
    assert "  format       WAV (Microsoft)\n" in text.out
    assert "  format       FLAC (FLAC (Free Lossless Audio Codec))" not in text.out
    listed = run("info", "--json", *files, tmp_path / "missing.wav")
    assert listed.status == 1 and listed.err.count("\n") == 1
    entries = json.loads(listed.out)
    assert [entry["channels"] for entry in entries] == [1, 1]
    assert [entry["file"] for entry in entries] == [str(path) for path in files]
    assert len(entries[0]["levels"]) == 1 and entries[0]["format"] == "WAV"


def test_info_loads_only_what_it_needs(sounds):
    import subprocess
    import sys

    from .command_support import environment
    probe = ("import sys\nfrom tobremak.cli import main\nmain(['info', sys.argv[1]])\n"
             "print(sorted(name for name in sys.modules if name.split('.')[0] in "
             "('matplotlib', 'multiprocessing', 'tqdm', 'scipy') or name.endswith("
             "('.workers', '.pipeline', '.effects', '.plots', '.cli.spectrum'))))")
    done = subprocess.run([sys.executable, "-c", probe, str(sounds["sweep16.wav"])],
                          capture_output=True, text=True, env=environment())
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == "[]"
