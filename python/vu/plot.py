"""Figures of a selection run, for notebooks and for the efficiency report.

Every function works on the two tables of a run (``vu-select --output
FILE.csv`` gives them as FILE.csv and FILE.stations.csv; ``vu.select``
returns them as ``Results.events`` and ``Results.stations``), with the
columns of docs/event-format.md: energies in eV, angles in degrees, lengths
in metres.

For each figure there is a table function (``*_table``) that returns the
numbers the figure draws as a DataFrame, and a drawing function that returns
a matplotlib Figure and takes an optional ``ax`` to draw into:

    import pandas as pd, vu.plot
    events = pd.read_csv("run.csv")
    stations = pd.read_csv("run.stations.csv")
    cut = vu.plot.fiducial(events, stations)
    vu.plot.efficiency_vs_energy(events[cut.mask])

Efficiencies carry binomial uncertainties: the Wilson score interval at
68.27 % (one standard deviation), which stays inside [0, 1] and is not empty
when every or no event passes.
"""

import dataclasses
import math

import numpy as np
import pandas as pd

# A colour-blind-safe palette (Okabe and Ito), one colour per quantity.
COLOURS = {
    "t4": "#0072B2",
    "t5": "#E69F00",
    "selected": "#009E73",
    "shower_kept": "#009E73",
    "accidental_removed": "#D55E00",
    "median": "#0072B2",
    "q68": "#CC79A7",
    "bar": "#56B4E9",
}

LABELS = {"t4": "T4", "t5": "T5", "selected": "selected"}

# The steps that move stations, in the order in which the selections run
# them (docs/selections.md); steps not named here follow in the order seen.
STEP_ORDER = (
    "status", "t2-check", "t2-check-crisis", "t2-pre-2006", "pmt-quality", "calibration-range",
    "non-raining", "duplicate", "radio-module", "new-trigger-kind", "external-trigger", "lightning",
    "bad-station", "altitude", "no-seed-triplet", "secondary-off-axis", "off-front", "lonely",
    "topdown-excluded", "off-seed-front", "experimental-lonely", "no-physics-seed",
)

LISTS = ("candidate", "secondary", "rejected", "accidental", "lonely")

# The T4 word of an event whose T4 was never computed.
T4_NOT_COMPUTED = 4294967295

CONFIDENCE = 0.6827  # of the Wilson interval, z = 1


# --- numbers ---------------------------------------------------------------

def wilson_interval(passed, total, z=1.0):
    """Lower and upper bound of the Wilson score interval of passed/total
    (arrays); NaN where total is 0."""
    k = np.asarray(passed, dtype=float)
    n = np.asarray(total, dtype=float)
    with np.errstate(invalid="ignore", divide="ignore"):
        p = k / n
        centre = (p + z * z / (2 * n)) / (1 + z * z / n)
        half = z / (1 + z * z / n) * np.sqrt(p * (1 - p) / n + z * z / (4 * n * n))
        lower, upper = np.clip(centre - half, 0, 1), np.clip(centre + half, 0, 1)
    bad = n <= 0
    return np.where(bad, np.nan, lower), np.where(bad, np.nan, upper)


def passed_t4(events):
    """Events whose final T4 word is a T4 (non-zero, and computed)."""
    t4 = events["t4"].astype("int64")
    return (t4 != 0) & (t4 != T4_NOT_COMPUTED)


def passed_t5(events):
    return events["t5"].astype("int64") != 0


def has_truth(events):
    """Events with a simulated energy and direction."""
    return events["truth_energy"].notna() & events["truth_zenith"].notna() & events["truth_azimuth"].notna()


def log10_energy(events):
    """log10(E/eV) of the simulated energy, rounded to 4 decimals: energies
    are written with four significant digits, so that 10^18.5 eV reads back
    as 3.162e18 eV, 10^18.49996; rounded, it falls in the bin that starts at
    18.5 as meant."""
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.round(np.log10(events["truth_energy"].to_numpy(float)), 4)


