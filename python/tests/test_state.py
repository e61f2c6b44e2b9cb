"""Results do not depend on what ran before in the interpreter: each call
equals a fresh vu-select process."""

import pytest

import vu

from conftest import vu_select_lines


def test_two_calls_in_a_row_equal_two_fresh_processes(sims, in_empty_dir):
    events, status = sims["c"] / "events.jsonl", sims["c"] / "T2Life.txt"
    expected, _ = vu_select_lines(["--t2life", str(status), str(events)])
    first = list(vu.select(events, t2life=status, progress=False).records())
    second = list(vu.select(events, t2life=status, progress=False).records())
    assert first == expected
    assert second == expected


@pytest.mark.parametrize("switches", [{}, {"use_ea": True, "bad_stations": [650]}])
def test_a_call_after_one_on_a_file_of_another_date(sims, in_empty_dir, tmp_path, switches):
    # The first event of a process configures the special station sets, the
    # test tanks as dated by that event: a 2008 file (before they count)
    # first, then a 2012 file.
    early, late = sims["b"], sims["c"]
    config = vu.Config(**switches)
    fresh, _ = vu_select_lines(["--t2life", str(late / "T2Life.txt"), *config.command_line(),
                                str(late / "events.jsonl")])
    # The state matters: one process reading both files in that order
    # decides the late events otherwise.
    both = tmp_path / "both.jsonl"
    both.write_text((early / "events.jsonl").read_text() + (late / "events.jsonl").read_text())
    joined, _ = vu_select_lines(["--t2life", str(late / "T2Life.txt"), *config.command_line(), str(both)])
    assert joined[150:] != fresh

    vu.select(early / "events.jsonl", "topdown", t2life=early / "T2Life.txt", progress=False, quality_cuts=True)
    after = vu.select(late / "events.jsonl", t2life=late / "T2Life.txt", progress=False, **switches)
    assert list(after.records()) == fresh


def test_the_state_found_is_put_back(sims, in_empty_dir):
    low = vu.lowlevel
    low.kVu.UseMorva(1)
    before = (low.kVu.BadStations(), low.kVu.IsInit())
    vu.select(sims["a"] / "events.jsonl", t2life=sims["a"] / "T2Life.txt", use_ea=True, bad_stations=[5],
              progress=False)
    assert (low.kVu.BadStations(), low.kVu.IsInit()) == before
    low.kVu.UseMorva(0)


def test_a_failed_call_leaves_no_state(sims, in_empty_dir, tmp_path):
    empty = tmp_path / "T2Life-empty.txt"
    empty.write_text("no ranges here\n")
    with pytest.raises(vu.VuError, match="holds no usable range"):
        vu.select(sims["a"] / "events.jsonl", t2life=empty, progress=False)
    with pytest.raises(vu.VuError, match="cannot read"):
        vu.select(tmp_path / "missing.jsonl", progress=False)
    expected, _ = vu_select_lines([str(sims["a"] / "events.jsonl")])
    assert list(vu.select(sims["a"] / "events.jsonl", progress=False).records()) == expected
    # Accepted on request, as --accept-bad-t2life.
    accepted = vu.select(sims["a"] / "events.jsonl", t2life=empty, accept_bad_t2life=True, progress=False)
    assert accepted.coverage["uncovered"] == len(expected)
