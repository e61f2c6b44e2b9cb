"""The results of a selection run: two DataFrames, the result lines, the
bad lines."""

import json

import numpy as np
import pandas as pd


def _frame(columns, texts, extra=()):
    """A DataFrame of the columns the extension hands over (numpy arrays
    built in C++), with labelled columns as categoricals; and the units."""
    data, units = {}, {}
    for name, kind, unit, labels, array in columns:
        if kind == "label":
            data[name] = pd.Categorical.from_codes(array, categories=list(labels))
        elif kind == "text":
            data[name] = pd.Categorical.from_codes(array, categories=pd.Index(list(texts), dtype=object))
        else:
            data[name] = array
        units[name] = unit
    for name, array in extra:
        data[name] = array
        units[name] = ""
    frame = pd.DataFrame(data, copy=False)
    frame.attrs["units"] = units
    return frame


class Results:
    """What a selection run gives.

    events    one row per event line that is an event (DataFrame)
    stations  one row per entry of an event's final lists (DataFrame);
              its ``event`` column is the row of the event in ``events``
    errors    one row per bad line: source, line, id, error (DataFrame)
    records() per input line, the dict json.loads makes of vu-select's line
    units     {"events": {column: unit}, "stations": {...}}
    messages  what vu-select says on standard error about the status file
    coverage  events covered and not covered by the status file
    drawings  [(name, svg)] of the events asked for with display_ids
    """

    def __init__(self, events, stations, errors, lines, messages, coverage, drawings, options):
        self.events, self.stations, self.errors = events, stations, errors
        self._lines = lines
        self.messages, self.coverage, self.drawings = messages, coverage, drawings
        self.options = options

    @classmethod
    def _from_run(cls, run, options, records, tables):
        lines = run.take_records() if records else None
        if tables:
            (event_columns, event_texts), (station_columns, station_texts), sources, numbers, names = run.take_tables()
            source = pd.Categorical.from_codes(sources.astype(np.int32), categories=pd.Index(names, dtype=object)) \
                if len(names) else pd.Categorical([], categories=[])
            events = _frame(event_columns, event_texts, [("source", source), ("line", numbers)])
            stations = _frame(station_columns, station_texts)
        else:
            events = stations = None
        bad = run.bad_lines
        errors = pd.DataFrame(bad, columns=["source", "line", "id", "error"]) if bad else \
            pd.DataFrame({"source": pd.Series([], dtype=object), "line": pd.Series([], dtype="uint64"),
                          "id": pd.Series([], dtype=object), "error": pd.Series([], dtype=object)})
        return cls(events, stations, errors, lines, list(run.messages), dict(run.coverage),
                   [tuple(d) for d in run.drawings], options)

    def lines(self):
        """vu-select's result lines, without line breaks."""
        if self._lines is None:
            raise ValueError("the run kept no result lines (records=False)")
        return self._lines.decode().splitlines()

    def records(self):
        """Yields per input line the dict of vu-select's result line."""
        for line in self.lines():
            yield json.loads(line)

    @property
    def units(self):
        return {"events": self.events.attrs.get("units", {}), "stations": self.stations.attrs.get("units", {})}

    def __len__(self):
        return 0 if self.events is None else len(self.events)

    def __repr__(self):
        n = len(self)
        selected = int(self.events["selected"].sum()) if self.events is not None and n else 0
        return f"<vu.Results: {n} events, {selected} selected, {len(self.errors)} bad lines>"

    @classmethod
    def concat(cls, parts):
        """One Results of several, in the given order; the ``event``
        columns are renumbered so that they still point into ``events``."""
        parts = list(parts)
        if not parts:
            raise ValueError("nothing to concatenate")
        events, stations = [], []
        offset = 0
        for part in parts:
            if part.events is None:
                break
            e = part.events.copy()
            s = part.stations.copy()
            e["event"] = e["event"] + np.uint64(offset)
            s["event"] = s["event"] + np.uint64(offset)
            offset += len(e)
            events.append(e)
            stations.append(s)
        if len(events) == len(parts):
            events_frame = _concat_frames(events)
            stations_frame = _concat_frames(stations)
        else:
            events_frame = stations_frame = None
        errors = pd.concat([p.errors for p in parts], ignore_index=True)
        lines = None if any(p._lines is None for p in parts) else b"".join(p._lines for p in parts)
        coverage = {}
        for key in ("covered", "uncovered", "no_status"):
            coverage[key] = sum(p.coverage.get(key, 0) for p in parts)
        firsts = [p.coverage["first_uncovered"] for p in parts if p.coverage.get("first_uncovered") is not None]
        lasts = [p.coverage["last_uncovered"] for p in parts if p.coverage.get("last_uncovered") is not None]
        coverage["first_uncovered"] = min(firsts) if firsts else None
        coverage["last_uncovered"] = max(lasts) if lasts else None
        return cls(events_frame, stations_frame, errors, lines, [m for p in parts for m in p.messages], coverage,
                   [d for p in parts for d in p.drawings], parts[0].options)


def _concat_frames(frames):
    units = frames[0].attrs.get("units", {})
    categorical = [c for c in frames[0].columns if isinstance(frames[0][c].dtype, pd.CategoricalDtype)]
    joined = pd.concat(frames, ignore_index=True)
    for column in categorical:
        if not isinstance(joined[column].dtype, pd.CategoricalDtype):
            categories = pd.unique(pd.concat([f[column].cat.categories.to_series() for f in frames]))
            joined[column] = pd.Categorical(joined[column], categories=categories)
    joined.attrs["units"] = units
    return joined
