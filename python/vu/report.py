"""The efficiency report: one self-contained HTML page of a selection run.

    /usr/bin/python3 -m vu report EVENTS... [--t2life FILE] [--selection NAME] -o report.html

runs the selection over the event files (or reads the tables of an earlier
``vu-select --output FILE.csv`` run when EVENTS is such a FILE.csv) and
writes the page: the figures of ``vu.plot`` embedded as PNG, a table of
their numbers, the run's options and the versions of what ran. Events with
simulated truth get the efficiency pages; a run without truth gets the
distributions of what was measured instead.
"""

import argparse
import base64
import datetime
import html
import inspect
import io
import os
import pathlib
import platform
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

from . import plot

SELECTIONS = ("official", "topdown", "experimental", "none")

# The library switches of vu-select that the report hands on, by their
# keyword names (vu-select's option with "-" for "_").
FLAGS = ("quality_cuts", "check_t2", "check_t2_comms_crisis", "new_triggers", "use_ea", "use_radio",
         "use_upgrades", "use_infill_stations", "use_doublets", "use_morva", "infill",
         "topdown_new_triggers", "literal", "accept_bad_t2life")


class ReportError(Exception):
    """A run that cannot give a report; the message says why."""


# --- the tables of a run ---------------------------------------------------

class Run:
    """The two tables of a selection run and where they came from."""

    def __init__(self, events, stations, source, versions, messages="", seconds=0.0):
        self.events, self.stations = normalise(events, stations)
        self.source = source          # how the tables were made, in words
        self.versions = versions      # name -> version text
        self.messages = messages      # what vu-select said on standard error
        self.seconds = seconds        # the selection and the reading of its tables


def normalise(events, stations):
    """The tables with plain columns: texts as str, flags as bool, the row
    number of the events in their column ``event``, whatever made them."""
    events, stations = events.copy(), stations.copy()
    for frame in (events, stations):
        if "event" not in frame.columns and frame.index.name == "event":
            frame.reset_index(inplace=True)
    for column in ("selection",):
        events[column] = events[column].astype(str)
    for column in ("selected", "t5_full_crown", "icrc2005"):
        events[column] = _as_bool(events[column])
    for column in ("list", "truth"):
        stations[column] = stations[column].astype(str)
    stations["reason"] = stations["reason"].astype("object").where(stations["reason"].notna())
    return events, stations


def _as_bool(column):
    if column.dtype == bool:
        return column
    return column.astype(str).str.lower().isin(("true", "1"))


def read_tables(csv_path):
    """The tables that ``vu-select --output FILE.csv`` wrote."""
    csv_path = pathlib.Path(csv_path)
    stations_path = csv_path.with_name(csv_path.name[:-len(".csv")] + ".stations.csv")
    for path in (csv_path, stations_path):
        if not path.is_file():
            raise ReportError(f"cannot read the table {path}: no such file")
    events = pd.read_csv(csv_path)
    stations = pd.read_csv(stations_path, dtype={"reason": "object", "list": "object", "truth": "object"})
    return events, stations


def find_vu_select(explicit=None):
    """The vu-select program: the one named, else $VU_SELECT, else the
    newest one in the build trees of this checkout, else the one on PATH."""
    if explicit:
        return str(explicit)
    if os.environ.get("VU_SELECT"):
        return os.environ["VU_SELECT"]
    root = pathlib.Path(__file__).resolve().parents[2]
    built = [p for p in root.glob("build/*/tools/vu-select") if os.access(p, os.X_OK)]
    if built:
        return str(max(built, key=lambda p: p.stat().st_mtime))
    found = shutil.which("vu-select")
    if found:
        return found
    raise ReportError("vu-select not found: give --vu-select PATH or set VU_SELECT, or build the tools")


def command_line(switches):
    """The vu-select options of these switches."""
    args = []
    for name in FLAGS:
        if switches.get(name):
            args.append("--" + name.replace("_", "-"))
    for station in switches.get("bad_stations", ()):
        args += ["--bad-station", str(station)]
    if switches.get("search_budget"):
        args += ["--search-budget", str(switches["search_budget"])]
    if switches.get("truth") is False:
        args.append("--no-truth")
    return args


