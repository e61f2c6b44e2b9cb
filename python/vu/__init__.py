"""vu: the event selection of the surface detector from Python.

Events, selections and results as numpy arrays and pandas DataFrames:

    import vu
    sim = vu.simulate(events=1000, out="sim")
    res = vu.select("sim/events.jsonl", "official", t2life="sim/T2Life.txt")
    res.events        # one row per event (DataFrame)
    res.stations      # one row per station entry of the final lists
    list(res.records())   # the result lines of vu-select, as dicts

Each call runs with the library's process-wide state as a fresh vu-select
process would have it (docs/python.md).  The library's own members are in
vu.lowlevel.
"""

from . import _vu as lowlevel
from ._vu import BadLineError, VuError
from ._config import Config
from ._events import BadLine, Event, read_events
from ._results import Results
from ._select import SELECTIONS, select
from ._simulate import Simulation, simulate

__version__ = "3.0.0"

__all__ = [
    "BadLine", "BadLineError", "Config", "Event", "Results", "SELECTIONS", "Simulation", "VuError",
    "lowlevel", "read_events", "select", "simulate",
]
