"""vu.simulate: the shower simulator of vu-sim, to files or to memory."""

import io
import os
import time

import pandas as pd

from . import _vu
from ._events import Event
from ._progress import bar


class Simulation:
    """A simulated run.

    path, t2life, array   the files written (None when in memory)
    events                the events in memory (list of vu.Event; None for files)
    status                the station-status text in memory (None for files)
    layout                the array layout (DataFrame id, x, y, z in m)
    counts                events, stations, accidentals, hours written
    """

    def __init__(self, path, t2life, array, events, status, layout, counts):
        self.path, self.t2life, self.array = path, t2life, array
        self.events, self.status, self.layout, self.counts = events, status, layout, counts

    def write_status(self, path):
        """Writes the in-memory station status to ``path``; returns it."""
        with open(path, "w") as out:
            out.write(self.status)
        return path

    def __repr__(self):
        where = self.path if self.path is not None else "memory"
        return f"<vu.Simulation: {self.counts['events']} events in {where}>"


def simulate(events=1000, seed=1, out=None, *, progress=True, **options):
    """Simulates events as vu-sim does (the same options, with _ for -:
    ``infill``, ``rings``, ``start``, ``days``, ``accidentals``, ...,
    ``array`` the path of a layout file; same options and seed, same bytes).

    With ``out`` a directory: writes out/events.jsonl, out/T2Life.txt and
    out/array.csv, as ``vu-sim --out``.  Without: keeps everything in
    memory; ``write_status`` gives the station status a file for
    ``vu.select(..., t2life=...)``.
    """
    options = dict(options, events=int(events), seed=int(seed))
    if out is not None:
        out = os.fspath(out)
        os.makedirs(out, exist_ok=True)
        paths = [os.path.join(out, name) for name in ("events.jsonl", "T2Life.txt", "array.csv")]
    else:
        paths = ["", "", ""]
    sim = _vu.Simulation(options, *paths)
    sim.start()
    with bar(progress, options["events"], "events", "vu.simulate") as shown:
        seen = 0
        while not sim.finished:
            time.sleep(0.05)
            done = sim.done
            shown.update(done - seen)
            seen = done
        shown.update(sim.done - seen)
    texts, counts = sim.finish()
    if out is not None:
        layout = pd.read_csv(paths[2])
        return Simulation(paths[0], paths[1], paths[2], None, None, layout, counts)
    lines = texts[0].splitlines()
    evs = [Event(line, n, "<simulation>") for n, line in enumerate(lines, 1) if line.strip()]
    layout = pd.read_csv(io.BytesIO(texts[2]))
    return Simulation(None, None, None, evs, texts[1].decode(), layout, counts)
