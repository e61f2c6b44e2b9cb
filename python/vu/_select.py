"""vu.select: a selection over files, lists of files or events."""

import os

from . import _vu
from ._config import Config
from ._events import Event
from ._progress import bar
from ._results import Results

SELECTIONS = ("official", "topdown", "experimental", "none")

# Lines handed to the extension at a time: the bar moves and Ctrl-C is
# seen between two such chunks.
_CHUNK = 2000


def _is_path(item):
    return isinstance(item, (str, os.PathLike))


def _sources(source):
    """The source as an iterable of paths and vu.Event objects, and the
    size of the work when it is known beforehand: (total, unit)."""
    from ._simulate import Simulation
    if _is_path(source) or isinstance(source, Event):
        source = [source]
    elif isinstance(source, Simulation):
        source = source.events if source.path is None else [source.path]
    if not isinstance(source, (list, tuple)):
        return source, (None, "events")
    paths = [os.fspath(i) for i in source if _is_path(i)]
    if len(paths) == len(source) and all(os.path.isfile(p) for p in paths):
        return source, (sum(os.path.getsize(p) for p in paths), "B")
    return source, (len(source) - len(paths), "events")


def _options(selection, t2life, config, records, tables, reasons, errors, display_ids, array):
    if selection not in SELECTIONS:
        raise ValueError(f"unknown selection {selection!r}: {', '.join(SELECTIONS)}")
    if errors not in ("report", "raise"):
        raise ValueError("errors must be 'report' or 'raise'")
    o = _vu.RunOptions()
    o.selection = selection
    o.topdown_new_triggers = config.topdown_new_triggers
    o.station_key = config.station_key
    if t2life is False:
        o.t2life = ""
    elif t2life is not None:
        o.t2life = os.fspath(t2life)
    o.accept_bad_t2life = config.accept_bad_t2life
    o.switches = config._switches(_vu)
    o.infill = config.infill
    o.debug = config.debug
    o.explain = config.explain
    o.truth = config.truth
    o.records = records
    o.tables = tables
    o.reasons = reasons
    o.fail_fast = errors == "raise"
    o.display_ids = set(int(i) for i in (display_ids or ()))
    o.array = os.fspath(array) if array is not None else ""
    return o


def select(source, selection="official", t2life=None, *, config=None, progress=True, errors="report",
           records=True, tables=True, reasons=False, display_ids=None, array=None, **switches):
    """Runs a selection over a file, a list of files or an iterable of
    vu.Event objects, and returns vu.Results.

    The results are those of one fresh ``vu-select --selection SELECTION``
    process over the same inputs, whatever ran before in this interpreter:
    ``t2life`` as ``--t2life`` (None: T2Life.txt in the working directory
    when there is one, as vu-select; False: no status file); the switches
    as keyword arguments (``quality_cuts=True``, ``bad_stations=[101]``,
    see vu.Config) or as ``config``, the keywords overriding it.

    errors     "report": bad lines go to ``errors`` and records, the run
               goes on (as vu-select); "raise": vu.BadLineError at the first
    progress   a progress bar for runs longer than half a second
    records    keep the result lines (``records()``); False saves memory
    tables     build ``events`` and ``stations``
    reasons    fill the stations' ``reason`` column (the step and cut of
               each station's last move; costs about a third more time)
    display_ids, array   draw these events (``drawings``), as --display
               with --display-ids and --array
    """
    config = (config or Config()).replace(**switches) if switches else (config or Config())
    options = _options(selection, t2life, config, records, tables, reasons, errors, display_ids, array)
    run = _vu.Run(options)
    run.open()
    try:
        _feed(run, source, progress)
    finally:
        run.close()
    return Results._from_run(run, {"selection": selection, "t2life": t2life, "config": config}, records, tables)


def _feed(run, source, progress):
    """Hands the source to the run: files one by one, events in chunks, as
    they come (a generator of events is read lazily)."""
    items, (total, unit) = _sources(source)
    with bar(progress, total, unit, "vu.select") as shown:
        batch = []

        def flush():
            run.process_lines([(e.line, e.line_number, e.source) for e in batch])
            if unit == "events":
                shown.update(len(batch))
            batch.clear()

        for item in items:
            if isinstance(item, Event):
                batch.append(item)
                if len(batch) == _CHUNK:
                    flush()
                continue
            if not _is_path(item):
                raise TypeError(f"vu.select takes paths and vu.Event objects, not {type(item).__name__}")
            if batch:
                flush()
            run.start_file(os.fspath(item))
            before = 0
            while run.process_file(_CHUNK):
                if unit == "B":
                    shown.update(run.file_bytes_read - before)
                before = run.file_bytes_read
            if unit == "B":
                shown.update(run.file_bytes_read - before)
        if batch:
            flush()
