"""records() gives per line exactly what json.loads makes of vu-select's
line, for every selection and several switch sets."""

import pytest

import vu

from conftest import vu_select_lines

OPTION_SETS = [
    {},
    {"quality_cuts": True, "check_t2": True, "new_triggers": True, "bad_stations": (474, 493)},
    {"explain": True, "station_key": "index", "truth": False, "use_ea": True, "use_infill_stations": True},
    {"literal": True, "use_doublets": True, "use_radio": True, "check_t2_comms_crisis": True,
     "topdown_new_triggers": True},
]


@pytest.mark.parametrize("selection", vu.SELECTIONS)
@pytest.mark.parametrize("options", OPTION_SETS, ids=["default", "cuts", "explain", "literal"])
def test_records_equal_vu_select(sims, selection, options, in_empty_dir):
    events, status = sims["a"] / "events.jsonl", sims["a"] / "T2Life.txt"
    config = vu.Config(**options)
    expected, _ = vu_select_lines(["--selection", selection, "--t2life", str(status), *config.command_line(),
                                   str(events)])
    res = vu.select(events, selection, t2life=status, progress=False, **options)
    assert list(res.records()) == expected
    assert len(res.events) == len(expected)


def test_records_of_several_files_and_infill(sims, in_empty_dir):
    files = [sims["infill"] / "events.jsonl", sims["a"] / "events.jsonl"]
    status = sims["infill"] / "T2Life.txt"
    expected, _ = vu_select_lines(["--infill", "--t2life", str(status), *map(str, files)])
    res = vu.select(files, t2life=status, infill=True, progress=False)
    assert list(res.records()) == expected
    assert list(res.events["source"].cat.categories) == [str(f) for f in files]


def test_status_file_of_the_working_directory(sims, monkeypatch):
    # No t2life: T2Life.txt of the working directory, as vu-select.
    monkeypatch.chdir(sims["a"])
    expected, _ = vu_select_lines(["events.jsonl"])
    res = vu.select("events.jsonl", progress=False)
    assert list(res.records()) == expected
    assert res.coverage["covered"] == len(expected)
    # False: no status file at all, as vu-select where there is none.
    none = vu.select("events.jsonl", t2life=False, progress=False)
    assert none.coverage["no_status"] == len(expected)


def test_bad_lines_are_reported_as_vu_select_reports_them(bad_file, in_empty_dir):
    expected, done = vu_select_lines([str(bad_file)])
    assert done.returncode == 1
    res = vu.select(bad_file, progress=False)
    assert list(res.records()) == expected
    errors = [r for r in expected if "error" in r]
    assert len(errors) == 3
    assert list(res.errors["line"]) == [r["line"] for r in errors]
    assert list(res.errors["error"]) == [r["error"] for r in errors]
    assert [None if i != i else i for i in res.errors["id"]] == [r.get("id") for r in errors]
    assert len(res.events) == len(expected) - 3


def test_bad_line_raises_when_asked(bad_file, in_empty_dir):
    with pytest.raises(vu.BadLineError) as caught:
        vu.select(bad_file, errors="raise", progress=False)
    assert caught.value.line == 4
    assert caught.value.source == str(bad_file)
    assert str(caught.value).startswith(f"{bad_file}:4: ")
