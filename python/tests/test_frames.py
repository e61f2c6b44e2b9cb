"""The events and stations DataFrames: shapes, columns, units and values
as the result lines have them."""

import math
import os
import re

import numpy as np
import pandas as pd
import pytest

import vu

DOCS = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md")

LISTS = ("candidate", "secondary", "rejected", "accidental", "lonely")


@pytest.fixture(scope="module")
def official(sims):
    return vu.select(sims["a"] / "events.jsonl", t2life=sims["a"] / "T2Life.txt", progress=False)


def documented_columns(table):
    """Column names of a table of the column reference in docs/python.md."""
    text = open(DOCS).read()
    section = text.split(f"### `{table}`", 1)[1].split("\n#", 1)[0]
    names = []
    for row in re.findall(r"^\| (.+?) \|", section, re.M):
        names += re.findall(r"`([a-z0-9_]+)`", row)
    return names


def test_shapes_and_columns(official):
    events, stations = official.events, official.stations
    assert events.shape[0] == 300
    assert list(events.columns) == documented_columns("events")
    assert list(stations.columns) == documented_columns("stations")
    n = sum(events[f"n_{name}"].astype(int).sum() for name in LISTS)
    assert stations.shape[0] == n
    # Every station row points at its event's row.
    assert (events["id"].to_numpy()[stations["event"].to_numpy()] == stations["event_id"].to_numpy()).all()
    assert events["event"].tolist() == list(range(300))


def test_units(official):
    units = official.units
    assert units["events"]["zenith"] == "deg"
    assert units["events"]["x_core"] == "m"
    assert units["events"]["core_time"] == "ns"
    assert units["events"]["truth_energy"] == "eV"
    assert units["stations"]["signal"] == "VEM"
    assert units["stations"]["time"] == "ns"
    assert units["stations"]["z"] == "m"


def test_values_as_in_the_result_lines(official):
    events, stations = official.events, official.stations
    records = list(official.records())
    by_event = stations.groupby("event")
    for row, record in zip(events.itertuples(), records):
        assert row.id == record["id"] and row.selected == record["selected"] and row.t4 == record["t4"]
        for name in ("zenith", "azimuth", "u", "x_core"):
            value = record["shower"][name]
            assert (math.isnan(getattr(row, name)) if value is None else getattr(row, name) == value)
        assert row.truth_energy == record["truth"]["energy"]
        mine = by_event.get_group(row.event) if row.event in by_event.groups else stations.iloc[:0]
        for name in LISTS:
            assert mine[mine["list"] == name]["id"].tolist() == record["stations"][name]
        # The truth lists name a duplicated record's id twice; the table has
        # one row per entry of the final lists.
        assert sorted(mine[mine["truth"] == "shower"]["id"]) == sorted(
            set(i for i in record["truth"]["shower"] if i in set(mine["id"])))
    assert isinstance(events["selection"].dtype, pd.CategoricalDtype)
    assert list(stations["list"].cat.categories) == list(LISTS)


def test_no_direction_is_nan(sims, official):
    none = vu.select(sims["a"] / "events.jsonl", "none", t2life=sims["a"] / "T2Life.txt", progress=False)
    assert none.events["zenith"].isna().all() and none.events["azimuth"].isna().all()
    records = list(official.records())
    missing = [r["shower"]["zenith"] is None for r in records]
    assert any(missing) or not all(missing)
    assert official.events["zenith"].isna().tolist() == missing


def test_reasons_of_moved_stations(official, sims):
    assert official.stations["reason"].isna().all()
    stations = vu.select(sims["a"] / "events.jsonl", t2life=sims["a"] / "T2Life.txt", reasons=True,
                         progress=False).stations
    assert stations.drop(columns="reason").equals(official.stations.drop(columns="reason"))
    moved = stations[stations["list"].isin(["accidental", "lonely", "rejected"])]
    assert len(moved) > 0 and moved["reason"].notna().all()
    assert stations[stations["list"] == "candidate"]["reason"].isna().any()
    assert all(": " in r or r for r in moved["reason"].astype(str))


def test_results_without_lines_or_tables(sims):
    path = sims["a"] / "events.jsonl"
    light = vu.select(path, t2life=False, records=False, progress=False)
    with pytest.raises(ValueError):
        light.lines()
    assert len(light.events) == 300
    lines_only = vu.select(path, t2life=False, tables=False, progress=False)
    assert lines_only.events is None and len(lines_only.lines()) == 300


def test_concat_renumbers_events(official, sims):
    other = vu.select(sims["infill"] / "events.jsonl", progress=False, t2life=False)
    both = vu.Results.concat([official, other])
    assert both.events["event"].tolist() == list(range(500))
    assert (both.events["id"].to_numpy()[both.stations["event"].to_numpy()] == both.stations["event_id"]).all()
    assert len(both.lines()) == 500
    assert np.array_equal(both.events["zenith"].to_numpy()[:300], official.events["zenith"].to_numpy(),
                          equal_nan=True)


def test_an_empty_file_gives_empty_frames_with_every_column(tmp_path):
    empty = tmp_path / "empty.jsonl"
    empty.write_text("\n")
    res = vu.select(empty, t2life=False, progress=False)
    assert res.events.shape == (0, len(documented_columns("events")))
    assert res.stations.shape == (0, len(documented_columns("stations")))
    assert list(res.records()) == [] and len(res.errors) == 0