def direction_residual(events):
    """Angle between the fitted and the simulated arrival direction of each
    event, in degrees; NaN where either is missing."""
    def unit(zenith, azimuth):
        t, p = np.radians(zenith.to_numpy(float)), np.radians(azimuth.to_numpy(float))
        return np.stack([np.sin(t) * np.cos(p), np.sin(t) * np.sin(p), np.cos(t)])
    fitted = unit(events["zenith"], events["azimuth"])
    true = unit(events["truth_zenith"], events["truth_azimuth"])
    chord = np.sqrt(((fitted - true) ** 2).sum(axis=0))
    return pd.Series(np.degrees(2 * np.arcsin(np.minimum(chord / 2, 1))), index=events.index,
                     name="direction_residual")


def energy_bins(log10_energy, width=0.25):
    """Bin edges of log10(E/eV) on multiples of width covering the values."""
    values = np.asarray(log10_energy, dtype=float)
    values = values[np.isfinite(values)]
    if values.size == 0:
        return np.array([18.0, 18.0 + width])
    low = math.floor(values.min() / width + 1e-9) * width
    high = math.floor(values.max() / width + 1e-9) * width + width
    return np.round(np.arange(low, high + width / 2, width), 10)


def zenith_bins(max_zenith=60.0, width=10.0):
    edges = np.arange(0.0, max_zenith, width)
    return np.append(edges, max_zenith)


def _binned(values, edges):
    """Bin number of each value (0-based; the last bin includes its upper
    edge), -1 outside."""
    values = np.asarray(values, dtype=float)
    index = np.searchsorted(edges, values, side="right") - 1
    index[values == edges[-1]] = len(edges) - 2
    index[~np.isfinite(values) | (values < edges[0]) | (values > edges[-1])] = -1
    return index


def _bin_frame(edges, index):
    return pd.DataFrame({"low": edges[:-1], "high": edges[1:],
                         "n": np.bincount(index[index >= 0], minlength=len(edges) - 1)})


def _with_fraction(table, name, passed, total):
    table[name] = passed
    with np.errstate(invalid="ignore", divide="ignore"):
        table[name + "_fraction"] = passed / np.where(total > 0, total, np.nan)
    table[name + "_low"], table[name + "_high"] = wilson_interval(passed, total)


def efficiency_table(events, by="energy", edges=None, bin_width=None):
    """T4, T5 and selection efficiency in bins of log10 of the simulated
    energy (by="energy") or of the simulated zenith angle (by="zenith"):
    per bin the events n, the counts t4, t5, selected, their fractions and
    the bounds of their intervals."""
    values = _truth_axis(events, by)
    if edges is None:
        edges = energy_bins(values, bin_width or 0.25) if by == "energy" else zenith_bins(60.0, bin_width or 10.0)
    index = _binned(values, np.asarray(edges, dtype=float))
    table = _bin_frame(np.asarray(edges, dtype=float), index)
    for name, passed in (("t4", passed_t4(events)), ("t5", passed_t5(events)),
                         ("selected", events["selected"].astype(bool))):
        counts = np.bincount(index[(index >= 0) & passed.to_numpy()], minlength=len(table))
        _with_fraction(table, name, counts, table["n"].to_numpy())
    return table


def _truth_axis(events, by):
    if by == "energy":
        return log10_energy(events)
    if by == "zenith":
        return events["truth_zenith"].to_numpy(float)
    raise ValueError(f"by must be 'energy' or 'zenith', not {by!r}")


def station_fraction_table(events, stations, edges=None, bin_width=0.25):
    """Per bin of log10 of the simulated energy: the shower stations (truth
    "shower") of these events and how many ended as candidates, and the
    accidental stations (truth "accidental") and how many ended in any
    other list."""
    values = log10_energy(events)
    if edges is None:
        edges = energy_bins(values, bin_width)
    edges = np.asarray(edges, dtype=float)
    event_bin = pd.Series(_binned(values, edges), index=events["event"].to_numpy())
    mine = stations[stations["event"].isin(event_bin.index)]
    index = event_bin.reindex(mine["event"].to_numpy()).to_numpy()
    truth = mine["truth"].astype(str).to_numpy()
    candidate = mine["list"].astype(str).to_numpy() == "candidate"
    table = pd.DataFrame({"low": edges[:-1], "high": edges[1:]})
    size = len(table)

    def count(mask):
        return np.bincount(index[mask & (index >= 0)], minlength=size)

    shower, accidental = truth == "shower", truth == "accidental"
    table["shower"] = count(shower)
    _with_fraction(table, "shower_kept", count(shower & candidate), table["shower"].to_numpy())
    table["accidental"] = count(accidental)
    _with_fraction(table, "accidental_removed", count(accidental & ~candidate), table["accidental"].to_numpy())
    return table


