#!/usr/bin/python3
"""T4 efficiency of a simulated run against the true energy.

    scripts/sim-efficiency.py EVENTS.csv ARRAY.csv [--max-zenith 60]
        [--min-zenith 0] [--inside 1] [--bin 0.25] [--column t4] [--markdown]

EVENTS.csv is the event table of `vu-select --output EVENTS.csv` on the
events of a `vu-sim` run, ARRAY.csv the run's array.csv.  Only events with a
true zenith angle from --min-zenith to --max-zenith degrees and a true core more than
--inside spacings inside the border of the array count.  The border is that
of the regular grid (rows with infill 1 do not count), drawn as the
efficiency report draws it (vu.plot.ArrayArea: the union of the elementary
triangles of the stations; the spacing is the median side of those
triangles).  For each bin
of log10(E/eV) the table gives the events, those with a non-zero COLUMN
(t4 by default; any true/non-zero column of the table works, for example
selected), the efficiency with its binomial standard error, and the lower end
of the 95 % Wilson interval, which stays meaningful at 100 %.
"""

import argparse
import importlib.util
import math
import pathlib
import sys

import numpy as np
import pandas as pd


def load_plot():
    """vu.plot of the installed or built package, else the module of this
    source tree (it needs numpy, pandas and matplotlib only)."""
    try:
        import vu.plot
        return vu.plot
    except ImportError:
        path = pathlib.Path(__file__).resolve().parent.parent / "python" / "vu" / "plot.py"
        spec = importlib.util.spec_from_file_location("vu_plot", path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        return module


plot = load_plot()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("events", help="event table (CSV) of vu-select --output")
    parser.add_argument("array", help="array.csv of the vu-sim run")
    parser.add_argument("--min-zenith", type=float, default=0.0, help="degrees (default 0)")
    parser.add_argument("--max-zenith", type=float, default=60.0, help="degrees (default 60)")
    parser.add_argument("--inside", type=float, default=1.0,
                        help="cores more than this many spacings inside the border (default 1)")
    parser.add_argument("--bin", type=float, default=0.25, help="bin width in log10(E/eV) (default 0.25)")
    parser.add_argument("--column", default="t4", help="the column that counts an event as passing (default t4)")
    parser.add_argument("--markdown", action="store_true", help="a Markdown table")
    args = parser.parse_args()

    events = pd.read_csv(args.events)
    for column in ("truth_energy", "truth_zenith", "truth_x_core", "truth_y_core", args.column):
        if column not in events.columns:
            sys.exit(f"{args.events}: no column {column} (a vu-select table of a simulated run?)")
    layout = plot.read_layout(args.array)
    if "infill" in layout.columns:
        layout = layout[layout["infill"] == 0]
    try:
        area = plot.ArrayArea(layout["x"], layout["y"])
    except ValueError as e:
        sys.exit(f"{args.array}: {e}")
    spacing = area.spacing

    events = events[events["truth_energy"].notna() & (events["truth_zenith"] >= args.min_zenith)
                    & (events["truth_zenith"] <= args.max_zenith)]
    events = events[area.inside(events["truth_x_core"], events["truth_y_core"], args.inside * spacing)]
    passed = events[args.column].astype(str).str.lower().isin(["true", "1"]) | (
        pd.to_numeric(events[args.column], errors="coerce").fillna(0) != 0)
    log10e = plot.log10_energy(events)
    bins = np.floor(log10e / args.bin + 1e-9).astype(int)

    print(f"# {len(events)} events with zenith {args.min_zenith:g} to {args.max_zenith:g} deg and cores more than "
          f"{args.inside:g} x {spacing:.0f} m inside the border; passing: {args.column} non-zero")
    header = ("log10(E/eV)", "events", args.column, "efficiency %", "std. error %", "95% lower %")
    if args.markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
    else:
        print("{:>13} {:>7} {:>7} {:>13} {:>13} {:>12}".format(*header))
    for b in sorted(set(bins)):
        chosen = bins == b
        n = int(chosen.sum())
        k = int(passed.to_numpy()[chosen].sum())
        p = k / n
        row = (f"{b * args.bin:.2f}-{(b + 1) * args.bin:.2f}", str(n), str(k), f"{100 * p:.1f}",
               f"{100 * math.sqrt(p * (1 - p) / n):.1f}", f"{100 * plot.wilson_interval(k, n, z=1.96)[0]:.1f}")
        if args.markdown:
            print("| " + " | ".join(row) + " |")
        else:
            print("{:>13} {:>7} {:>7} {:>13} {:>13} {:>12}".format(*row))


if __name__ == "__main__":
    main()
