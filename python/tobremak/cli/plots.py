"""The pictures of `spectrum --plot` and `design --plot`. matplotlib is imported here only, when a
plot is asked for."""

import os

from .errors import Failure, shown


def _pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def _save(figure, path):
    """Saves the picture whole or not at all (csvfile.write_whole: `-` is standard output)."""
    import io

    from .csvfile import write_whole
    extension = os.path.splitext(path)[1][1:] or "png"
    picture = io.BytesIO()
    try:
        figure.savefig(picture, format=extension, dpi=120)
    except ValueError as error:
        raise Failure(f"cannot write {shown(path)}: {error}") from None
    write_whole(path, picture.getvalue())


def spectrum(path, frequencies, levels, peaks, floor, title):
    plt = _pyplot()
    figure, axes = plt.subplots(figsize=(9, 4.5))
    axes.semilogx(frequencies[1:], levels[1:], linewidth=0.8, color="tab:blue",
                  label="mean spectrum")
    axes.axhline(floor, color="tab:gray", linestyle="--", linewidth=0.8,
                 label=f"noise floor {floor:.1f} dBFS")
    if len(peaks):
        axes.plot(frequencies[peaks], levels[peaks], "v", color="tab:red",
                  label="peaks")
        for index in peaks:
            axes.annotate(f"{frequencies[index]:.0f} Hz\n{levels[index]:.1f} dB",
                          (frequencies[index], levels[index]), textcoords="offset points",
                          xytext=(4, 6), fontsize=8)
    axes.set_xlim(frequencies[1], frequencies[-1])
    axes.set_xlabel("frequency (Hz)")
    axes.set_ylabel("level (dBFS)")
    axes.set_title(title)
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(loc="lower left", fontsize=8)
    figure.tight_layout()
    _save(figure, path)
    plt.close(figure)


def response(path, frequencies, levels, marks, title):
    """marks: (frequency, level, label) points to show."""
    plt = _pyplot()
    figure, axes = plt.subplots(figsize=(9, 4.5))
    axes.plot(frequencies, levels, linewidth=1.0, color="tab:blue")
    for frequency, level, label in marks:
        axes.plot([frequency], [level], "o", markersize=4, color="tab:red")
        axes.annotate(label, (frequency, level), textcoords="offset points", xytext=(5, 5),
                      fontsize=8)
    axes.set_ylim(max(min(levels), -160.0) - 5, 10)
    axes.set_xlim(frequencies[0], frequencies[-1])
    axes.set_xlabel("frequency (Hz)")
    axes.set_ylabel("magnitude (dB)")
    axes.set_title(title)
    axes.grid(True, alpha=0.3)
    figure.tight_layout()
    _save(figure, path)
    plt.close(figure)