def residual_table(events, by="energy", edges=None, bin_width=None):
    """The direction residual (degrees) of events with a fitted direction,
    per bin of log10 of the simulated energy or of the simulated zenith
    angle: events n, median and 68 % quantile (the angle that contains 68 %
    of the events)."""
    residual = direction_residual(events).to_numpy()
    values = _truth_axis(events, by)
    if edges is None:
        edges = energy_bins(values, bin_width or 0.25) if by == "energy" else zenith_bins(60.0, bin_width or 10.0)
    edges = np.asarray(edges, dtype=float)
    index = _binned(values, edges)
    index[~np.isfinite(residual)] = -1
    table = _bin_frame(edges, index)
    median, q68 = [], []
    for b in range(len(table)):
        these = residual[index == b]
        median.append(np.median(these) if these.size else np.nan)
        q68.append(np.quantile(these, 0.68) if these.size else np.nan)
    table["median"], table["q68"] = median, q68
    return table


def step_of(reasons):
    """The step of each reason text ("step: reason"); NaN where none."""
    given = reasons[reasons.notna()].astype(str)
    given = given[given != ""]
    return given.str.split(":", n=1).str[0].str.strip().reindex(reasons.index)


def cut_flow_table(stations):
    """Per step, in the order the selections run them: the stations whose
    last move came from that step, the events with such a station, and the
    lists those stations ended in."""
    steps = step_of(stations["reason"])
    moved = stations[steps.notna().to_numpy()].assign(step=steps[steps.notna()])
    seen = list(pd.unique(moved["step"]))
    order = [s for s in STEP_ORDER if s in seen] + [s for s in seen if s not in STEP_ORDER]
    rows = []
    for step in order:
        these = moved[moved["step"] == step]
        lists = these["list"].astype(str).value_counts()
        rows.append({"step": step, "stations": len(these), "events": these["event"].nunique(),
                     **{name: int(lists.get(name, 0)) for name in LISTS}})
    return pd.DataFrame(rows, columns=["step", "stations", "events", *LISTS])


# --- fiducial cuts ---------------------------------------------------------

@dataclasses.dataclass
class Fiducial:
    """The events that pass the fiducial cuts (``mask``, aligned with the
    events), and what the cuts were."""
    mask: pd.Series
    max_zenith: float
    border_distance: float
    spacing: float
    layout: str
    stations_in_layout: int
    description: str


def nearest_distances(x, y, chunk=2048):
    """Distance from each point to its nearest other point."""
    points = np.stack([np.asarray(x, float), np.asarray(y, float)], axis=1)
    nearest = np.empty(len(points))
    for start in range(0, len(points), chunk):
        d = np.hypot(*(points[start:start + chunk, None, :] - points[None, :, :]).transpose(2, 0, 1))
        d[np.arange(d.shape[0]), np.arange(start, start + d.shape[0])] = np.inf
        nearest[start:start + chunk] = d.min(axis=1)
    return nearest


