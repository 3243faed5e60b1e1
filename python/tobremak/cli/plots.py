"""The pictures of `spectrum --plot` and `design --plot`. matplotlib is imported here only, when a
plot is asked for."""

import math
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


def _place_labels(figure, axes, labels):
    """Annotates the points (x, y, text) so that no two labels overlap and none leaves the axes:
    each label starts beside its point, on the side facing the middle of the axes, and is moved down
    (then up) in steps of its own height until it meets no label placed before it."""
    figure.canvas.draw()
    renderer = figure.canvas.get_renderer()
    frame = axes.get_window_extent(renderer)
    placed, texts = [], []
    for x, y, text in labels:
        point = axes.transData.transform((x, y))
        right = point[0] > frame.x0 + 0.6 * frame.width
        note = axes.annotate(text, (x, y), textcoords="offset points", fontsize=8,
                             xytext=(-4 if right else 4, 4), ha="right" if right else "left",
                             va="bottom", annotation_clip=False)
        box = note.get_window_extent(renderer)
        height = box.height + 2
        scale = 72.0 / figure.dpi
        tries = [0] + [sign * step for step in range(1, 40) for sign in (-1, 1)]
        for shift in tries:
            moved = box.translated(0, shift * height)
            # Back inside the frame, then away from the labels already there.
            dx = max(0.0, frame.x0 - moved.x0) - max(0.0, moved.x1 - frame.x1)
            dy = max(0.0, frame.y0 - moved.y0) - max(0.0, moved.y1 - frame.y1)
            moved = moved.translated(dx, dy)
            if not any(moved.overlaps(other) for other in placed):
                break
        offset = note.xyann
        note.xyann = (offset[0] + (moved.x0 - box.x0) * scale,
                      offset[1] + (moved.y0 - box.y0) * scale)
        placed.append(moved)
        texts.append(note)
    return texts


def spectra(path, frequencies, channels, title):
    """channels: (name, levels, peaks, floor) each, peaks (frequency, level) to mark and label."""
    plt = _pyplot()
    figure, axes = plt.subplots(figsize=(9, 4.5))
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    labels, lowest, highest = [], math.inf, -math.inf
    for number, (name, levels, peaks, floor) in enumerate(channels):
        colour = colours[number % len(colours)]
        axes.semilogx(frequencies[1:], levels[1:], linewidth=0.8, color=colour,
                      label=f"{name}, floor {floor:.1f} dBFS")
        axes.axhline(floor, color=colour, linestyle="--", linewidth=0.6, alpha=0.7)
        if peaks:
            axes.plot([frequency for frequency, _ in peaks], [level for _, level in peaks], "v",
                      color=colour, markersize=4)
        labels += [(frequency, level, f"{frequency:.1f} Hz\n{level:.1f} dB")
                   for frequency, level in peaks]
        lowest = min(lowest, max(float(levels[1:].min()), floor - 60.0, -300.0))
        highest = max(highest, float(levels[1:].max()), floor)
    axes.set_xlim(frequencies[1], frequencies[-1])
    axes.set_ylim(lowest - 5.0, highest + 15.0)
    axes.set_xlabel("frequency (Hz)")
    axes.set_ylabel("level (dBFS)")
    axes.set_title(title)
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(loc="lower left", fontsize=8)
    figure.tight_layout()
    _place_labels(figure, axes, labels)
    _save(figure, path)
    plt.close(figure)


def response(path, frequencies, levels, marks, title, log=False, stopband=None):
    """marks: (frequency, level, label) points to show; stopband: (low, high, bound dB or None),
    the stopband's span, shaded, and the level it must keep below, drawn."""
    plt = _pyplot()
    figure, axes = plt.subplots(figsize=(9, 4.5))
    draw = axes.semilogx if log else axes.plot
    draw(frequencies, levels, linewidth=1.0, color="tab:blue", label="response")
    if stopband is not None:
        low, high, bound = stopband
        axes.axvspan(max(low, frequencies[0]), high, color="tab:orange", alpha=0.08,
                     label="stopband")
        if bound is not None:
            axes.hlines(bound, max(low, frequencies[0]), high, color="tab:orange",
                        linestyle="--", linewidth=1.0, label=f"bound {bound:.0f} dB")
    for frequency, level, _ in marks:
        axes.plot([frequency], [level], "o", markersize=4, color="tab:red")
    axes.set_ylim(max(min(levels), -160.0) - 5, 10)
    axes.set_xlim(frequencies[0], frequencies[-1])
    axes.set_xlabel("frequency (Hz)")
    axes.set_ylabel("magnitude (dB)")
    axes.set_title(title)
    axes.grid(True, which="both" if log else "major", alpha=0.3)
    axes.legend(loc="lower left", fontsize=8)
    figure.tight_layout()
    bottom = axes.get_ylim()[0]
    _place_labels(figure, axes, [(frequency, max(level, bottom), label)
                                 for frequency, level, label in marks])
    _save(figure, path)
    plt.close(figure)
