"""The efficiency report (python3 -m vu report) on simulated events.

The tools are $VU_SELECT and $VU_SIM, else those of $VU_TOOLS_DIR (CTest
sets it), else those of the newest build tree of this checkout; Chromium is
$CHROMIUM or the one on PATH. The report runs with the PYTHONPATH of the
test (the source tree's python/ when none is set).
"""

import html.parser
import json
import math
import os
import pathlib
import shutil
import subprocess

import numpy as np
import pandas as pd
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PYTHON = "/usr/bin/python3"
PYTHONPATH = os.environ.get("PYTHONPATH") or str(ROOT / "python")


def tool(name):
    named = os.environ.get(name.upper().replace("-", "_"))
    if named:
        return str(pathlib.Path(named).resolve())
    if os.environ.get("VU_TOOLS_DIR"):
        return str(pathlib.Path(os.environ["VU_TOOLS_DIR"]).resolve() / name)
    built = sorted(ROOT.glob(f"build/*/tools/{name}"), key=lambda p: p.stat().st_mtime)
    if not built:
        pytest.skip(f"no {name} built: set VU_TOOLS_DIR")
    return str(built[-1])


def run_report(*args, cwd, program=True):
    """python3 -m vu report ARGS, with the vu-select under test (program),
    or as the user runs it (the package when it is there)."""
    env = dict(os.environ, PYTHONPATH=PYTHONPATH, PYTHONDONTWRITEBYTECODE="1")
    named = ["--vu-select", tool("vu-select")] if program else []
    return subprocess.run([PYTHON, "-m", "vu", "report", *named, *map(str, args)],
                          cwd=cwd, env=env, capture_output=True, text=True)


class Tables(html.parser.HTMLParser):
    """The tables of a page by id (as DataFrames of texts), the ids of its
    sections and its images."""

    def __init__(self, text):
        super().__init__()
        self.tables, self.sections, self.images = {}, [], []
        self._table = self._row = self._cell = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "section":
            self.sections.append(attrs.get("id"))
        elif tag == "img":
            self.images.append(attrs)
        elif tag == "table":
            self._table = (attrs["id"], [])
        elif tag == "tr" and self._table:
            self._row = []
        elif tag in ("td", "th") and self._row is not None:
            self._cell = ""

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._cell is not None:
            self._row.append(self._cell)
            self._cell = None
        elif tag == "tr" and self._row is not None:
            self._table[1].append(self._row)
            self._row = None
        elif tag == "table" and self._table:
            identifier, rows = self._table
            self.tables[identifier] = pd.DataFrame(rows[1:], columns=rows[0])
            self._table = None


def numbers(column):
    return pd.to_numeric(column.replace("", np.nan)).to_numpy(float)


# --- fixtures ----------------------------------------------------------------

