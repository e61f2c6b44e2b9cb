"""Event lines as Python objects: the stations as numpy arrays, the
selection's outputs as attributes."""

import math
import os

import numpy as np

from . import _vu

LISTS = ("candidate", "secondary", "rejected", "accidental", "lonely")
TRUTH = ("none", "shower", "accidental")

# The outputs of a selection that an Event takes from its row of the
# events table; NaN (or None for the selection) until it ran.
OUTPUTS = ("selected", "t4", "t5", "t5_full_crown", "icrc2005", "neighbours", "hottest", "posterior",
           "posterior_old", "posterior_grid", "posterior_graded", "removed_by_t2", "quality_cut_removed",
           "quality_cut_count", "aligned", "u", "v", "x_core", "y_core", "z_core", "core_time", "plane_time",
           "zenith", "azimuth", "search_truncated")

_NAN = float("nan")


class BadLine:
    """A line that is no event: where it stands and what is wrong with it."""

    __slots__ = ("source", "line", "id", "error")

    def __init__(self, source, line, id, error):
        self.source, self.line, self.id, self.error = source, line, id, error

    def record(self):
        """The dict of vu-select's result line for this line."""
        record = {"line": self.line}
        if self.id is not None:
            record["id"] = self.id
        record["error"] = self.error
        return record

    def __repr__(self):
        return f"BadLine({self.source}:{self.line}: {self.error})"


class Stations:
    """The stations of an event in line order, one numpy array per field:
    id, error, x, y, z (m), time (ns, the station time the selection
    uses), signal (VEM), trigger_type, trigger_bits, truth ("none",
    "shower", "accidental"); after a selection also list (the final list,
    "none" for a station in none) and reason ("step: reason" of its last
    move, None for a station that never moved)."""

    _FIELDS = ("id", "error", "x", "y", "z", "time", "signal", "trigger_type", "trigger_bits", "truth")

    def __init__(self, parsed):
        for name in self._FIELDS[:-1]:
            setattr(self, name, parsed["station_" + name])
        self.truth = np.asarray(TRUTH, dtype=object)[parsed["station_truth"]]
        n = len(self.id)
        self.list = np.full(n, "none", dtype=object)
        self.reason = np.full(n, None, dtype=object)

    def __len__(self):
        return len(self.id)

    def to_frame(self):
        """The arrays as a DataFrame."""
        import pandas as pd
        return pd.DataFrame({name: getattr(self, name) for name in self._FIELDS + ("list", "reason")})

    def __repr__(self):
        return f"<{len(self)} stations>"


class Event:
    """One event line.

    Attributes from the line: id, gps_second, fd, infill, comms_crisis,
    core (x, y in m; NaN without one), mc_energy (eV), mc_zenith,
    mc_azimuth (degrees; NaN without them), stations (Stations), line
    (the text), line_number, source.  After ``select``: selection and the
    outputs of the events table (t4, t5, zenith, azimuth, ...), NaN where
    the selection computed nothing (the direction, for instance).
    """

    def __init__(self, line, line_number=1, source="<events>", _parsed=None):
        if isinstance(line, str):
            line = line.encode()
        parsed = _parsed
        if parsed is None:
            parsed = _vu.Parser().parse(line)
            if isinstance(parsed, tuple):
                raise _bad_line_error(BadLine(source, line_number, parsed[1], parsed[0]))
        self.line, self.line_number, self.source = line, line_number, source
        self.id = parsed["id"]
        self.gps_second = parsed["gps_second"]
        self.fd = parsed["fd"]
        self.infill = parsed["infill"]
        self.comms_crisis = parsed["comms_crisis"]
        self.core = (parsed["core_x"], parsed["core_y"])
        self.mc_energy = parsed["mc_energy"]
        self.mc_zenith = parsed["mc_zenith"]
        self.mc_azimuth = parsed["mc_azimuth"]
        self.stations = Stations(parsed)
        self.selection = None
        for name in OUTPUTS:
            setattr(self, name, _NAN)
        self._run = None

    def select(self, selection="official", t2life=None, **switches):
        """Runs the selection on this event alone, as vu-select on a file
        holding only this line does, and keeps its outputs; returns the
        event."""
        from ._select import select
        res = select([self], selection, t2life, progress=False, records=False, reasons=True, **switches)
        row = res.events.iloc[0]
        self.selection = selection
        for name in OUTPUTS:
            value = row[name]
            setattr(self, name, value.item() if hasattr(value, "item") else value)
        mine = res.stations
        self.stations.list = np.full(len(self.stations), "none", dtype=object)
        self.stations.list[mine["index"].to_numpy()] = mine["list"].astype(str).to_numpy()
        reasons = mine["reason"].astype(object).where(mine["reason"].notna(), None)
        self.stations.reason = np.full(len(self.stations), None, dtype=object)
        self.stations.reason[mine["index"].to_numpy()] = reasons.to_numpy()
        self._run = (selection, t2life, dict(switches))
        return self

    def svg(self, array=None):
        """The drawing of ``vu-select --display`` (after the last
        ``select``, or the official selection), as SVG text; ``array`` is
        the array layout (vu-sim's array.csv) for the silent and dead
        stations around the event."""
        from ._select import select
        selection, t2life, switches = self._run or ("official", None, {})
        res = select([self], selection, t2life, progress=False, records=False, tables=False,
                     display_ids=[self.id], array=array, **switches)
        return res.drawings[0][1]

    def _repr_svg_(self):
        return self.svg()

    def __repr__(self):
        out = f"<vu.Event {self.id} at GPS second {self.gps_second}, {len(self.stations)} stations"
        if self.selection is not None:
            zenith = "no direction" if math.isnan(self.zenith) else f"zenith {self.zenith:.1f} deg"
            out += f"; {self.selection}: {'selected' if self.selected else 'not selected'}, t4 {self.t4}, {zenith}"
        return out + ">"


def _bad_line_error(bad):
    error = _vu.BadLineError(f"{bad.source}:{bad.line}: {bad.error}")
    error.source, error.line, error.id, error.error = bad.source, bad.line, bad.id, bad.error
    return error


def read_events(path, errors="raise"):
    """Yields the events of an event file (plain or gzip-compressed), read
    and checked as vu-select reads them, lazily, one line at a time.

    A bad line raises vu.BadLineError (``errors="raise"``) or is yielded as
    a vu.BadLine (``errors="report"``)."""
    if errors not in ("raise", "report"):
        raise ValueError("errors must be 'raise' or 'report'")
    path = os.fspath(path)
    reader = _vu.LineFile(path)
    parser = _vu.Parser()
    while True:
        got = reader.next()
        if got is None:
            return
        number, line = got
        parsed = parser.parse(line)
        if isinstance(parsed, tuple):
            bad = BadLine(path, number, parsed[1], parsed[0])
            if errors == "raise":
                raise _bad_line_error(bad)
            yield bad
            continue
        yield Event(line, number, path, _parsed=parsed)
