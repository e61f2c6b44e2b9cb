"""Events read lazily from a file, their arrays, their own selection and
their drawing."""

import gzip
import json
import math
import subprocess

import numpy as np
import pytest

import vu

from conftest import tool, vu_select_lines


def test_arrays_as_in_the_line(sims):
    path = sims["a"] / "events.jsonl"
    lines = path.read_text().splitlines()
    events = list(vu.read_events(path))
    assert len(events) == len(lines)
    for event, line in zip(events[:30], lines):
        data = json.loads(line)
        s = event.stations
        assert event.id == data["id"] and event.gps_second == data["gps_second"]
        assert s.id.tolist() == [t["id"] for t in data["stations"]]
        assert s.x.dtype == np.float64 and s.signal.dtype == np.float32
        assert s.x.tolist() == [t["x"] for t in data["stations"]]
        assert s.signal.tolist() == [np.float32(t["signal"]) for t in data["stations"]]
        assert s.trigger_type.tolist() == [t["trigger_type"] for t in data["stations"]]
        assert s.truth.tolist() == [t.get("truth", "none") for t in data["stations"]]
        assert event.mc_energy == data["mc"]["energy"] and event.core == (data["core"]["x"], data["core"]["y"])
        # Nothing computed before a selection.
        assert event.selection is None and math.isnan(event.t4) and math.isnan(event.zenith)
        assert set(s.list) == {"none"}


def test_gzip_file_reads_as_the_plain_one(sims, tmp_path):
    path = sims["a"] / "events.jsonl"
    packed = tmp_path / "events.jsonl.gz"
    packed.write_bytes(gzip.compress(path.read_bytes()))
    assert [e.line for e in vu.read_events(packed)] == [e.line for e in vu.read_events(path)]
    assert list(vu.select(packed, t2life=False, progress=False).records()) == \
        list(vu.select(path, t2life=False, progress=False).records())


def test_bad_line_raises_or_is_reported(bad_file):
    with pytest.raises(vu.BadLineError) as caught:
        list(vu.read_events(bad_file))
    assert caught.value.line == 4
    reported = list(vu.read_events(bad_file, errors="report"))
    bad = [item for item in reported if isinstance(item, vu.BadLine)]
    expected, _ = vu_select_lines([str(bad_file)])
    assert [b.record() for b in bad] == [r for r in expected if "error" in r]
    assert len(reported) == len(expected)


@pytest.mark.parametrize("selection", vu.SELECTIONS)
def test_event_select_is_vu_select_on_its_line(sims, tmp_path, selection):
    events = list(vu.read_events(sims["a"] / "events.jsonl"))[:25]
    status = sims["a"] / "T2Life.txt"
    for event in events:
        one = tmp_path / "one.jsonl"
        one.write_bytes(event.line + b"\n")
        expected, _ = vu_select_lines(["--selection", selection, "--t2life", str(status), str(one)])
        record = expected[0]
        assert event.select(selection, t2life=status) is event
        assert (event.selection, event.selected, event.t4, event.t5) == \
            (selection, record["selected"], record["t4"], record["t5"])
        zenith = record["shower"]["zenith"]
        assert math.isnan(event.zenith) if zenith is None else event.zenith == zenith
        for name, ids in record["stations"].items():
            assert event.stations.id[event.stations.list == name].tolist() == sorted(
                ids, key=event.stations.id.tolist().index)


def test_svg_is_the_display_of_vu_select(sims, tmp_path):
    event = next(iter(vu.read_events(sims["a"] / "events.jsonl")))
    one = tmp_path / "one.jsonl"
    one.write_bytes(event.line + b"\n")
    status, array = sims["a"] / "T2Life.txt", sims["a"] / "array.csv"
    subprocess.run([tool("vu-select"), "--selection", "topdown", "--t2life", str(status), "--display",
                    str(tmp_path / "d"), "--array", str(array), str(one)], check=True, capture_output=True)
    expected = (tmp_path / "d" / f"event-{event.id}.svg").read_text()
    event.select("topdown", t2life=status)
    assert event.svg(array=array) == expected
    assert event._repr_svg_().startswith("<?xml")


def test_events_in_memory_select_as_their_file(sims, in_empty_dir, monkeypatch):
    import vu._select
    monkeypatch.setattr(vu._select, "_CHUNK", 7)  # several chunks, the last one short
    from_file = list(vu.select(sims["a"] / "events.jsonl", progress=False).records())
    assert list(vu.select(list(vu.read_events(sims["a"] / "events.jsonl")), progress=False).records()) == from_file
    # A generator is read as it goes.
    assert list(vu.select(vu.read_events(sims["a"] / "events.jsonl"), progress=False).records()) == from_file


def test_simulate_to_memory_and_to_files(tmp_path):
    sim = vu.simulate(events=50, seed=7, out=tmp_path / "files", progress=False, days=10)
    subprocess.run([tool("vu-sim"), "--events", "50", "--seed", "7", "--days", "10", "--out", str(tmp_path / "cli")],
                   check=True, capture_output=True)
    for name in ("events.jsonl", "T2Life.txt", "array.csv"):
        assert (tmp_path / "files" / name).read_bytes() == (tmp_path / "cli" / name).read_bytes()
    memory = vu.simulate(events=50, seed=7, progress=False, days=10)
    assert [e.line for e in memory.events] == (tmp_path / "cli" / "events.jsonl").read_bytes().splitlines()
    assert memory.status == (tmp_path / "cli" / "T2Life.txt").read_text()
    assert list(memory.layout.columns) == ["id", "x", "y", "z"]
    assert sim.counts == memory.counts and sim.counts["events"] == 50
    with pytest.raises(ValueError):
        vu.simulate(events=5, progress=False, max_zenith=200)
    with pytest.raises(TypeError, match="max_zenth"):
        vu.simulate(events=5, progress=False, max_zenth=20)


def test_events_of_several_sources_name_each_once(sims):
    a = list(vu.read_events(sims["a"] / "events.jsonl"))[:3]
    b = list(vu.read_events(sims["infill"] / "events.jsonl"))[:2]
    res = vu.select(a[:1] + b + a[1:], t2life=False, progress=False)
    assert res.events["source"].tolist() == [str(sims["a"] / "events.jsonl")] + \
        [str(sims["infill"] / "events.jsonl")] * 2 + [str(sims["a"] / "events.jsonl")] * 2
    assert res.events["line"].tolist() == [1, 1, 2, 2, 3]