class ArrayArea:
    """The area the array covers: the union of its elementary triangles.

    The stations are triangulated (Delaunay); a triangle belongs to the
    array when its longest side is at most 1.5 times the largest
    nearest-neighbour distance of its corners, so that the long thin
    triangles along a border or across a gap do not count, while a denser
    infill region and its transition to the main grid do. The border is made
    of the sides that belong to one such triangle only.
    """

    def __init__(self, x, y):
        from matplotlib.tri import Triangulation
        self.x, self.y = np.asarray(x, float), np.asarray(y, float)
        if len(self.x) < 3:
            raise ValueError(f"an array area needs at least 3 stations, not {len(self.x)}")
        nearest = nearest_distances(self.x, self.y)
        tri = Triangulation(self.x, self.y)
        corners = tri.triangles
        px, py = self.x[corners], self.y[corners]
        sides = np.hypot(px - np.roll(px, -1, axis=1), py - np.roll(py, -1, axis=1))
        keep = sides.max(axis=1) <= 1.5 * nearest[corners].max(axis=1)
        if not keep.any():
            raise ValueError("the stations span no elementary triangle")
        # The typical side of an elementary triangle (the nearest-neighbour
        # distance comes out short when the positions scatter).
        self.spacing = float(np.median(sides[keep]))
        tri.set_mask(~keep)
        self._triangulation = tri
        self._finder = tri.get_trifinder()
        kept = corners[keep]
        edges = np.sort(np.concatenate([kept[:, [0, 1]], kept[:, [1, 2]], kept[:, [2, 0]]]), axis=1)
        unique, counts = np.unique(edges, axis=0, return_counts=True)
        self.border = unique[counts == 1]

    def contains(self, x, y):
        return self._finder(np.asarray(x, float), np.asarray(y, float)) >= 0

    def distance_to_border(self, x, y, chunk=4096):
        """Distance from each point to the nearest side of the border."""
        x, y = np.asarray(x, float), np.asarray(y, float)
        ax, ay = self.x[self.border[:, 0]], self.y[self.border[:, 0]]
        dx, dy = self.x[self.border[:, 1]] - ax, self.y[self.border[:, 1]] - ay
        length2 = dx * dx + dy * dy
        result = np.full(len(x), np.inf)
        for start in range(0, len(x), chunk):
            qx, qy = x[start:start + chunk, None] - ax, y[start:start + chunk, None] - ay
            t = np.clip((qx * dx + qy * dy) / length2, 0, 1)
            result[start:start + chunk] = np.hypot(qx - t * dx, qy - t * dy).min(axis=1)
        return result

    def inside(self, x, y, distance):
        """Points inside the area and farther than distance from its border;
        False for NaN."""
        x, y = np.asarray(x, float), np.asarray(y, float)
        good = np.isfinite(x) & np.isfinite(y)
        result = np.zeros(len(x), dtype=bool)
        if good.any():
            gx, gy = x[good], y[good]
            result[good] = self.contains(gx, gy) & (self.distance_to_border(gx, gy) > distance)
        return result


def read_layout(path):
    """The array layout of vu-sim's array.csv (id, x, y, z)."""
    layout = pd.read_csv(path)
    missing = {"id", "x", "y"} - set(layout.columns)
    if missing:
        raise ValueError(f"{path}: the array layout lacks the columns {', '.join(sorted(missing))}")
    return layout


def fiducial(events, stations=None, layout=None, max_zenith=60.0, border_distance=None, spacing=None):
    """Events with a simulated zenith angle of at most max_zenith degrees and
    a simulated core inside the array, more than border_distance metres
    (default: one spacing) from its border.

    The array is ``layout`` (a DataFrame with id, x, y: vu-sim's array.csv)
    when given, otherwise the stations seen in ``stations`` (every station
    that appears in some event). ``spacing`` defaults to the median distance
    between neighbouring stations of that array."""
    if layout is not None:
        where = "the array layout"
        positions = layout
    elif stations is not None:
        where = "the stations seen in the events"
        positions = stations
    else:
        raise ValueError("fiducial cuts need the array layout or the stations of the events")
    positions = positions.drop_duplicates("id")[["x", "y"]]
    area = ArrayArea(positions["x"], positions["y"])
    spacing = area.spacing if spacing is None else float(spacing)
    distance = spacing if border_distance is None else float(border_distance)
    zenith_ok = events["truth_zenith"].to_numpy(float) <= max_zenith
    core_ok = area.inside(events["truth_x_core"], events["truth_y_core"], distance)
    mask = pd.Series(zenith_ok & core_ok & has_truth(events).to_numpy(), index=events.index, name="fiducial")
    description = (f"simulated zenith angle at most {max_zenith:g}°; simulated core inside the array and more "
                   f"than {distance:.0f} m from its border (array from {where}: {len(positions)} stations, "
                   f"spacing {spacing:.0f} m, the union of its elementary triangles)")
    return Fiducial(mask, max_zenith, distance, spacing, where, len(positions), description)


# --- figures ---------------------------------------------------------------

def _axes(ax, size=(5.6, 3.8)):
    if ax is not None:
        return ax.figure, ax
    from matplotlib.figure import Figure
    figure = Figure(figsize=size, layout="constrained")
    return figure, figure.add_subplot()


