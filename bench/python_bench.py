#!/usr/bin/python3
"""Benchmarks of the Python package vu against the command-line tools.

    PYTHONPATH=BUILD/python /usr/bin/python3 bench/python_bench.py --tools BUILD/tools [--work DIR]

Measures in one run, each time the best of --repeat runs:
1. vu.select on 10^5 simulated events against vu-select on the same file
   (results to a file), both as they come (result lines and tables kept in
   memory), and with the station reasons against vu-select --output FILE.csv
   (the same tables with the same reasons).
2. The time to a DataFrame of 10^6 events: from the finished run's columns
   (vu.Results of a run over the file) against pandas.read_json(lines=True)
   of vu-select's result lines; and end to end, from the event file.
Prints the figures as Markdown for docs/performance.md.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import pandas as pd

import vu
from vu import _vu
from vu._results import Results
from vu._select import _feed, _options


def best(repeat, work):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def simulate(tools, directory, events):
    if not os.path.exists(os.path.join(directory, "events.jsonl")):
        subprocess.run([os.path.join(tools, "vu-sim"), "--events", str(events), "--seed", "1", "--out", directory],
                       check=True, capture_output=True)
    return os.path.join(directory, "events.jsonl"), os.path.join(directory, "T2Life.txt")


def vu_select(tools, args, output):
    with open(output, "wb") as out:
        subprocess.run([os.path.join(tools, "vu-select"), *args], stdout=out, stderr=subprocess.DEVNULL, check=True)


def finished_run(events, status):
    """A run over the file, its columns not yet taken."""
    run = _vu.Run(_options("official", status, vu.Config(), False, True, False, "report", None, None))
    run.open()
    try:
        _feed(run, [events], False)
    finally:
        run.close()
    return run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tools", required=True, help="directory of vu-select and vu-sim")
    parser.add_argument("--work", default=None, help="directory for the event files (default: a temporary one)")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--million", type=int, default=10**6, help="events of the DataFrame benchmark")
    a = parser.parse_args()
    work = a.work or tempfile.mkdtemp(prefix="vu-python-bench-")
    os.makedirs(work, exist_ok=True)
    rows = []

    events, status = simulate(a.tools, os.path.join(work, "e5"), 10**5)
    out = os.path.join(work, "e5.out")
    tool = best(a.repeat, lambda: vu_select(a.tools, ["--t2life", status, events], out))
    package = best(a.repeat, lambda: vu.select(events, t2life=status, progress=False))
    rows.append(("vu.select, 10^5 events (lines and tables)", "vu-select > FILE", package, tool))
    csv = os.path.join(work, "e5.csv")
    tool_tables = best(a.repeat, lambda: vu_select(a.tools, ["--t2life", status, "--output", csv, events], out))
    package_reasons = best(a.repeat, lambda: vu.select(events, t2life=status, reasons=True, progress=False))
    rows.append(("vu.select(reasons=True), 10^5 events", "vu-select --output FILE.csv > FILE", package_reasons,
                 tool_tables))

    events6, status6 = simulate(a.tools, os.path.join(work, "e6"), a.million)
    lines6 = os.path.join(work, "e6.out")
    tool6 = best(1, lambda: vu_select(a.tools, ["--t2life", status6, events6], lines6))
    start = time.perf_counter()
    frame = pd.read_json(lines6, lines=True)
    read_json = time.perf_counter() - start
    assert len(frame) == a.million
    del frame

    conversions = []
    for _ in range(2):
        run = finished_run(events6, status6)
        start = time.perf_counter()
        res = Results._from_run(run, {}, False, True)
        conversions.append(time.perf_counter() - start)
        assert len(res.events) == a.million
        del res, run
    conversion = min(conversions)
    start = time.perf_counter()
    res = vu.select(events6, t2life=status6, records=False, progress=False)
    end_to_end = time.perf_counter() - start
    stations = len(res.stations)
    frames_bytes = res.events.memory_usage(deep=True).sum() + res.stations.memory_usage(deep=True).sum()
    del res

    print(f"events file of 10^5 events: {os.path.getsize(events) / 1e6:.0f} MB; {a.million} events: "
          f"{os.path.getsize(events6) / 1e9:.2f} GB, result lines {os.path.getsize(lines6) / 1e9:.2f} GB, "
          f"{stations} station rows; the two DataFrames of {a.million} events hold {frames_bytes / 1e9:.2f} GB\n")
    print("| work | vu | against | time | ratio (target) |")
    print("|---|---:|---|---:|---:|")
    for what, against, mine, theirs in rows:
        print(f"| {what} | {mine:.2f} s | {against} | {theirs:.2f} s | {mine / theirs:.2f}× (≤ 1.2×) |")
    print(f"| DataFrames of {a.million} events from the run's columns | {conversion:.3f} s | "
          f"pandas.read_json(lines=True) of the result lines | {read_json:.1f} s | "
          f"{read_json / conversion:.0f}× faster (≥ 20×) |")
    print(f"| event file → DataFrames, {a.million} events (vu.select, records=False) | {end_to_end:.1f} s | "
          f"vu-select, then pandas.read_json | {tool6 + read_json:.1f} s | "
          f"{(tool6 + read_json) / end_to_end:.1f}× faster |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
