"""Draws TOBREMAK's filters, windows, spectra and waveforms into PNG files.

    cmake --build --preset default --target plots        # into build/default/plots

or, with the library and the binding found through TOBREMAK_LIBRARY and PYTHONPATH:

    python3 examples/plots.py --output some/directory

Files: fir_responses.png (the four linear kinds with both kernel windows), auto_designs.png (the
shortest low-pass and high-pass for a few attenuations), kernel_windows.png (the taps of a low-pass
with the cubic window for a few widths and with the sinc window), kaiser_windows.png (the analyser's
window for a few beta), spectrum.png (a tone in pink noise: one block's spectrum and the running
mean), equaliser.png (a channel's response for a few gains) and waveforms.png (pulse trains and
fades).
"""

import argparse
import os
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

HERE = Path(__file__).resolve().parent
if "TOBREMAK_LIBRARY" not in os.environ:
    # Straight from a source tree built with the default preset.
    built = HERE.parent / "build" / "default" / "libtobremak.so"
    if built.exists():
        os.environ["TOBREMAK_LIBRARY"] = str(built)
sys.path.insert(0, str(HERE.parent / "python"))

import tobremak  # noqa: E402
from tobremak import (Analyser, EqualiserChannel, Fade, FIRFilter, Oscillator,  # noqa: E402
                      Pulser, Window)

RATE = 48000.0


def db(magnitude):
    return 20 * np.log10(np.maximum(np.abs(magnitude), 1e-12))


def new_figure(rows=1, columns=1, height=3.6):
    figure, axes = plt.subplots(rows, columns, figsize=(8.0, height * rows), squeeze=False,
                                constrained_layout=True)
    return figure, axes


def frequency_axis(axis, low=0.0, high=RATE / 2, log=False):
    axis.set_xlim(low, high)
    if log:
        axis.set_xscale("log")
    axis.set_xlabel("frequency (Hz)")
    axis.grid(True, which="both", alpha=0.3)


def fir_responses(output):
    frequencies = np.linspace(0.0, RATE / 2, 1200)
    designs = [
        ("low-pass 4 kHz", lambda window: FIRFilter.lowpass(RATE, 63, 4000.0, window)),
        ("high-pass 4 kHz", lambda window: FIRFilter.highpass(RATE, 63, 4000.0, window)),
        ("band-pass 3-8 kHz", lambda window: FIRFilter.bandpass(RATE, 63, 3000.0, 8000.0, window)),
        ("band-stop 3-8 kHz", lambda window: FIRFilter.bandstop(RATE, 63, 3000.0, 8000.0, window)),
    ]
    figure, axes = new_figure(2, 2, height=2.6)
    for axis, (title, design) in zip(axes.flat, designs):
        for window, label in ((Window.CUBIC, "cubic window"), (Window.SINC, "sinc window")):
            with design(window) as fir:
                axis.plot(frequencies, fir.response_db(frequencies), linewidth=1.2, label=label)
        axis.set_title(f"{title}, 63 taps", fontsize=10)
        axis.set_ylim(-100, 10)
        axis.set_ylabel("dB")
        frequency_axis(axis)
    axes[0, 0].legend(fontsize=8, loc="lower left")
    figure.suptitle("FIR magnitude responses at 48 kHz")
    figure.savefig(output / "fir_responses.png", dpi=80)
    plt.close(figure)


def auto_designs(output):
    cutoff = 1000.0
    frequencies = np.geomspace(50.0, RATE / 2, 1200)
    figure, axes = new_figure(1, 2, height=3.8)
    for axis, design, point, title in (
            (axes[0, 0], FIRFilter.lowpass_auto, 2 * cutoff, "shortest low-pass, 1 kHz"),
            (axes[0, 1], FIRFilter.highpass_auto, cutoff / 2, "shortest high-pass, 1 kHz")):
        for attenuation in (20.0, 40.0, 60.0):
            with design(RATE, attenuation, cutoff) as fir:
                axis.plot(frequencies, fir.response_db(frequencies), linewidth=1.2,
                          label=f"{attenuation:.0f} dB: {fir.length} taps")
        axis.axvline(cutoff, color="grey", linestyle="--", linewidth=0.8)
        axis.axvline(point, color="grey", linestyle=":", linewidth=0.8)
        axis.set_title(title, fontsize=10)
        axis.set_ylim(-110, 10)
        axis.set_ylabel("dB")
        frequency_axis(axis, 50.0, RATE / 2, log=True)
        axis.legend(fontsize=8, loc="lower center")
    figure.suptitle("Automatic designs: attenuation from the cut-off (--) to the octave point (:)")
    figure.savefig(output / "auto_designs.png", dpi=80)
    plt.close(figure)


def kernel_windows(output):
    length = 41
    taps = np.arange(length) - (length - 1) / 2
    figure, axes = new_figure(1, 2, height=3.6)
    for window_param in (0.7, 1.0, 1.5):
        with FIRFilter.lowpass(RATE, length, 4000.0, Window.CUBIC, window_param) as fir:
            axes[0, 0].plot(taps, fir.coefficients, marker="o", markersize=3, linewidth=1,
                            label=f"parameter {window_param}")
    axes[0, 0].set_title("cubic window (width from its parameter)", fontsize=10)
    axes[0, 0].legend(fontsize=8)
    with FIRFilter.lowpass(RATE, length, 4000.0, Window.SINC) as fir:
        axes[0, 1].stem(taps, fir.coefficients, basefmt=" ")
    axes[0, 1].set_title("sinc window", fontsize=10)
    for axis in axes.flat:
        axis.set_xlabel("tap, from the centre")
        axis.grid(True, alpha=0.3)
    figure.suptitle(f"Kernels of a 4 kHz low-pass, {length} taps at 48 kHz")
    figure.savefig(output / "kernel_windows.png", dpi=80)
    plt.close(figure)


