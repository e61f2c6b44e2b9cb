"""The calling conventions: switches, config, progress, wrong arguments."""

import pytest

import vu
import vu._progress


def test_config_names_the_vu_select_options():
    config = vu.Config(quality_cuts=True, check_t2=True, check_t2_comms_crisis=True, new_triggers=True, use_ea=True,
                       use_radio=True, use_upgrades=True, use_infill_stations=True, use_doublets=True,
                       use_morva=True, literal=True, search_budget=7, bad_stations=[5, 9], infill=True,
                       topdown_new_triggers=True, station_key="index", accept_bad_t2life=True, explain=True,
                       truth=False, debug=True)
    assert config.command_line() == [
        "--quality-cuts", "--check-t2", "--check-t2-comms-crisis", "--new-triggers", "--use-ea", "--use-radio",
        "--use-upgrades", "--use-infill-stations", "--use-doublets", "--use-morva", "--literal",
        "--search-budget", "7", "--bad-station", "5", "--bad-station", "9", "--infill", "--topdown-new-triggers",
        "--station-key", "index", "--accept-bad-t2life", "--explain", "--no-truth", "--debug"]
    assert vu.Config().command_line() == []


def test_keywords_override_the_config(sims):
    path, status = sims["a"] / "events.jsonl", sims["a"] / "T2Life.txt"
    config = vu.Config(station_key="index", explain=True)
    mixed = vu.select(path, t2life=status, config=config, explain=False, progress=False)
    plain = vu.select(path, t2life=status, station_key="index", progress=False)
    assert list(mixed.records()) == list(plain.records())


@pytest.mark.parametrize("call, error", [
    (lambda p: vu.select(p, "bottomup", progress=False), ValueError),
    (lambda p: vu.select(p, quality_cut=True, progress=False), TypeError),
    (lambda p: vu.select(p, station_key="name", progress=False), ValueError),
    (lambda p: vu.select([p, 3], progress=False), TypeError),
    (lambda p: vu.select(p, errors="ignore", progress=False), ValueError),
    (lambda p: vu.select(p, display_ids=[1], array=p.parent / "nowhere.csv", progress=False), vu.VuError),
])
def test_wrong_arguments(sims, call, error):
    with pytest.raises(error):
        call(sims["a"] / "events.jsonl")


def test_progress_bar_on_and_off(sims, capfd, monkeypatch):
    monkeypatch.setattr(vu._progress, "DELAY", 0)
    path = sims["a"] / "events.jsonl"
    vu.select(path, t2life=False, progress=False)
    assert capfd.readouterr().err == ""
    vu.select(path, t2life=False)
    assert "vu.select" in capfd.readouterr().err
    vu.simulate(events=20, progress=True)
    assert "vu.simulate" in capfd.readouterr().err
