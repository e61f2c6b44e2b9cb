"""Simulated files and the tools the package is compared with."""

import json
import os
import shutil
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_TOOLS = os.path.join(HERE, "..", "..", "build", "dev", "tools")


def tool(name):
    path = os.environ.get(name.upper().replace("-", "_")) or os.path.join(BUILD_TOOLS, name)
    if not os.path.exists(path):
        pytest.skip(f"{name} not built")
    return path


def vu_select_lines(args, cwd=None):
    """vu-select's result lines, parsed, and its exit status."""
    done = subprocess.run([tool("vu-select"), *args], capture_output=True, cwd=cwd)
    assert done.returncode in (0, 1), done.stderr.decode()
    return [json.loads(line) for line in done.stdout.decode().splitlines()], done


def simulate_files(directory, *args):
    subprocess.run([tool("vu-sim"), "--out", str(directory), *args], check=True, capture_output=True)
    return directory


@pytest.fixture(scope="session")
def sims(tmp_path_factory):
    """Simulated runs: "a" on the 1500 m grid from 2012, "b" from 2008
    (before the test tanks count) on a grid large enough to hold them,
    "infill" on the 750 m grid, "c" from 2012 on the large grid."""
    root = tmp_path_factory.mktemp("sims")
    return {
        "a": simulate_files(root / "a", "--events", "300", "--seed", "11", "--accidentals", "2"),
        "b": simulate_files(root / "b", "--events", "150", "--seed", "12", "--rings", "20", "--start", "2008-06-01",
                            "--days", "20"),
        "c": simulate_files(root / "c", "--events", "300", "--seed", "13", "--rings", "20", "--days", "30"),
        "infill": simulate_files(root / "infill", "--events", "200", "--seed", "14", "--infill"),
    }


@pytest.fixture(scope="session")
def bad_file(tmp_path_factory, sims):
    """Simulated lines with bad ones among them: JSON cut short, a missing
    field of an event with an id, not JSON at all."""
    path = tmp_path_factory.mktemp("bad") / "events.jsonl"
    lines = (sims["a"] / "events.jsonl").read_text().splitlines()[:40]
    lines[3] = lines[3][: len(lines[3]) // 2]
    lines[10] = lines[10].replace('"gps_second"', '"gps_secnd"', 1)
    lines[20] = "this is no event"
    lines.insert(25, "")
    path.write_text("\n".join(lines) + "\n")
    return path


@pytest.fixture
def in_empty_dir(tmp_path, monkeypatch):
    """A working directory without T2Life.txt."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


def copy_into(directory, path):
    target = os.path.join(directory, os.path.basename(path))
    shutil.copy(path, target)
    return target