@pytest.fixture(scope="module")
def sim(tmp_path_factory):
    """Events over the trigger's turn-on, with an exact hexagonal layout
    (no position jitter), so that the fiducial area is a regular hexagon."""
    out = tmp_path_factory.mktemp("report")
    done = subprocess.run([tool("vu-sim"), "--events", "3000", "--seed", "7", "--position-jitter", "0",
                           "--log10-energy-min", "17.5", "--log10-energy-max", "19.5", "--out", str(out / "sim")],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return out


@pytest.fixture(scope="module")
def tables(sim):
    """The tables of the same selection, straight from vu-select."""
    done = subprocess.run([tool("vu-select"), "--t2life", "sim/T2Life.txt", "--output", "direct.csv",
                           "sim/events.jsonl"], cwd=sim, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True)
    assert done.returncode == 0, done.stderr
    return pd.read_csv(sim / "direct.csv"), pd.read_csv(sim / "direct.stations.csv")


@pytest.fixture(scope="module")
def report(sim):
    done = run_report("sim/events.jsonl", "--t2life", "sim/T2Life.txt", "--array", "sim/array.csv",
                      "-o", "report.html", cwd=sim)
    assert done.returncode == 0, done.stderr
    return sim / "report.html"


# --- the page ------------------------------------------------------------------

TRUTH_SECTIONS = ["efficiency-energy", "efficiency-zenith", "stations", "direction", "cut-flow", "numbers", "run"]


def test_page_has_every_section_and_is_self_contained(report, tables):
    text = report.read_text()
    page = Tables(text)
    assert page.sections == TRUTH_SECTIONS
    assert len(page.images) == 6 and all(i["src"].startswith("data:image/png;base64,") for i in page.images)
    # Nothing is fetched: no link, script or style sheet from elsewhere.
    for needle in ("http://", "https://", "<script", "<link rel=\"stylesheet\""):
        assert needle not in text
    versions = dict(zip(page.tables["table-versions"]["program"], page.tables["table-versions"]["version"]))
    assert versions["vu-select"].startswith("vu-select (vu ")
    assert set(versions) >= {"python", "numpy", "pandas", "matplotlib"}
    options = dict(zip(page.tables["table-options"]["option"], page.tables["table-options"]["value"]))
    assert options["selection"] == "official" and "sim/array.csv" in options["array layout (--array)"]
    assert "more than 1500 m from its border" in options["fiducial cuts"]
    assert "vu-select summary" in text


def fiducial_direct(events):
    """The events of θ ≤ 60° whose simulated core lies more than 1500 m
    inside the hexagon of the layout (corners on the x axis, 12 rings of
    1500 m): within every side's line by the inner apothem."""
    apothem = 12 * 1500 * math.sqrt(3) / 2 - 1500
    x, y = events["truth_x_core"].to_numpy(), events["truth_y_core"].to_numpy()
    inside = np.ones(len(events), dtype=bool)
    for k in range(6):
        angle = math.radians(30 + 60 * k)
        inside &= x * math.cos(angle) + y * math.sin(angle) < apothem
    return events[inside & (events["truth_zenith"] <= 60)]


def check_bounds(table, name, passed, total):
    """The table's fraction and bounds of passed/total: each bound p of the
    68.27 % Wilson interval solves (k/n - p)^2 = p (1 - p) / n."""
    fraction = numbers(table[name + "_fraction"])
    np.testing.assert_allclose(fraction, passed / total, atol=6e-5)
    for bound, edge in (("_low", 0.0), ("_high", 1.0)):
        p = numbers(table[name + bound])
        at_edge = passed == (total if edge == 1.0 else 0)
        np.testing.assert_allclose(p[at_edge], edge, atol=6e-5)
        q = p[~at_edge]
        k, n = passed[~at_edge], total[~at_edge]
        np.testing.assert_allclose(np.abs(k / n - q), np.sqrt(q * (1 - q) / n), atol=2e-4)


def test_numbers_agree_with_a_direct_computation(report, tables):
    page = Tables(report.read_text())
    events, stations = tables
    t4 = (events["t4"] != 0) & (events["t4"] != 4294967295)
    cut = fiducial_direct(events)
    assert 0.3 * len(events) < len(cut) < len(events)

    # Energies are written with 4 digits: 10^18.5 eV reads back as 10^18.49996.
    log10 = np.log10(cut["truth_energy"]).round(4)
    by_energy = cut.assign(bin=np.floor(log10 / 0.25) * 0.25,
                           t4=t4[cut.index], t5=cut["t5"] != 0).groupby("bin")
    direct = pd.DataFrame({"n": by_energy.size(), "t4": by_energy["t4"].sum(), "t5": by_energy["t5"].sum(),
                           "selected": by_energy["selected"].sum()})
    table = page.tables["table-efficiency-energy"]
    table = table[numbers(table["n"]) > 0].reset_index(drop=True)
    np.testing.assert_allclose(numbers(table["low"]), direct.index.to_numpy(), atol=1e-9)
    for column in ("n", "t4", "t5", "selected"):
        assert list(numbers(table[column])) == list(direct[column].astype(float)), column
    for column in ("t4", "t5", "selected"):
        check_bounds(table, column, direct[column].to_numpy(float), direct["n"].to_numpy(float))
    # The turn-on is in these events: low energies fail T4, the highest pass.
    efficiency = numbers(table["t4_fraction"])
    assert efficiency[0] < 0.2 and efficiency[-1] > 0.8

    high = cut[log10 >= 18.5]
    zenith = page.tables["table-efficiency-zenith"]
    direct_zenith = np.histogram(high["truth_zenith"], bins=np.arange(0, 61, 10))[0]
    assert list(numbers(zenith["n"])) == list(direct_zenith.astype(float))

    # Stations kept and removed, joined by hand.
    mine = stations.merge(cut[["event", "truth_energy"]], on="event")
    mine["bin"] = np.floor(np.log10(mine["truth_energy"]).round(4) / 0.25) * 0.25
    shower = mine[mine["truth"] == "shower"].groupby("bin")
    accidental = mine[mine["truth"] == "accidental"].groupby("bin")
    kept = shower["list"].apply(lambda s: (s == "candidate").sum())
    removed = accidental["list"].apply(lambda s: (s != "candidate").sum())
    station_table = page.tables["table-stations"].set_index(numbers(page.tables["table-stations"]["low"]))
    for low, count in shower.size().items():
        row = station_table.loc[low]
        assert (float(row["shower"]), float(row["shower_kept"])) == (count, kept[low])
    for low, count in accidental.size().items():
        row = station_table.loc[low]
        assert (float(row["accidental"]), float(row["accidental_removed"])) == (count, removed[low])

    # The direction residual from the dot product of the two directions.
    fitted = cut[cut["selected"] & cut["zenith"].notna()]
    t, p = np.radians(fitted["zenith"]), np.radians(fitted["azimuth"])
    tt, tp = np.radians(fitted["truth_zenith"]), np.radians(fitted["truth_azimuth"])
    cosine = np.sin(t) * np.sin(tt) * np.cos(p - tp) + np.cos(t) * np.cos(tt)
    residual = np.degrees(np.arccos(np.clip(cosine, -1, 1)))
    groups = residual.groupby(np.floor(np.log10(fitted["truth_energy"]).round(4) / 0.25) * 0.25)
    residuals = page.tables["table-direction-energy"]
    residuals = residuals[numbers(residuals["n"]) > 0].set_index(numbers(residuals[numbers(residuals["n"]) > 0]["low"]))
    for low, values in groups:
        assert float(residuals.loc[low, "n"]) == len(values)
        assert float(residuals.loc[low, "median"]) == pytest.approx(values.median(), abs=0.006)
        assert float(residuals.loc[low, "q68"]) == pytest.approx(values.quantile(0.68), abs=0.006)

    # The cut flow from the steps of the reasons, in the selections' order.
    steps = stations["reason"].dropna().str.split(":").str[0]
    flow = page.tables["table-cut-flow"]
    assert dict(zip(flow["step"], numbers(flow["stations"]))) == steps.value_counts().astype(float).to_dict()
    order = list(flow["step"])
    assert order.index("status") < order.index("new-trigger-kind") < order.index("no-seed-triplet") \
        < order.index("off-front")
    events_per_step = stations.dropna(subset=["reason"]).assign(step=steps).groupby("step")["event"].nunique()
    assert dict(zip(flow["step"], numbers(flow["events"]))) == events_per_step.astype(float).to_dict()


def test_tables_of_an_earlier_run_give_the_same_numbers(report, tables, sim):
    done = run_report("direct.csv", "--array", "sim/array.csv", "-o", "from-tables.html", cwd=sim)
    assert done.returncode == 0, done.stderr
    ours, theirs = Tables(report.read_text()), Tables((sim / "from-tables.html").read_text())
    for identifier in ours.tables:
        if identifier not in ("table-options", "table-versions"):
            pd.testing.assert_frame_equal(ours.tables[identifier], theirs.tables[identifier])


def test_the_package_gives_the_same_numbers(report, sim):
    done = subprocess.run([PYTHON, "-c", "import vu; print(hasattr(vu, 'select'))"], capture_output=True,
                          text=True, env=dict(os.environ, PYTHONPATH=PYTHONPATH))
    if done.stdout.strip() != "True":
        pytest.skip("the package's vu.select is not built here")
    done = run_report("sim/events.jsonl", "--t2life", "sim/T2Life.txt", "--array", "sim/array.csv",
                      "-o", "package.html", cwd=sim, program=False)
    assert done.returncode == 0, done.stderr
    ours, theirs = Tables(report.read_text()), Tables((sim / "package.html").read_text())
    assert "vu.select" in theirs.tables["table-options"]["value"].tolist()
    for identifier in ours.tables:
        if identifier not in ("table-options", "table-versions"):
            pd.testing.assert_frame_equal(ours.tables[identifier], theirs.tables[identifier])


def test_events_without_truth_get_the_measured_distributions(sim):
    with open(sim / "sim/events.jsonl") as source, open(sim / "plain.jsonl", "w") as plain:
        for line in source:
            event = json.loads(line)
            event.pop("mc", None)
            for station in event["stations"]:
                station.pop("truth", None)
            plain.write(json.dumps(event) + "\n")
    done = run_report("plain.jsonl", "--t2life", "sim/T2Life.txt", "-o", "plain.html", cwd=sim)
    assert done.returncode == 0, done.stderr
    page = Tables((sim / "plain.html").read_text())
    assert page.sections == ["measured-direction", "station-counts", "trigger-fractions", "cut-flow", "numbers",
                             "run"]
    assert len(page.images) == 5
    counts = page.tables["table-station-counts"]
    assert numbers(counts["n"]).sum() == 3000
    events = pd.read_csv(sim / "direct.csv")
    size = events[[f"n_{name}" for name in ("candidate", "secondary", "rejected", "accidental", "lonely")]].sum(1)
    t4 = (events["t4"] != 0) & (events["t4"] != 4294967295)
    direct = t4.groupby(size).sum()
    assert dict(zip(numbers(counts["stations"]), numbers(counts["t4"]))) == direct.astype(float).to_dict()


def test_a_run_without_a_report_is_an_error(sim):
    (sim / "garbage.txt").write_text("not a status file\n")
    (sim / "bad.jsonl").write_text('{"id": 1}\nnot json\n')
    cases = [(("sim/events.jsonl", "--t2life", "garbage.txt"), "garbage.txt"),
             (("bad.jsonl",), "no event to report on")]
    for args, message in cases:
        done = run_report(*args, "-o", "never.html", cwd=sim)
        assert done.returncode == 2, done.stderr
        assert done.stderr.startswith("vu report: ") and message in done.stderr, done.stderr
        assert "Traceback" not in done.stderr
        assert not (sim / "never.html").exists()


def test_fiducial_area_follows_a_concave_border():
    if not os.environ.get("PYTHONPATH"):
        pytest.importorskip("matplotlib")
        import sys
        sys.path.insert(0, PYTHONPATH)
    from vu.plot import ArrayArea
    # An L of a 1500 m square grid: 10 x 10 stations without the upper
    # right 6 x 6 block. The notch lies inside the convex hull, not the array.
    grid = [(i * 1500.0, j * 1500.0) for i in range(10) for j in range(10) if not (i >= 4 and j >= 4)]
    x, y = np.array(grid).T
    area = ArrayArea(x, y)
    assert area.spacing == pytest.approx(1500)
    points = 1500 * np.array([(1.5, 1.5), (7, 7), (7, 1.5), (5, 2.5), (-0.01, 2.7), (1.5, 7.5), (3.2, 3.2)])
    assert list(area.contains(*points.T)) == [True, False, True, True, False, True, True]
    # More than one spacing from the border: not near the inner corner of the L.
    assert list(area.inside(*points.T, 1500)) == [True, False, True, False, False, True, False]
    assert list(area.inside(np.array([np.nan]), np.array([0.0]), 0)) == [False]


# --- in the browser ----------------------------------------------------------

PROBE = """<script>
window.addEventListener("load", () => {
  const boxes = [...document.images].map(i => {
    const r = i.getBoundingClientRect();
    return [r.left + scrollX, r.top + scrollY, r.width, r.height, i.naturalWidth, i.width, i.complete];
  });
  const out = document.createElement("pre");
  out.id = "probe";
  out.textContent = JSON.stringify(boxes);
  document.body.appendChild(out);
});
</script></body>"""


def chromium(page, profile, *what):
    program = os.environ.get("CHROMIUM") or shutil.which("chromium")
    if not program:
        pytest.skip("no chromium")
    args = [program, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--enable-logging=stderr", "--v=0", "--force-device-scale-factor=1", f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    return subprocess.run([*args, *what, page.as_uri()], capture_output=True, text=True, timeout=120)


def test_page_renders_in_the_browser(report, sim):
    probed = sim / "probed.html"
    probed.write_text(report.read_text().replace("</body>", PROBE))
    dom = chromium(probed, sim / "profile-dom", "--dump-dom", "--window-size=1280,1000")
    assert dom.returncode == 0, dom.stderr
    assert ":CONSOLE" not in dom.stderr, dom.stderr
    start = dom.stdout.index('<pre id="probe">') + len('<pre id="probe">')
    boxes = json.loads(dom.stdout[start:dom.stdout.index("</pre>", start)])
    assert len(boxes) == 6
    # Every image decoded, at its own size.
    assert all(complete and natural == width > 0 for *_, natural, width, complete in boxes), boxes

    height = int(max(top + h for _, top, _, h, *_ in boxes)) + 20
    shot = sim / "report.png"
    done = chromium(probed, sim / "profile-shot", f"--screenshot={shot}", f"--window-size=1280,{height}")
    assert done.returncode == 0, done.stderr
    import matplotlib.image
    pixels = (matplotlib.image.imread(str(shot))[..., :3] * 255).round().astype(int)
    assert pixels.shape[:2] == (height, 1280)
    t4_blue = np.array([0x00, 0x72, 0xB2])
    for index, (left, top, width, h, *_) in enumerate(boxes):
        area = pixels[int(top):int(top + h), int(left):int(left + width)]
        drawn = (area != 255).any(axis=2).mean()
        assert 0.03 < drawn < 0.9, f"figure {index}: {drawn:.3f} of its pixels drawn"
        if index == 0:   # the efficiency against energy, in the T4 colour
            assert (np.abs(area - t4_blue).max(axis=2) <= 2).sum() > 100