def run_selection(paths, selection="official", t2life=None, switches=None, vu_select=None):
    """The tables of the selection over the files: from the package's
    ``vu.select`` when it is there and no vu-select program is named,
    otherwise from a vu-select process writing CSV tables."""
    switches = dict(switches or {})
    package_select = None if vu_select else _package_select()
    if package_select is not None:
        return _run_package(package_select, paths, selection, t2life, switches)
    return _run_program(find_vu_select(vu_select), paths, selection, t2life, switches)


def _package_select():
    try:
        import vu
    except ImportError:
        return None
    return getattr(vu, "select", None)


def _run_package(select, paths, selection, t2life, switches):
    import vu
    start = time.perf_counter()
    accepted = inspect.signature(select).parameters
    quiet = {k: False for k in ("progress", "records") if k in accepted}
    if "reasons" in accepted:
        quiet["reasons"] = True    # the cut flow reads them
    results = select(list(paths), selection, t2life, **quiet, **switches)
    versions = {"vu (Python package)": getattr(vu, "__version__", "unknown")}
    return Run(results.events, results.stations, "vu.select", versions, seconds=time.perf_counter() - start)


def _run_program(program, paths, selection, t2life, switches):
    versions = {"vu-select": _program_version(program)}
    args = [program, "--selection", selection, "--summary", *command_line(switches)]
    if t2life:
        args += ["--t2life", str(t2life)]
    start = time.perf_counter()
    with tempfile.TemporaryDirectory(prefix="vu-report-") as scratch:
        table = os.path.join(scratch, "x.csv")
        args += ["--output", table, "--", *map(str, paths)]
        done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
        if done.returncode not in (0, 1):
            raise ReportError(f"{program} failed (exit status {done.returncode}):\n{done.stderr.strip()}")
        events, stations = read_tables(table)
    return Run(events, stations, f"{program} (exit status {done.returncode})", versions, done.stderr,
               time.perf_counter() - start)


def _program_version(program):
    try:
        done = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=30)
    except OSError as error:
        raise ReportError(f"cannot run {program}: {error.strerror}") from error
    return done.stdout.strip() or done.stderr.strip()


# --- the page ----------------------------------------------------------------

STYLE = """
body { font-family: sans-serif; margin: 1.5em auto; max-width: 1220px; padding: 0 1em; color: #222; line-height: 1.4; }
h1 { font-size: 1.6em; } h2 { border-bottom: 1px solid #ccc; padding-bottom: .2em; margin-top: 1.8em; }
nav a { margin-right: 1em; }
figure { display: inline-block; margin: .5em 1em .5em 0; vertical-align: top; }
figure img { border: 1px solid #ddd; }
figcaption { font-size: .9em; max-width: 580px; color: #444; }
div.table { overflow-x: auto; }
p.caption { font-weight: bold; margin: 1em 0 .2em; }
table { border-collapse: collapse; margin: 0 0 1em; font-size: .85em; }
th, td { border: 1px solid #ccc; padding: .15em .5em; text-align: right; }
th { background: #f2f2f2; } td.text, th.text { text-align: left; }
pre { background: #f7f7f7; padding: .6em; overflow-x: auto; font-size: .85em; }
"""


def png(figure):
    """The figure as an <img> with its PNG inline."""
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=100)
    width, height = (figure.get_size_inches() * 100).round().astype(int)
    data = base64.b64encode(buffer.getvalue()).decode("ascii")
    return f'<img width="{width}" height="{height}" alt="" src="data:image/png;base64,{data}">'


def _figure(figure, caption):
    return f"<figure>{png(figure)}<figcaption>{html.escape(caption)}</figcaption></figure>"


def _format(value, column):
    if isinstance(value, str):
        return html.escape(value)
    if value is None or (isinstance(value, float) and not np.isfinite(value)):
        return ""
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if column.endswith(("_fraction", "_low", "_high")):
        return f"{value:.4f}"
    return f"{value:.2f}" if column in ("median", "q68") else f"{value:.6g}"


def html_table(table, identifier, caption):
    head = "".join(f'<th class="{"text" if table[c].dtype == object else ""}">{html.escape(c)}</th>'
                   for c in table.columns)
    rows = []
    for values in table.itertuples(index=False):
        cells = "".join(f'<td class="{"text" if isinstance(v, str) else ""}">{_format(v, c)}</td>'
                        for v, c in zip(values, table.columns))
        rows.append(f"<tr>{cells}</tr>")
    return (f'<div class="table"><p class="caption">{html.escape(caption)}</p><table id="{identifier}">'
            f"<thead><tr>{head}</tr></thead><tbody>{''.join(rows)}</tbody></table></div>")


