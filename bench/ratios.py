#!/usr/bin/python3
"""Ratios literal/fast from the JSON output of the benchmark programs.

    bench/ratios.py RESULT.json...

Pairs every benchmark whose name ends in /literal with the one of the same
name ending in /fast (both measured in the same run, on the same events)
and prints, as Markdown tables:
- per case the literal time, the fast time and their ratio (the time per
  event where the benchmark counts events, else the time of an iteration;
  the median of the repetitions), and the peak memory of the call where the
  benchmark measures it;
- the benchmarks of the fast searches alone (the events on which the
  literal search would take hours), with their slowest event;
- the top-down selection against the official one on the same simulated
  runs.
"""
import json
import re
import sys

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
STRATEGIES = ("literal", "fast")
# Name parts that Google Benchmark adds for the options of a benchmark.
OPTION_PART = re.compile(r"^(min_time|repeats|iterations|threads|real_time|manual_time):?")


class Result:
    def __init__(self):
        self.median = None  # the median aggregate, when there are repetitions
        self.runs = []      # the single runs, when reported
        self.error = None

    def entry(self):
        if self.median is not None:
            return self.median
        if not self.runs:
            return None
        # No aggregates: the median of the runs by time.
        ordered = sorted(self.runs, key=seconds_of)
        return ordered[(len(ordered) - 1) // 2]


def seconds_of(entry):
    """Time per event where the benchmark counts events, else per iteration."""
    if "per_event" in entry:
        return entry["per_event"]
    return entry["real_time"] * UNIT_SECONDS[entry["time_unit"]]


def split_name(run_name):
    parts = [p for p in run_name.split("/") if not OPTION_PART.match(p)]
    if parts and parts[-1] in STRATEGIES:
        return "/".join(parts[:-1]), parts[-1]
    return "/".join(parts), None


def load(paths):
    results = {}  # (case, strategy) -> Result, in the order of the files
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            key = split_name(b.get("run_name", b["name"]))
            result = results.setdefault(key, Result())
            if b.get("error_occurred"):
                result.error = b.get("error_message", "error")
            elif b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    result.median = b
            else:
                result.runs.append(b)
    return results


def duration(seconds):
    if seconds is None:
        return "–"
    for limit, scale, unit in ((1, 1, "s"), (1e-3, 1e3, "ms"), (1e-6, 1e6, "µs")):
        if seconds >= limit:
            return f"{seconds * scale:.3g} {unit}"
    return f"{seconds * 1e9:.3g} ns"


def slowest(result):
    entry = result.entry() if result is not None and result.error is None else None
    return duration(entry["slowest_us"] * 1e-6) if entry and "slowest_us" in entry else "–"


def peak_memory(entry):
    if entry is None or "peak_bytes" not in entry:
        return None
    size = entry["peak_bytes"]
    for scale, unit in ((2**30, "GiB"), (2**20, "MiB"), (2**10, "KiB")):
        if size >= scale:
            return f"{size / scale:.3g} {unit}"
    return f"{size:.0f} B"


def value(result):
    """The shown time of a result, or why there is none."""
    if result is None:
        return None, "–"
    if result.error is not None:
        return None, "not measured"
    entry = result.entry()
    if entry is None:
        return None, "–"
    s = seconds_of(entry)
    return s, duration(s)


def table(header, rows):
    rule = "|---|" + "---:|" * (len(header) - 1)
    lines = ["| " + " | ".join(header) + " |", rule]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def main(paths):
    results = load(paths)
    cases = []
    for case, strategy in results:
        if strategy is not None and case not in cases:
            cases.append(case)

    rows, memory, alone, notes = [], [], [], []
    for case in cases:
        literal = results.get((case, "literal"))
        fast = results.get((case, "fast"))
        if literal is None:
            alone.append([case, value(fast)[1], slowest(fast)])
            if fast and fast.error:
                notes.append(f"{case}/fast: {fast.error.removeprefix('not measured: ')}")
            continue
        ls, lshown = value(literal)
        fs, fshown = value(fast)
        ratio = f"{ls / fs:.3g}" if ls is not None and fs is not None and fs > 0 else "–"
        rows.append([case, lshown, fshown, ratio])
        for name, r in (("literal", literal), ("fast", fast)):
            if r is not None and r.error:
                notes.append(f"{case}/{name}: {r.error.removeprefix('not measured: ')}")
        lm = peak_memory(literal.entry()) if literal.error is None else None
        fm = peak_memory(fast.entry()) if fast is not None and fast.error is None else None
        if lm or fm:
            memory.append([case, lm or "–", fm or "–"])

    print("## Literal against fast searches (median of the repetitions)\n")
    print("Time per event where the benchmark counts events (its per_event counter), else per iteration.\n")
    print(table(["case", "literal", "fast", "literal/fast"], rows))
    if memory:
        print("\n## Peak memory of the call\n")
        print(table(["case", "literal", "fast"], memory))
    if alone:
        print("\n## Fast searches alone (every event of the group)\n")
        print(table(["case", "per event", "slowest event"], alone))

    comparisons = []
    for case in cases:
        if not case.startswith("TopDownSelection/run/"):
            continue
        official_case = "OfficialSelection/" + case[len("TopDownSelection/"):]
        for strategy in STRATEGIES:
            topdown = results.get((case, strategy))
            official = results.get((official_case, strategy))
            t, o = value(topdown)[0], value(official)[0]
            ratio = f"{t / o:.3g}" if t is not None and o is not None and o > 0 else "–"
            comparisons.append([case[len("TopDownSelection/"):], strategy, duration(t), duration(o), ratio,
                                slowest(topdown), slowest(official)])
    if comparisons:
        print("\n## Top-down against official selection on the same events\n")
        print(table(["run", "searches", "top-down", "official", "top-down/official", "slowest top-down event",
                     "slowest official event"], comparisons))
    if notes:
        print("\nNot measured:\n")
        for note in notes:
            print(f"- {note}")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: ratios.py RESULT.json...")
    main(sys.argv[1:])
