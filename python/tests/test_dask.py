"""Files on a Dask cluster of two worker processes: each file's results are
those of one vu-select process on it, gathered in file order."""

import pytest

import vu
import vu.dask

from conftest import vu_select_lines

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as c:
        yield c


def test_select_files_equals_one_vu_select_per_file(client, sims, in_empty_dir):
    # The same file twice and files of other dates between: whatever a
    # worker ran before, each task is a fresh vu-select on its file.
    paths = [sims[n] / "events.jsonl" for n in ("b", "c", "a", "infill", "c")]
    status = sims["c"] / "T2Life.txt"
    per_file = [vu_select_lines(["--t2life", str(status), "--quality-cuts", str(p)])[0] for p in paths]
    for order in (range(len(paths)), reversed(range(len(paths)))):
        order = list(order)
        res = vu.dask.select_files([paths[i] for i in order], client=client, t2life=status, quality_cuts=True)
        want = [record for i in order for record in per_file[i]]
        assert list(res.records()) == want
        assert res.events["event"].tolist() == list(range(len(want)))
        assert res.events["source"].tolist() == [str(paths[i]) for i in order for _ in per_file[i]]