class Page:
    def __init__(self, title):
        self.title = title
        self.sections = []   # (id, heading, body)

    def add(self, identifier, heading, *parts):
        self.sections.append((identifier, heading, "\n".join(parts)))

    def render(self, lead):
        nav = " ".join(f'<a href="#{i}">{html.escape(h)}</a>' for i, h, _ in self.sections)
        body = "\n".join(f'<section id="{i}"><h2>{html.escape(h)}</h2>\n{b}\n</section>'
                         for i, h, b in self.sections)
        return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                f"<title>{html.escape(self.title)}</title><link rel=\"icon\" href=\"data:,\">"
                f"<style>{STYLE}</style></head>\n<body>\n<h1>{html.escape(self.title)}</h1>\n"
                f"<p>{lead}</p>\n<nav>{nav}</nav>\n{body}\n</body></html>\n")


def _p(text):
    return f"<p>{html.escape(text)}</p>"


def build(run, options):
    """The page of the run (HTML text) and its tables by id."""
    events, stations = run.events, run.stations
    selection = events["selection"].iloc[0] if len(events) else options.selection
    page = Page(f"Efficiency report: {selection} selection")
    tables = {}
    truth = plot.has_truth(events)
    if truth.any() and not options.measured_only:
        cut = _fiducial(events[truth], stations, options)
        _truth_sections(page, tables, events[truth][cut.mask.to_numpy()], stations, cut, options)
        lead_cut = f" {int(cut.mask.sum())} of them pass the fiducial cuts ({cut.description})."
    else:
        _measured_sections(page, tables, events)
        cut = None
        lead_cut = (" The pages show what was measured (--measured-only)." if truth.any() else
                    " The events carry no simulated truth: the pages show what was measured.")
    flow = plot.cut_flow_table(stations)
    tables["table-cut-flow"] = (flow, "Cut flow: per step, the stations whose last move came from it, the "
                                "events they belong to, and the lists those stations ended in")
    page.add("cut-flow", "Cut flow", _figure(plot.cut_flow(stations), _CUT_FLOW_CAPTION))
    page.add("numbers", "Numbers of the figures",
             *(html_table(t, i, c) for i, (t, c) in tables.items()))
    page.add("run", "Run", _run_section(run, options, cut))
    lead = html.escape(f"{len(events)} events from {', '.join(map(str, options.events))}, "
                       f"{int(truth.sum())} with simulated truth.{lead_cut}")
    return page.render(lead), tables


_CUT_FLOW_CAPTION = ("Stations per step, counted by the last move of each station (the reason column of the "
                     "tables), in the order in which the selections run the steps; in brackets the events with "
                     "such a station. vu-select --summary counts every move and the events that lost their T4 "
                     "(see Run).")


def _fiducial(events, stations, options):
    layout = plot.read_layout(options.array) if options.array else None
    try:
        return plot.fiducial(events, stations, layout, options.max_zenith, options.border_distance, options.spacing)
    except (ValueError, RuntimeError) as error:
        where = "" if options.array else " (give the array layout with --array)"
        raise ReportError(f"fiducial cuts: {error}{where}") from error