def kaiser_windows(output):
    figure, axes = new_figure(1, 1, height=3.6)
    axis = axes[0, 0]
    for beta in (0.0, 2.0, 5.0, 8.0, 12.0):
        with Analyser(256, RATE, beta=beta) as analyser:
            axis.plot(analyser.window, linewidth=1.4, label=f"β = {beta:g}")
    axis.set_xlabel("sample")
    axis.set_title("Kaiser windows of the analyser, 256 points")
    axis.set_xlim(0, 255)
    axis.grid(True, alpha=0.3)
    axis.legend(fontsize=8)
    figure.savefig(output / "kaiser_windows.png", dpi=80)
    plt.close(figure)


def spectrum(output):
    size, blocks = 4096, 64
    with Oscillator(1000.0, RATE, amplitude=0.25) as tone, Oscillator(1.0, RATE, 1.0) as noise, \
            Analyser(size, RATE, ref_amplitude=1.0, beta=9.0) as analyser:
        for _ in range(blocks):
            latest = analyser.process(tone.sine(size) + noise.pink_noise(size))
        mean = analyser.mean
        frequencies = analyser.frequencies
    figure, axes = new_figure(1, 1, height=4.0)
    axis = axes[0, 0]
    axis.plot(frequencies[1:], latest[1:], linewidth=0.6, alpha=0.6, label="latest block")
    axis.plot(frequencies[1:], mean[1:], linewidth=1.4, label=f"running mean of {blocks} blocks")
    axis.set_ylabel("dB against a full-scale sine")
    axis.set_title("A 1 kHz tone of amplitude 0.25 in pink noise (4096 points, Kaiser β = 9)")
    frequency_axis(axis, 20.0, RATE / 2, log=True)
    axis.legend(fontsize=8)
    figure.savefig(output / "spectrum.png", dpi=80)
    plt.close(figure)


def equaliser(output):
    length, points = 101, 16384
    impulse = np.zeros(length)
    impulse[0] = 1.0
    frequencies = np.fft.rfftfreq(points, 1.0 / RATE)
    figure, axes = new_figure(1, 1, height=4.0)
    axis = axes[0, 0]
    for gain in (12.0, 6.0, 0.0, -6.0, -12.0):
        with EqualiserChannel(RATE, length, 1000.0, 4000.0, 12.0) as channel:
            channel.gain_db = gain
            response = np.fft.rfft(channel.process(impulse), points)
        axis.plot(frequencies[1:], db(response[1:]), linewidth=1.2, label=f"{gain:+g} dB")
    axis.axvspan(1000.0, 4000.0, color="grey", alpha=0.1)
    axis.set_ylabel("dB")
    axis.set_ylim(-20, 20)
    # The direct term is mixed in undelayed against the filters' delay of (length - 1) / 2
    # samples, which gives the ripple outside the band.
    axis.set_title(f"Equaliser channel, band 1-4 kHz, {length} taps (direct term undelayed)")
    frequency_axis(axis, 20.0, RATE / 2, log=True)
    axis.legend(fontsize=8, ncol=5, loc="lower center")
    figure.savefig(output / "equaliser.png", dpi=80)
    plt.close(figure)


def waveforms(output):
    count = 960  # 20 ms at 48 kHz
    time_ms = np.arange(count) / RATE * 1000.0
    figure, axes = new_figure(2, 1, height=2.6)
    axis = axes[0, 0]
    for ratio, phase, offset in ((2.0, 0.0, 0.0), (4.0, 90.0, 1.5)):
        with Pulser(200.0, RATE, ratio, on_level=1.0, off_level=0.0, phase=phase) as pulser:
            axis.plot(time_ms, pulser.generate(count) + offset, linewidth=1.2,
                      label=f"200 Hz, period / on-time {ratio:g}, phase {phase:g}°")
    axis.set_title("On/off pulser", fontsize=10)
    axis.set_yticks([])
    axis.set_ylim(-0.2, 3.4)
    axis.legend(fontsize=8, loc="upper center", ncol=2)

    axis = axes[1, 0]
    with Oscillator(500.0, RATE) as tone:
        carrier = tone.sine(count)
    for label, fade in (("linear fade-in", Fade(1.0, 0.0, 0.015, RATE, fade_out=False)),
                        ("exponential fade-out to 0.05",
                         Fade(1.0, 0.05, 0.015, RATE, fade_out=True, linear=False))):
        with fade:
            axis.plot(time_ms, fade.process(carrier), linewidth=0.9, label=label)
    axis.set_title("Fades of 15 ms over a 500 Hz sine", fontsize=10)
    axis.set_ylim(-1.1, 1.7)
    axis.legend(fontsize=8, loc="upper center", ncol=2)
    for axis in axes.flat:
        axis.set_xlabel("time (ms)")
        axis.set_xlim(0, time_ms[-1])
        axis.grid(True, alpha=0.3)
    figure.savefig(output / "waveforms.png", dpi=80)
    plt.close(figure)


PLOTS = [fir_responses, auto_designs, kernel_windows, kaiser_windows, spectrum, equaliser,
         waveforms]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--output", type=Path, default=Path("plots"),
                        help="directory for the PNG files (default: ./plots)")
    arguments = parser.parse_args()
    arguments.output.mkdir(parents=True, exist_ok=True)
    for plot in PLOTS:
        plot(arguments.output)
    print(f"TOBREMAK {tobremak.version()}: {len(PLOTS)} plots in {arguments.output}")


if __name__ == "__main__":
    main()
