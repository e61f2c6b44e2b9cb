#!/usr/bin/python3
"""T4 efficiency of a simulated run against the true energy.

    scripts/sim-efficiency.py EVENTS.csv ARRAY.csv [--max-zenith 60]
        [--min-zenith 0] [--inside 1] [--bin 0.25] [--column t4] [--markdown]

EVENTS.csv is the event table of `vu-select --output EVENTS.csv` on the
events of a `vu-sim` run, ARRAY.csv the run's array.csv.  Only events with a
true zenith angle from --min-zenith to --max-zenith degrees and a true core more than
--inside spacings inside the border of the array count.  The border is that
of the regular grid: the outline of the triangles of neighbouring regular
stations, closer than 1.25 spacings (rows with infill 1 do not count); the
spacing is the median distance of neighbouring regular stations.  For each bin
of log10(E/eV) the table gives the events, those with a non-zero COLUMN
(t4 by default; any true/non-zero column of the table works, for example
selected), the efficiency with its binomial standard error, and the lower end
of the 95 % Wilson interval, which stays meaningful at 100 %.
"""

import argparse
import math
import sys

import numpy as np
import pandas as pd


def regular_stations(path):
    layout = pd.read_csv(path)
    if "infill" in layout.columns:
        layout = layout[layout["infill"] == 0]
    return layout[["x", "y"]].to_numpy(dtype=float)


def neighbours(xy, reach):
    """Pairs (i, j), i < j, closer than `reach`, found through square cells."""
    cells = {}
    keys = np.floor(xy / reach).astype(int)
    for i, (cx, cy) in enumerate(keys):
        cells.setdefault((cx, cy), []).append(i)
    near = [set() for _ in range(len(xy))]
    for i, (cx, cy) in enumerate(keys):
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                for j in cells.get((cx + dx, cy + dy), ()):
                    if j > i and np.hypot(*(xy[i] - xy[j])) < reach:
                        near[i].add(j)
                        near[j].add(i)
    return near


def spacing_of(xy):
    """The median distance of neighbouring regular stations: closer than 1.25
    times the median distance of a station to its nearest neighbour."""
    cells = neighbours(xy, 4000.0)
    nearest = np.median([min(np.hypot(*(xy[i] - xy[j])) for j in cells[i]) for i in range(len(xy)) if cells[i]])
    pairs = [np.hypot(*(xy[i] - xy[j])) for i in range(len(xy)) for j in cells[i] if j > i]
    return float(np.median([d for d in pairs if d < 1.25 * nearest]))


def border(xy, spacing):
    """Segments (n x 4: x1, y1, x2, y2) of the outline of the neighbour triangles."""
    near = neighbours(xy, 1.25 * spacing)
    edges = {}
    for i in range(len(xy)):
        for j in near[i]:
            if j <= i:
                continue
            for k in near[i] & near[j]:
                if k > j:
                    for edge in ((i, j), (i, k), (j, k)):
                        edges[edge] = edges.get(edge, 0) + 1
    outline = [(xy[i][0], xy[i][1], xy[j][0], xy[j][1]) for (i, j), n in edges.items() if n == 1]
    return np.array(outline, dtype=float).reshape(-1, 4)


def depth_inside(x, y, segments, chunk=4096):
    """Distance of each point to the outline; negative outside it."""
    result = np.empty(len(x))
    x1, y1, x2, y2 = segments.T
    for start in range(0, len(x), chunk):
        px = x[start:start + chunk, None]
        py = y[start:start + chunk, None]
        dx, dy = x2 - x1, y2 - y1
        t = np.clip(((px - x1) * dx + (py - y1) * dy) / (dx * dx + dy * dy), 0, 1)
        distance = np.hypot(px - (x1 + t * dx), py - (y1 + t * dy)).min(axis=1)
        # Even-odd rule: a ray towards +x crosses the outline an odd number of
        # times from inside.
        straddles = (y1 > py) != (y2 > py)
        with np.errstate(divide="ignore", invalid="ignore"):
            crossing = x1 + (py - y1) * dx / dy
        inside = (straddles & (px < crossing)).sum(axis=1) % 2 == 1
        result[start:start + chunk] = np.where(inside, distance, -distance)
    return result


def wilson_low(k, n, z=1.96):
    if n == 0:
        return float("nan")
    p = k / n
    centre = p + z * z / (2 * n)
    margin = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n))
    return (centre - margin) / (1 + z * z / n)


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
    xy = regular_stations(args.array)
    if len(xy) < 3:
        sys.exit(f"{args.array}: fewer than 3 regular stations")
    spacing = spacing_of(xy)
    outline = border(xy, spacing)
    if len(outline) == 0:
        sys.exit(f"{args.array}: no triangle of neighbouring regular stations")

    events = events[events["truth_energy"].notna() & (events["truth_zenith"] >= args.min_zenith)
                    & (events["truth_zenith"] <= args.max_zenith)]
    depth = depth_inside(events["truth_x_core"].to_numpy(float), events["truth_y_core"].to_numpy(float), outline)
    events = events[depth > args.inside * spacing]
    passed = events[args.column].astype(str).str.lower().isin(["true", "1"]) | (
        pd.to_numeric(events[args.column], errors="coerce").fillna(0) != 0)
    log10e = np.log10(events["truth_energy"].to_numpy(float))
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
               f"{100 * math.sqrt(p * (1 - p) / n):.1f}", f"{100 * wilson_low(k, n):.1f}")
        if args.markdown:
            print("| " + " | ".join(row) + " |")
        else:
            print("{:>13} {:>7} {:>7} {:>13} {:>13} {:>12}".format(*row))


if __name__ == "__main__":
    main()