def _truth_sections(page, tables, events, stations, cut, options):
    width = options.energy_bin_width
    edges = plot.energy_bins(plot.log10_energy(events), width)
    zenith_edges = plot.zenith_bins(options.max_zenith, options.zenith_bin_width)
    high = events[plot.log10_energy(events) >= options.zenith_log10_energy_min]
    note = f", log10(E/eV) ≥ {options.zenith_log10_energy_min:g}"
    tables["table-efficiency-energy"] = (plot.efficiency_table(events, "energy", edges),
                                         "Efficiency against log10(E/eV), simulated: events n, counts and fractions "
                                         "with the bounds of the 68.27 % Wilson interval")
    tables["table-efficiency-zenith"] = (plot.efficiency_table(high, "zenith", zenith_edges),
                                         f"Efficiency against the simulated zenith angle (degrees){note}")
    page.add("efficiency-energy", "Efficiency against energy",
             _figure(plot.efficiency_vs_energy(events, edges=edges),
                     "Fraction of the events that pass T4 (final T4 word non-zero), T5 (IsT5 non-zero) and the "
                     "selection, per bin of the simulated energy; bars: 68.27 % Wilson score intervals."))
    page.add("efficiency-zenith", "Efficiency against zenith angle",
             _figure(plot.efficiency_vs_zenith(high, edges=zenith_edges, title_note=note),
                     f"The same against the simulated zenith angle, for the events of log10(E/eV) ≥ "
                     f"{options.zenith_log10_energy_min:g} (--zenith-log10-energy-min)."))
    tables["table-stations"] = (plot.station_fraction_table(events, stations, edges),
                                "Stations against log10(E/eV): shower stations and those kept as candidates, "
                                "accidental stations and those removed (in any other list)")
    page.add("stations", "Shower stations kept, accidental stations removed",
             _figure(plot.station_fractions_vs_energy(events, stations, edges=edges),
                     "Fraction of the stations labelled shower that end as candidates, and of those labelled "
                     "accidental that end in any other list; intervals treat the stations as independent."))
    fitted = events[events["selected"] & events["zenith"].notna()]
    tables["table-direction-energy"] = (plot.residual_table(fitted, "energy", edges),
                                        "Direction residual (degrees) against log10(E/eV): median and 68 % quantile")
    tables["table-direction-zenith"] = (plot.residual_table(fitted, "zenith", zenith_edges),
                                        "Direction residual (degrees) against the simulated zenith angle")
    page.add("direction", "Direction residual",
             _figure(plot.direction_residual_vs_energy(fitted, edges=edges),
                     "Angle between the fitted and the simulated arrival direction of the selected events with a "
                     "fitted direction: median and 68 % quantile per bin."),
             _figure(plot.direction_residual_vs_zenith(fitted, edges=zenith_edges),
                     "The same against the simulated zenith angle."))


def _measured_sections(page, tables, events):
    fitted = events[events["zenith"].notna()]
    page.add("measured-direction", "Measured arrival directions",
             _figure(plot.zenith_distribution(fitted), "Fitted zenith angles of the events with a direction."),
             _figure(plot.azimuth_distribution(fitted), "Fitted azimuths, counted from east towards north."))
    counts = plot.station_count_table(events)
    tables["table-station-counts"] = (counts, "Events per number of stations in the final lists, and the "
                                      "fractions that pass T4, T5 and the selection (68.27 % Wilson intervals)")
    page.add("station-counts", "Stations per event", _figure(plot.station_counts(events),
             "Events per number of stations in the event (all final lists) and per number of candidates."))
    page.add("trigger-fractions", "T4, T5 and selection fractions", _figure(plot.trigger_fractions(events),
             "Fraction of the events that pass T4, T5 and the selection, against the stations in the event."))


