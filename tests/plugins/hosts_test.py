"""Sound files through the hosts people use, against the command's samples.

    hosts_test.py HOST     HOST: lv2file, gstreamer, ffmpeg, ecasound, ecasound-ladspa, sox or
                           levels

Run with LV2_PATH and LADSPA_PATH naming the built plugins, PYTHONPATH and TOBREMAK_LIBRARY the
package and the library just built. The material: speech from espeak-ng with clicks and mains hum, a
sox-made sweep and pink noise, mono and stereo. For a float32 file every LV2 host must give exactly
the samples of `tobremak process --keep-latency --subtype FLOAT`, and so must ecasound's float path
through the LADSPA plugins (ecasound-ladspa); sox's LADSPA effect with -l removes the latency itself
and carries samples as 32-bit integers, so it is held to the aligned command within 1e-6. `levels`
runs lv2file with test builds of the plugin forced to each instruction-set level the processor has
(TOBREMAK_LEVEL_BUNDLES: LEVEL=LV2_PATH,...), each held to the same samples.
"""

import math
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import soundfile


PYTHON = sys.executable
RATE = 44100

# name, the command's effect words, the plugin's controls.
CASES = [
    ("lowpass", ["lowpass", "1000", "101"], {"cutoff": 1000, "taps": 101, "attenuation": 0}),
    ("highpass", ["highpass", "150", "201"], {"cutoff": 150, "taps": 201, "attenuation": 0}),
    ("bandpass", ["bandpass", "300", "3400", "201"], {"low": 300, "high": 3400, "taps": 201}),
    ("bandstop", ["bandstop", "45", "55", "1001"], {"low": 45, "high": 55, "taps": 1001}),
    ("median", ["median", "5"], {"window": 5}),
    ("minimum", ["minimum", "11"], {"window": 11}),
    ("maximum", ["maximum", "31"], {"window": 31}),
    ("eq", ["eq", "800", "1200", "6", "101"], {"low": 800, "high": 1200, "gain": 6, "taps": 101}),
    ("eq", ["eq", "60", "250", "-9.5", "1001"],
     {"low": 60, "high": 250, "gain": -9.5, "taps": 1001}),
    # The taps control is ignored while attenuation is above 0 dB.
    ("lowpass", ["--attenuation", "60", "lowpass", "2000"],
     {"cutoff": 2000, "taps": 7, "attenuation": 60}),
    ("highpass", ["--attenuation", "50", "highpass", "400"],
     {"cutoff": 400, "taps": 7, "attenuation": 50}),
]

# The names sox takes for its own effects: a LADSPA label among them cannot be named on sox's
# command line, so those plugins are run there in their stereo form.
SOX_EFFECTS = {"lowpass", "highpass", "bandpass"}


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    return 1


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, command))} failed ({result.returncode}):\n"
                           f"{result.stdout}{result.stderr}")
    return result


def make_material(directory):
    """Mono and stereo float32 files: speech from espeak-ng with clicks in it and mains hum on the
    first channel, a sweep and pink noise on the second; peaks low enough that a 6 dB boost does
    not reach full scale, where hosts with an integer path clip."""
    speech = os.path.join(directory, "speech.wav")
    run(["espeak-ng", "-w", os.path.join(directory, "said.wav"),
         "The quick brown fox jumps over the lazy dog, twice."])
    run(["sox", os.path.join(directory, "said.wav"), "-r", str(RATE), "-b", "32", "-e", "float",
         speech, "trim", "0", "1.5", "pad", "0", "1.5", "trim", "0", "1.5"])
    voice = soundfile.read(speech, dtype="float32")[0]
    voice = 0.35 * voice / max(1e-9, float(np.abs(voice).max()))
    voice[np.arange(1000, len(voice), 7919)] = 0.5  # clicks, for the median
    sweep = os.path.join(directory, "sweep.wav")
    run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "32", "-e", "float", sweep, "synth",
         "1.5", "sine", "20-20000", "pinknoise", "remix", "1-2", "vol", "0.3"])
    other = soundfile.read(sweep, dtype="float32")[0]
    n = min(len(voice), len(other))
    hum = (0.05 * np.sin(2 * np.pi * 50.0 * np.arange(n) / RATE)).astype(np.float32)
    first = (voice[:n] + hum).astype(np.float32)
    files = {}
    for channels, samples in ((1, first[:, None]), (2, np.stack([first, other[:n]], axis=1))):
        files[channels] = os.path.join(directory, f"material{channels}.wav")
        soundfile.write(files[channels], samples, RATE, subtype="FLOAT")
    return files


def read(path):
    samples, rate = soundfile.read(path, dtype="float32", always_2d=True)
    return samples


def expected(case, path, directory, aligned=False):
    """The command's samples for case on the file at path (latency kept), or with aligned,
    without --keep-latency."""
    effect = case[1]
    out = os.path.join(directory, "command.wav")
    options = [] if aligned else ["--keep-latency"]
    run([PYTHON, "-m", "tobremak", "process", *options, "--subtype", "FLOAT", path, out,
         *effect])
    return read(out)


# ------------------------------------------------------------------------------------------------
# The hosts

def uri(name, channels):
    return f"urn:tobremak:{name}" + ("#stereo" if channels == 2 else "")


def through_lv2file(case, path, out, channels, block=None):
    name, _, controls = case
    command = ["lv2file", "--ignore-clipping", "-i", path, "-o", out]
    if block is not None:
        command += ["-b", str(block)]
    for symbol, value in controls.items():
        command += ["-p", f"{symbol}:{value}"]
    run(command + [uri(name, channels)])