def _centres(table):
    return ((table["low"] + table["high"]) / 2).to_numpy()


def _draw_fractions(ax, table, names, labels, offset_step):
    x = _centres(table)
    width = (table["high"] - table["low"]).to_numpy()
    for i, name in enumerate(names):
        shown = table[name + "_fraction"].notna().to_numpy()
        shift = (i - (len(names) - 1) / 2) * offset_step * width
        y = table[name + "_fraction"].to_numpy()
        low, high = table[name + "_low"].to_numpy(), table[name + "_high"].to_numpy()
        below, above = np.maximum(y - low, 0), np.maximum(high - y, 0)
        ax.errorbar((x + shift)[shown], y[shown], yerr=[below[shown], above[shown]],
                    fmt="o", ms=5, capsize=2, color=COLOURS[name], label=labels[i])
    ax.set_ylim(-0.03, 1.05)
    ax.grid(alpha=0.3)
    ax.legend(loc="lower right")


def efficiency_vs_energy(events, ax=None, edges=None, bin_width=0.25):
    """T4, T5 and selection efficiency against log10 of the simulated
    energy, with 68 % Wilson intervals."""
    table = efficiency_table(events, "energy", edges, bin_width)
    figure, ax = _axes(ax)
    _draw_fractions(ax, table, ["t4", "t5", "selected"], ["T4", "T5", "selected"], 0.12)
    ax.set_xlabel("log10(E / eV), simulated")
    ax.set_ylabel("efficiency")
    ax.set_title(f"Efficiency against energy ({int(table['n'].sum())} events)")
    return figure


def efficiency_vs_zenith(events, ax=None, edges=None, bin_width=10.0, title_note=""):
    """T4, T5 and selection efficiency against the simulated zenith angle."""
    table = efficiency_table(events, "zenith", edges, bin_width)
    figure, ax = _axes(ax)
    _draw_fractions(ax, table, ["t4", "t5", "selected"], ["T4", "T5", "selected"], 0.12)
    ax.set_xlabel("zenith angle θ (degrees), simulated")
    ax.set_ylabel("efficiency")
    ax.set_title(f"Efficiency against zenith angle\n({int(table['n'].sum())} events{title_note})")
    return figure


def station_fractions_vs_energy(events, stations, ax=None, edges=None, bin_width=0.25):
    """Fraction of the shower stations kept as candidates and of the
    accidental stations removed, against log10 of the simulated energy."""
    table = station_fraction_table(events, stations, edges, bin_width)
    figure, ax = _axes(ax)
    _draw_fractions(ax, table, ["shower_kept", "accidental_removed"],
                    ["shower stations kept", "accidental stations removed"], 0.1)
    ax.set_xlabel("log10(E / eV), simulated")
    ax.set_ylabel("fraction of stations")
    ax.set_title(f"Stations ({int(table['shower'].sum())} shower, {int(table['accidental'].sum())} accidental)")
    return figure


def _draw_residual(ax, table):
    x = _centres(table)
    for name, label in (("median", "median"), ("q68", "68 % quantile")):
        ax.plot(x, table[name], "o-", color=COLOURS[name], label=label)
    ax.set_ylabel("direction residual (degrees)")
    ax.set_ylim(bottom=0)
    ax.grid(alpha=0.3)
    ax.legend(loc="upper right")


def direction_residual_vs_energy(events, ax=None, edges=None, bin_width=0.25):
    """Median and 68 % quantile of the direction residual against log10 of
    the simulated energy."""
    table = residual_table(events, "energy", edges, bin_width)
    figure, ax = _axes(ax)
    _draw_residual(ax, table)
    ax.set_xlabel("log10(E / eV), simulated")
    ax.set_title(f"Direction residual against energy ({int(table['n'].sum())} events)")
    return figure


def direction_residual_vs_zenith(events, ax=None, edges=None, bin_width=10.0):
    """Median and 68 % quantile of the direction residual against the
    simulated zenith angle."""
    table = residual_table(events, "zenith", edges, bin_width)
    figure, ax = _axes(ax)
    _draw_residual(ax, table)
    ax.set_xlabel("zenith angle θ (degrees), simulated")
    ax.set_title(f"Direction residual against zenith angle ({int(table['n'].sum())} events)")
    return figure