def _run_section(run, options, cut):
    rows = [("events", ", ".join(map(str, options.events))), ("selection", options.selection),
            ("station status (--t2life)", str(options.t2life or "vu-select's default")),
            ("library switches", " ".join(command_line(_switches(options))) or "none"),
            ("tables from", run.source), ("array layout (--array)", str(options.array or "none"))]
    if cut is not None:
        rows.append(("fiducial cuts", cut.description))
    rows += [("energy bins", f"{options.energy_bin_width:g} in log10(E/eV)"),
             ("zenith bins", f"{options.zenith_bin_width:g}°"),
             ("binomial intervals", "Wilson score interval, 68.27 % (z = 1)"),
             ("selection and tables", f"{run.seconds:.2f} s"),
             ("written", datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC"))]
    import matplotlib
    versions = {**run.versions, "python": platform.python_version(), "numpy": np.__version__,
                "pandas": pd.__version__, "matplotlib": matplotlib.__version__}
    options_table = pd.DataFrame(rows, columns=["option", "value"])
    versions_table = pd.DataFrame(list(versions.items()), columns=["program", "version"])
    parts = [html_table(options_table, "table-options", "Options"),
             html_table(versions_table, "table-versions", "Versions")]
    if run.messages.strip():
        lines = run.messages.strip().splitlines()
        shown = lines if len(lines) <= 80 else lines[:40] + [f"... {len(lines) - 80} lines ..."] + lines[-40:]
        parts.append("<p>What vu-select said (standard error, with its summary):</p>"
                     f"<pre>{html.escape(chr(10).join(shown))}</pre>")
    return "\n".join(parts)


# --- the command -------------------------------------------------------------

def parser():
    p = argparse.ArgumentParser(prog="python3 -m vu report", description=(
        "Runs a selection over event files and writes one self-contained HTML page with the efficiency "
        "of T4, T5 and the selection against energy and zenith angle, the stations kept and removed, the "
        "direction residual, the cut flow, their numbers, the options and the versions."))
    p.add_argument("events", nargs="+", metavar="EVENTS",
                   help="event files (JSON Lines, plain or gzip), or one FILE.csv of vu-select --output")
    p.add_argument("-o", "--output", default="report.html", help="the page to write (default report.html)")
    run = p.add_argument_group("selection (as vu-select)")
    run.add_argument("--selection", choices=SELECTIONS, default="official")
    run.add_argument("--t2life", metavar="FILE", help="station status file")
    for name in FLAGS:
        run.add_argument("--" + name.replace("_", "-"), action="store_true", dest=name)
    run.add_argument("--bad-station", type=int, action="append", default=[], metavar="ID", dest="bad_stations")
    run.add_argument("--search-budget", type=int, default=0, metavar="N")
    run.add_argument("--vu-select", metavar="PATH",
                     help="run this vu-select program (default: the Python package when present, else "
                          "$VU_SELECT, the build tree, PATH)")
    cuts = p.add_argument_group("fiducial cuts and bins")
    cuts.add_argument("--array", metavar="FILE",
                      help="array layout (vu-sim's array.csv); default: the stations seen in the events")
    cuts.add_argument("--max-zenith", type=float, default=60.0, metavar="DEG", help="default 60")
    cuts.add_argument("--border-distance", type=float, metavar="M",
                      help="least distance of the simulated core from the array border (default: one spacing)")
    cuts.add_argument("--spacing", type=float, metavar="M",
                      help="the array's spacing (default: the typical side of its elementary triangles)")
    cuts.add_argument("--energy-bin-width", type=float, default=0.25, metavar="W", help="in log10(E/eV)")
    cuts.add_argument("--zenith-bin-width", type=float, default=10.0, metavar="DEG")
    cuts.add_argument("--zenith-log10-energy-min", type=float, default=18.5, metavar="X",
                      help="the efficiency against zenith angle takes the events above this energy (default 18.5)")
    cuts.add_argument("--measured-only", action="store_true",
                      help="show the measured distributions even when the events carry truth")
    return p


def _switches(options):
    switches = {name: True for name in FLAGS if getattr(options, name)}
    if options.bad_stations:
        switches["bad_stations"] = tuple(options.bad_stations)
    if options.search_budget:
        switches["search_budget"] = options.search_budget
    return switches


def _tables_of(options):
    first = str(options.events[0])
    if len(options.events) == 1 and first.endswith(".csv") and not first.endswith(".stations.csv"):
        start = time.perf_counter()
        events, stations = read_tables(first)
        return Run(events, stations, f"the tables {first} and its .stations.csv", {},
                   seconds=time.perf_counter() - start)
    return run_selection(options.events, options.selection, options.t2life, _switches(options), options.vu_select)


def main(argv=None):
    options = parser().parse_intermixed_args(argv)
    if options.energy_bin_width <= 0 or options.zenith_bin_width <= 0:
        print("vu report: bin widths must be positive", file=sys.stderr)
        return 2
    import matplotlib
    matplotlib.use("Agg")
    start = time.perf_counter()
    try:
        run = _tables_of(options)
        if len(run.events) == 0:
            raise ReportError("no event to report on: the input holds no good event line")
        text, _ = build(run, options)
    except (ReportError, OSError, ValueError) as error:
        print(f"vu report: {error}", file=sys.stderr)
        return 2
    output = pathlib.Path(options.output)
    try:
        output.write_text(text, encoding="utf-8")
    except OSError as error:
        print(f"vu report: cannot write {output}: {error.strerror}", file=sys.stderr)
        return 2
    print(f"vu report: {len(run.events)} events, {output} written in {time.perf_counter() - start:.1f} s",
          file=sys.stderr)
    return 0
