#!/usr/bin/env python3
"""Markdown table of one benchmark run: throughputs and the ratios library / plain, library / bound,
library / peer and threads / one thread.

    python3 bench/report.py [--into FILE] build/bench/bench/tobremak-bench [benchmark options...]
    python3 bench/report.py [--into FILE] results.json

Given the benchmark program, runs it once (with any options after it) and reads its JSON output;
given a .json file written with --benchmark_out_format=json, reads that. Case names are
"<case>/<variant>/<implementation>" (see bench/bench_support.h); a case's plain and bound rows are
the plain and bound implementations of the same variant, or of the default variant. Every ratio is
of throughputs: above 1 the library is faster; against the bound, 1 is the bound itself and 0.5
leaves half the time to gain. Any other implementation is a peer. With repetitions, a row shows its
fastest repetition, a row of the thread-scaling case the median of its repetitions.

With --into FILE (docs/performance.md) the report replaces what stands between the lines
"<!-- bench/report.py: begin -->" and "<!-- bench/report.py: end -->" of FILE, the rest of FILE
kept as it is; without it the report is printed.
"""

import json
import os
import re
import shlex
import statistics
import subprocess
import sys
import tempfile

SUFFIX = re.compile(r"^(real_time|manual_time|process_time|threads:\d+|min_time:[^/]*|"
                    r"repeats:\d+|iterations:\d+)$")


def load_run(argv):
    if argv[0].endswith(".json"):
        try:
            with open(argv[0], encoding="utf-8") as f:
                return json.load(f), None
        except OSError as error:
            raise SystemExit(f"report: cannot read {argv[0]}: {error.strerror}")
    with tempfile.TemporaryDirectory() as directory:
        out = os.path.join(directory, "results.json")
        command = [argv[0], "--benchmark_out=" + out, "--benchmark_out_format=json"] + argv[1:]
        run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            sys.stderr.write(run.stderr)
            raise SystemExit(f"{argv[0]} failed with status {run.returncode}")
        with open(out, encoding="utf-8") as f:
            return json.load(f), command


def split_name(run_name):
    parts = [p for p in run_name.split("/") if not SUFFIX.match(p)]
    if len(parts) < 3:
        return None
    return "/".join(parts[:-2]), parts[-2], parts[-1]


def collect(results):
    """(case, variant, implementation, threads) -> (items/s, label), in the order of registration."""
    iterations, medians, order = {}, {}, []
    # In the order of registration, also when the run interleaved its repetitions.
    entries = sorted(results.get("benchmarks", []),
                     key=lambda e: (e.get("family_index", 0),
                                    e.get("per_family_instance_index", 0)))
    for entry in entries:
        parsed = split_name(entry.get("run_name", entry["name"]))
        rate = entry.get("items_per_second")
        if parsed is None or rate is None:
            continue
        key = parsed + (int(entry.get("threads", 1)),)
        if key not in order:
            order.append(key)
        label = entry.get("label", "")
        if entry.get("run_type") == "aggregate":
            if entry.get("aggregate_name") == "median":
                medians[key] = (rate, label)
        else:
            iterations.setdefault(key, []).append((rate, label))
    table = {}
    for key in order:
        if key in iterations:
            rates = [r for r, _ in iterations[key]]
            # One thread: the fastest repetition, the one least disturbed by other load on the
            # machine. Several threads: the median, since their spread is part of the result.
            rate = statistics.median(rates) if key[3] > 1 or key[1] == "threads" else max(rates)
            table[key] = (rate, iterations[key][0][1])
        elif key in medians:
            table[key] = medians[key]
    return table, [k for k in order if k in table]


def rate_text(rate):
    for unit, scale in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if rate >= scale:
            return f"{rate / scale:.3g} {unit}"
    return f"{rate:.3g}"


def ratio_text(a, b):
    if not b:
        return "-"
    ratio = a / b
    if ratio >= 10:
        return f"{ratio:.1f}×"
    # Far below its bound a row still shows two significant digits.
    return f"{ratio:.2f}×" if ratio >= 0.1 else f"{ratio:.3f}×"