def through_gstreamer(case, path, out, channels):
    name, _, controls = case
    element = uri(name, channels).replace(":", "-").replace("#", "-")
    settings = [f"{symbol}={value}" for symbol, value in controls.items()]
    # GStreamer starts a toggled port false unless it is set: enabled=true.
    run(["gst-launch-1.0", "-q", "filesrc", f"location={path}", "!", "wavparse", "!",
         "audioconvert", "!", element, *settings, "enabled=true", "!", "audioconvert", "!",
         "wavenc", "!", "filesink", f"location={out}"])


def through_ffmpeg(case, path, out, channels):
    name, _, controls = case
    plugin = uri(name, channels).replace(":", "\\\\:")
    settings = "|".join(f"{symbol}={value}" for symbol, value in controls.items())
    run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-af",
         f"lv2=p={plugin}:c={settings}", "-c:a", "pcm_f32le", out])


def through_ecasound(case, path, out, channels):
    name, _, controls = case
    values = ",".join([str(value) for value in controls.values()] + ["1"])  # enabled
    run(["ecasound", "-q", f"-f:f32_le,{channels},{RATE}", "-i", path, "-o", out,
         f"-elv2:{uri(name, channels)},{values}"])


def through_ecasound_ladspa(case, path, out, channels):
    name, _, controls = case
    label = name if channels == 1 else f"{name}_stereo"
    values = ",".join([str(value) for value in controls.values()] + ["1"])  # enabled
    run(["ecasound", "-q", f"-f:f32_le,{channels},{RATE}", "-i", path, "-o", out,
         f"-el:{label},{values}"])


def through_sox(case, path, out, channels):
    name, _, controls = case
    label = name if channels == 1 else f"{name}_stereo"
    values = [str(value) for value in controls.values()] + ["1"]  # enabled
    run(["sox", path, "-b", "32", "-e", "float", out, "ladspa", "-l", "tobremak.so", label,
         *values])


def processor_levels():
    """The instruction-set levels this processor runs, as the kernels name them."""
    with open("/proc/cpuinfo") as cpuinfo:
        flags = next((line.split(":", 1)[1].split() for line in cpuinfo
                      if line.startswith("flags")), [])
    found = ["scalar"]
    found += [name for name, flag in (("sse2", "sse2"), ("avx2", "avx2"), ("avx512", "avx512f"))
              if flag in flags]
    return found


def through_levels(case, path, out, channels):
    """lv2file once per level, each output checked against the first (the shipped plugin's
    samples are what the caller compares the first with)."""
    bundles = dict(item.split("=", 1) for item in os.environ["TOBREMAK_LEVEL_BUNDLES"].split(","))
    first = None
    for level in processor_levels():
        environment = dict(os.environ, LV2_PATH=bundles[level])
        name, _, controls = case
        command = ["lv2file", "--ignore-clipping", "-i", path, "-o", out, "-b", "37"]
        for symbol, value in controls.items():
            command += ["-p", f"{symbol}:{value}"]
        run(command + [uri(name, channels)], env=environment)
        got = read(out)
        if first is None:
            first = got
        elif got.shape != first.shape or np.any(got.view(np.uint32) != first.view(np.uint32)):
            raise RuntimeError(f"{uri(name, channels)}: the {level} level gives other samples")


def main():
    host = sys.argv[1]
    if host == "levels":
        print(f"levels: {', '.join(processor_levels())}")
    failures = 0
    checked = 0
    directory = tempfile.mkdtemp(prefix="tobremak-hosts.")
    try:
        material = make_material(directory)
        for case in CASES:
            for channels in (1, 2):
                if host == "sox" and channels == 1 and case[0] in SOX_EFFECTS:
                    continue
                path = material[channels]
                out = os.path.join(directory, "host.wav")
                what = f"{host}: {uri(case[0], channels)} {case[2]}"
                if host == "sox":
                    want = expected(case, path, directory, aligned=True)
                    through_sox(case, path, out, channels)
                    got = read(out)
                    error = (np.abs(got.astype(np.float64) - want).max()
                             if got.shape == want.shape else math.inf)
                    if not error <= 1e-6:
                        failures += fail(f"{what}: {got.shape} against {want.shape}, largest "
                                         f"difference {error:g}")
                    checked += 1
                    continue
                want = expected(case, path, directory)
                runs = {"lv2file": [lambda: through_lv2file(case, path, out, channels),
                                    lambda: through_lv2file(case, path, out, channels, 37)],
                        "gstreamer": [lambda: through_gstreamer(case, path, out, channels)],
                        "ffmpeg": [lambda: through_ffmpeg(case, path, out, channels)],
                        "ecasound": [lambda: through_ecasound(case, path, out, channels)],
                        "ecasound-ladspa": [
                            lambda: through_ecasound_ladspa(case, path, out, channels)],
                        "levels": [lambda: through_levels(case, path, out, channels)]}[host]
                for index, through in enumerate(runs):
                    # ecasound updates an existing output in place, keeping its format.
                    if os.path.exists(out):
                        os.remove(out)
                    through()
                    got = read(out)
                    differing = (np.count_nonzero(got.view(np.uint32) != want.view(np.uint32))
                                 if got.shape == want.shape else -1)
                    if differing != 0:
                        failures += fail(f"{what} (run {index}): {got.shape} against "
                                         f"{want.shape}, {differing} samples differ")
                    checked += 1
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    print(f"{host}: {checked - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