def cut_flow(stations, ax=None):
    """Stations moved by each step (by their last move), in the order the
    selections run the steps, with the events they belong to."""
    table = cut_flow_table(stations)
    figure, ax = _axes(ax, (6.4, max(2.5, 0.35 * len(table) + 1.2)))
    y = np.arange(len(table))[::-1]
    ax.barh(y, table["stations"], color=COLOURS["bar"])
    for yi, stations_moved, events in zip(y, table["stations"], table["events"]):
        ax.text(stations_moved, yi, f" {stations_moved} ({events} events)", va="center", fontsize=8)
    ax.set_yticks(y, table["step"])
    if len(table):
        ax.set_xscale("log")
        ax.set_xlim(0.8, table["stations"].max() * 100)  # room for the labels
    else:
        ax.text(0.5, 0.5, "no station moved", ha="center", va="center", transform=ax.transAxes)
    ax.set_xlabel("stations whose last move came from the step")
    ax.set_title("Cut flow")
    return figure


def _histogram(ax, values, bins, xlabel, title):
    values = np.asarray(values, dtype=float)
    values = values[np.isfinite(values)]
    ax.hist(values, bins=bins, color=COLOURS["bar"], edgecolor="white")
    ax.set_xlabel(xlabel)
    ax.set_ylabel("events")
    ax.set_title(f"{title} ({values.size} events)")
    ax.grid(alpha=0.3)


def zenith_distribution(events, ax=None):
    """The fitted zenith angles (events with a direction)."""
    figure, ax = _axes(ax)
    _histogram(ax, events["zenith"], np.arange(0, 91, 2.5), "zenith angle θ (degrees), fitted",
               "Fitted zenith angle")
    return figure


def azimuth_distribution(events, ax=None):
    """The fitted azimuths (events with a direction)."""
    figure, ax = _axes(ax)
    _histogram(ax, events["azimuth"], np.arange(0, 361, 15), "azimuth φ (degrees), fitted", "Fitted azimuth")
    return figure


def station_count_table(events):
    """Per number of stations in the final lists of an event: events, and
    how many passed T4, T5 and the selection, with their fractions."""
    stations = events[["n_" + name for name in LISTS]].sum(axis=1).to_numpy(int)
    largest = int(stations.max()) if len(stations) else 0
    table = pd.DataFrame({"stations": np.arange(largest + 1)})
    table["n"] = np.bincount(stations, minlength=largest + 1)
    for name, passed in (("t4", passed_t4(events)), ("t5", passed_t5(events)),
                         ("selected", events["selected"].astype(bool))):
        _with_fraction(table, name, np.bincount(stations[passed.to_numpy()], minlength=largest + 1),
                       table["n"].to_numpy())
    return table[table["n"] > 0].reset_index(drop=True)


def station_counts(events, ax=None):
    """Events per number of stations in the event and per number of
    candidates."""
    figure, ax = _axes(ax)
    counts = events["n_candidate"].to_numpy(int)
    stations = events[["n_" + name for name in LISTS]].sum(axis=1).to_numpy(int)
    bins = np.arange(-0.5, (stations.max() if len(stations) else 1) + 1.5)
    ax.hist(stations, bins=bins, color=COLOURS["bar"], label="stations in the event")
    ax.hist(counts, bins=bins, histtype="step", color=COLOURS["selected"], lw=1.5, label="candidates")
    ax.set_yscale("log")
    ax.set_xlabel("stations per event")
    ax.set_ylabel("events")
    ax.set_title(f"Stations per event ({len(events)} events)")
    ax.legend(loc="upper right")
    return figure


def trigger_fractions(events, ax=None):
    """Fractions of events that pass T4, T5 and the selection, against the
    number of stations in the event."""
    table = station_count_table(events)
    figure, ax = _axes(ax)
    table = table.assign(low=table["stations"] - 0.5, high=table["stations"] + 0.5)
    _draw_fractions(ax, table, ["t4", "t5", "selected"], ["T4", "T5", "selected"], 0.15)
    ax.set_xlabel("stations in the event")
    ax.set_ylabel("fraction of events")
    ax.set_title(f"T4, T5 and selection against the stations of the event\n({len(events)} events)")
    return figure