def report(results, command):
    table, order = collect(results)
    context = results.get("context", {})
    lines = []
    processor = context.get("processor", "unknown processor")
    cores = context.get("cores", context.get("num_cpus", "?"))
    lines.append(f"Machine: {processor}, {cores} cores for the run, fastest instruction-set path "
                 f"{context.get('simd', 'unknown')}; run {context.get('date', '')}.")
    if command:
        shown = [c for c in command if not c.startswith("--benchmark_out")]
        lines.append("Command: `" + " ".join(shlex.quote(c) for c in shown) + "`")
    lines.append("")
    lines.append("| Case | Variant | Path | Library, items/s | Plain, items/s | Library / plain "
                 "| Bound | Bound, items/s | Library / bound "
                 "| Peer | Peer, items/s | Library / peer |")
    lines.append("|---|---|---|---:|---:|---:|---|---:|---:|---|---:|---:|")
    threaded = []
    unpaired = []
    for key in order:
        case, variant, implementation, threads = key
        if implementation != "library":
            continue
        if variant == "threads":
            threaded.append(key)
            continue
        rate, path = table[key]
        plain = table.get((case, variant, "plain", 1)) or table.get((case, "default", "plain", 1))
        plain_rate = plain[0] if plain else None
        bound = table.get((case, variant, "bound", 1)) or table.get((case, "default", "bound", 1))
        bound_cells = ([bound[1] or "bound", rate_text(bound[0]), ratio_text(rate, bound[0])]
                       if bound else ["-", "-", "-"])
        if not plain or not bound:
            unpaired.append(f"{case} / {variant}")
        peers = [k for k in order if k[0] == case and k[1] == variant
                 and k[2] not in ("library", "plain", "bound")]
        peer_cells = ["-", "-", "-"]
        rows = []
        for peer in peers or [None]:
            if peer is not None:
                peer_rate, peer_label = table[peer]
                name = peer[2] + (f" ({peer_label})" if peer_label else "")
                peer_cells = [name, rate_text(peer_rate), ratio_text(rate, peer_rate)]
            rows.append(peer_cells)
        for cells in rows:
            lines.append("| " + " | ".join([
                case, variant, path, rate_text(rate),
                rate_text(plain_rate) if plain_rate else "-",
                ratio_text(rate, plain_rate) if plain_rate else "-"] + bound_cells + cells) + " |")
    if threaded:
        lines.append("")
        lines.append(f"Threads: up to the {cores} cores the run may use, one record each; the "
                     "median of the repetitions.")
        lines.append("")
        lines.append("| Case | Threads (one record each) | Path | Library, items/s, all threads "
                     "| Against one thread |")
        lines.append("|---|---:|---|---:|---:|")
        for key in threaded:
            case, variant, implementation, threads = key
            rate, path = table[key]
            single = table.get((case, variant, implementation, 1))
            lines.append(f"| {case} | {threads} | {path} | {rate_text(rate)} | "
                         f"{ratio_text(rate, single[0]) if single else '-'} |")
    if unpaired:
        sys.stderr.write("report: rows without a plain or a bound case: " + ", ".join(unpaired)
                         + "\n")
    return "\n".join(lines)


BEGIN = "<!-- bench/report.py: begin -->"
END = "<!-- bench/report.py: end -->"


def marked_lines(path):
    """The lines of the file at path, which must hold the two marks in order."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except OSError as error:
        raise SystemExit(f"report: cannot read {path}: {error.strerror}")
    if lines.count(BEGIN) != 1 or lines.count(END) != 1 or lines.index(BEGIN) > lines.index(END):
        raise SystemExit(f"report: {path} needs one line {BEGIN} and, after it, one line {END}")
    return lines


def write_into(path, text):
    """Puts text between the marks of the file at path, atomically; the file is unchanged on error."""
    lines = marked_lines(path)
    kept = lines[:lines.index(BEGIN) + 1] + text.split("\n") + lines[lines.index(END):]
    directory = os.path.dirname(os.path.abspath(path))
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", dir=directory, delete=False,
                                     prefix=".report-") as f:
        f.write("\n".join(kept))
    os.replace(f.name, path)


def main():
    argv = sys.argv[1:]
    into = None
    if argv[:1] == ["--into"]:
        if len(argv) < 2:
            raise SystemExit("report: --into needs a file, e.g. --into docs/performance.md")
        into, argv = argv[1], argv[2:]
    if not argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if into is not None:
        marked_lines(into)  # before a run of a minute or more, not after it
    results, command = load_run(argv)
    text = report(results, command)
    if into is None:
        print(text)
    else:
        write_into(into, text)
        print(f"report: written into {into}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
