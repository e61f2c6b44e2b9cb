#!/usr/bin/python3
"""The hostile-input cases of scripts/hostile.sh: makes each input or fault,
runs the tools on it under a timeout and, where it could run away, an
address-space limit, measures the run and checks it against the sound
behaviour.  Standard library only (Debian's /usr/bin/python3)."""

import argparse
import datetime
import gzip
import json
import math
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

KiB, MiB, GiB = 1 << 10, 1 << 20, 1 << 30
DEFAULT_LIMIT = 4 * GiB      # address space of every run unless a case says otherwise
DEFAULT_TIMEOUT = 30.0       # s; a run still going then is a hang
MAX_PEAK_MB = 256            # peak resident memory allowed to any run, 10^6 bytes
EVENT_SECONDS = 1.5          # wall time of a run with one costly event: 1 s, and 0.5 s for the rest
GPS_SECOND = 1014549821
MARK_BEGIN = "<!-- hostile-table: written by scripts/hostile.sh --write; do not edit by hand -->"
MARK_END = "<!-- end hostile-table -->"


# ----------------------------------------------------------------- running

class Run:
    """One finished (or killed) process: exit, time, memory, output."""

    def __init__(self, code, timed_out, wall, peak_kb, stdout, stderr):
        self.code = code            # negative: killed by that signal
        self.timed_out = timed_out
        self.wall = wall
        self.peak_kb = peak_kb
        self.stdout = stdout
        self.stderr = stderr

    def exit_text(self):
        if self.timed_out:
            return "timeout (killed)"
        if self.code < 0:
            return f"{signal.Signals(-self.code).name} ({128 - self.code})"
        return str(self.code)

    def crashed(self):
        return self.timed_out or self.code < 0 or self.code >= 128 and self.code != 130 and self.code != 143


def run(argv, cwd, stdin=None, feed=None, stdout=None, timeout=DEFAULT_TIMEOUT, limit=DEFAULT_LIMIT,
        close_stdout=False, pass_fds=(), during=None):
    """Runs argv in cwd and waits at most `timeout` s.  stdin: a path or None
    (/dev/null); feed: a function given the write end of a pipe on standard
    input, run in a thread; stdout: a path (default cwd/stdout); limit:
    RLIMIT_AS in bytes or None; during: a function run in a thread while the
    process runs, given the path of its standard output and the process id
    of the tool.

    The peak memory is GNU time's (the process runs under /usr/bin/time, so
    that the size of this script at the fork does not count); of a process
    killed at the timeout it is its VmHWM just before."""
    cwd = Path(cwd)
    out_path = Path(stdout) if stdout else cwd / "stdout"
    err_path = cwd / "stderr"
    time_path = cwd / ".time"
    argv = list(argv)
    if close_stdout:     # closed for the tool only: GNU time would take descriptor 1 for its own file
        argv = ["/bin/sh", "-c", 'exec "$0" "$@" >&-'] + argv
    argv = ["/usr/bin/time", "-f", "%M", "-o", time_path] + argv

    def prepare():
        if limit:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    stdin_file = open(stdin, "rb") if stdin else subprocess.DEVNULL
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.monotonic()
        process = subprocess.Popen([str(a) for a in argv], cwd=cwd, stdin=subprocess.PIPE if feed else stdin_file,
                                   stdout=out, stderr=err, preexec_fn=prepare, start_new_session=True,
                                   pass_fds=pass_fds)
    if stdin:
        stdin_file.close()
    threads = []
    if feed:
        threads.append(threading.Thread(target=feed_safely, args=(feed, process.stdin), daemon=True))
    if during:
        threads.append(threading.Thread(target=during, args=(out_path, lambda: tool_pid(process.pid)),
                                        daemon=True))
    for thread in threads:
        thread.start()
    timed_out, peak_kb = False, 0
    while process.poll() is None:
        if time.monotonic() - start > timeout:
            timed_out = True
            peak_kb = high_water_kb(process.pid)
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            break
        time.sleep(0.005)
    wall = time.monotonic() - start
    code = process.returncode
    for thread in threads:
        thread.join(5)
    report = time_path.read_text() if time_path.is_file() else ""
    killed = re.search(r"terminated by signal (\d+)", report)
    if killed:
        code = -int(killed.group(1))
    sizes = re.findall(r"(?m)^(\d+)$", report)
    if not timed_out and sizes:
        peak_kb = int(sizes[-1])
    stdout_bytes = out_path.read_bytes() if out_path.is_file() and out_path.stat().st_size < 256 * MiB else b""
    return Run(code, timed_out, wall, peak_kb, stdout_bytes, err_path.read_bytes())


def tool_pid(time_pid):
    """The process id of the child of /usr/bin/time (the tool), or None."""
    try:
        return int(Path(f"/proc/{time_pid}/task/{time_pid}/children").read_text().split()[0])
    except (OSError, IndexError, ValueError):
        return None


def high_water_kb(time_pid):
    """VmHWM of the tool, in KiB; 0 when it is gone."""
    try:
        status = Path(f"/proc/{tool_pid(time_pid)}/status").read_text()
        return int(re.search(r"VmHWM:\s+(\d+)", status).group(1))
    except (OSError, AttributeError):
        return 0


def wait_for_output(stdout_path, seconds=10):
    """Waits until the run has written a result."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if stdout_path.exists() and stdout_path.stat().st_size > 0:
            return
        time.sleep(0.001)


def feed_safely(feed, pipe):
    try:
        feed(pipe)
    except (BrokenPipeError, OSError):
        pass
    finally:
        try:
            pipe.close()
        except OSError:
            pass


# ----------------------------------------------------------------- inputs

def station(sid, x, y, ns, sig=10.0, compact=False, exact=False):
    """A station record; positions to 0.1 m, or `exact` (every digit)."""
    if compact:     # about 110 bytes: 5.5·10^5 of them stay under the line limit of 64 MiB
        return (f'{{"id":{sid},"x":{x:.0f},"y":{y:.0f},"z":1400,"trigger_bits":771,"trigger_type":3,'
                f'"gps_nanosecond":{ns % 1000000},"signal":{sig:.0f}}}')
    xs, ys = (repr(x), repr(y)) if exact else (f"{x:.1f}", f"{y:.1f}")
    return (f'{{"id": {sid}, "x": {xs}, "y": {ys}, "z": 1400.0, "trigger_bits": 771, '
            f'"trigger_type": 3, "tot": true, "gps_nanosecond": {ns}, "signal": {sig:.2f}}}')


def event_line(eid, stations, core=None):
    core_text = f'"core": {{"x": {core[0]:.1f}, "y": {core[1]:.1f}}}, ' if core else ""
    return f'{{"id": {eid}, "gps_second": {GPS_SECOND}, {core_text}"stations": [{", ".join(stations)}]}}'


def packed_event(eid, count, spacing, seed, spread=30, compact=False):
    """`count` stations on a square grid `spacing` m apart, all
    time-over-threshold, their times within `spread` ns: on one vertical
    front for a small spread, on none for a wide one."""
    rng = random.Random(seed)
    side = int(count ** 0.5 + 0.999)
    stations = [station(101 + k, (k % side) * spacing, (k // side) * spacing, 500000000 + rng.randrange(spread),
                        rng.uniform(5, 50), compact) for k in range(count)]
    return event_line(eid, stations)


def core_event(eid, count, spacing, seed):
    """`count` stations in a square around the core, `spacing` m apart."""
    rng = random.Random(seed)
    side = int(count ** 0.5 + 0.999)
    half = (side - 1) * spacing / 2
    stations = [station(101 + k, (k % side) * spacing - half, (k // side) * spacing - half,
                        500000000 + rng.randrange(30), rng.uniform(5, 50)) for k in range(count)]
    return event_line(eid, stations, core=(13.0, 17.0))


def ring_event(eid, count, radius, seed):
    """`count` stations at random on a circle of `radius` m about the core
    (exact positions: rounded ones would put two at one position, or three
    on a line, and enclose it)."""
    rng = random.Random(seed)
    cx, cy = 13.0, 17.0
    stations = []
    for k in range(count):
        a = rng.uniform(0, 2 * math.pi)
        stations.append(station(101 + k, cx + radius * math.cos(a), cy + radius * math.sin(a),
                                500000000 + rng.randrange(30), rng.uniform(5, 50), exact=True))
    return event_line(eid, stations, core=(cx, cy))


def cluster_beside_event(eid, count, seed):
    """`count` stations at random within 400 m of a point 1300 m from the
    core: none encloses it (exact positions)."""
    rng = random.Random(seed)
    cx, cy = 13.0, 17.0
    stations = []
    for k in range(count):
        r = 400 * math.sqrt(rng.random())
        a = rng.uniform(0, 2 * math.pi)
        stations.append(station(101 + k, cx + 1300 + r * math.cos(a), cy + r * math.sin(a),
                                500000000 + rng.randrange(30), rng.uniform(5, 50), exact=True))
    return event_line(eid, stations, core=(cx, cy))


def line_beside_event(eid, count, bend, seed, band=False):
    """`count` stations at random along 3 km, 100 m beside the core, nearly
    on one straight line (exact positions): on an arc of radius `bend` m,
    or scattered in a band `2 bend` m wide."""
    rng = random.Random(seed)
    cx, cy = 13.0, 17.0
    stations = []
    for k in range(count):
        x = rng.uniform(-1500, 1500)
        off = bend * rng.uniform(-1, 1) if band else x * x / (2 * bend)
        stations.append(station(101 + k, cx + x, cy - 100 + off, 500000000 + rng.randrange(30), rng.uniform(5, 50),
                                exact=True))
    return event_line(eid, stations, core=(cx, cy))


def write_lines(path, lines, last_newline=True):
    data = b"\n".join(l if isinstance(l, bytes) else l.encode() for l in lines)
    Path(path).write_bytes(data + b"\n" if lines and last_newline else data)


def event_id(line):
    return json.loads(line)["id"]


# ----------------------------------------------------------------- checking

def check_lines(stdout, expect, mode):
    """Compares the result lines with `expect` (an event id for a good line,
    ("bad", N) for an error record of line N).  Returns (kept, ok, note):
    kept = result lines in their right place; mode "exact": all of expect,
    nothing more; "prefix": the first lines of expect, in order."""
    lines = stdout.splitlines()
    kept = 0
    for k, raw in enumerate(lines):
        if k >= len(expect):
            break
        try:
            result = json.loads(raw)
        except ValueError:
            break
        want = expect[k]
        if isinstance(want, tuple):
            good = "error" in result and result.get("line") == want[1]
        else:
            good = "error" not in result and result.get("id") == want
        if not good:
            break
        kept += 1
    extra = len(lines) - kept
    wrong = f", {extra} more (wrong, shifted or unexpected)" if extra else ""
    if mode == "prefix":
        return kept, extra == 0, f"{kept} (≤ {len(expect)})" + wrong
    return kept, kept == len(expect) and extra == 0, f"{kept}/{len(expect)}" + wrong


def first_message(stderr, status_report=False):
    """The first line of standard error; unless `status_report`, the first
    after vu-select's report of the station status file."""
    lines = [l for l in stderr.split(b"\n") if l.strip()]
    if not status_report:
        lines = [l for l in lines if not re.match(rb"vu-select: (station status from |no station status file)", l)]
    return lines[0] if lines else b""


def table_text(raw, width=110):
    text = raw.decode("utf-8", "backslashreplace")
    text = "".join(c if c.isprintable() else f"\\x{ord(c):02x}" for c in text)
    if len(text) > width:
        text = text[:width - 1] + "…"
    return "`" + text.replace("`", "'").replace("|", "\\|") + "`" if text else "(none)"


RAW_CONTROL = re.compile(rb"[\x00-\x08\x0b-\x1f\x7f]")


class Outcome:
    """One row of the table."""

    def __init__(self, case):
        self.case = case
        self.exit = ""
        self.kept = "–"
        self.message = "(none)"
        self.wall = None
        self.peak_mb = None        # 10^6 bytes
        self.limit = "none"
        self.timeout = DEFAULT_TIMEOUT
        self.notes = []
        self.failures = []

    @property
    def ok(self):
        return not self.failures


# ----------------------------------------------------------------- cases

CASES = []


def case(name, group, what, expected, heavy=False, tool="vu-select"):
    def register(function):
        CASES.append(dict(name=name, group=group, what=what, expected=expected, heavy=heavy, tool=tool,
                          function=function))
        return function
    return register


class Context:
    def __init__(self, bin_dir, work, fixtures, full):
        self.bin = Path(bin_dir)
        self.full = full
        self.work = work
        self.fixtures = fixtures
        self.good = fixtures["good"]
        self.ids = fixtures["ids"]
        self.t2life_path = fixtures["t2life"]
        self.outcome = None
        self.dir = None

    def fresh(self, name):
        self.dir = self.work / name
        shutil.rmtree(self.dir, ignore_errors=True)
        self.dir.mkdir(parents=True)
        self.t2life = os.path.relpath(self.t2life_path, self.dir)
        return self.dir

    def events(self, name, lines, last_newline=True):
        """Writes an event file into the case's directory (the working
        directory of the run) and returns its name there."""
        write_lines(self.dir / name, lines, last_newline)
        return name

    # Runs a tool and checks the run against its expectations.
    def check(self, tool, args, exits, expect=None, mode="exact", msg=None, not_msg=None, max_wall=None,
              max_mb=MAX_PEAK_MB, clean_stderr=False, **run_args):
        result = run([self.bin / tool] + list(args), self.dir, **run_args)
        self.record(result, exits, expect, mode, msg, not_msg, max_wall, max_mb, clean_stderr,
                    run_args.get("limit", DEFAULT_LIMIT), run_args.get("timeout", DEFAULT_TIMEOUT))
        return result

    def select(self, args, exits, **kw):
        return self.check("vu-select", args, exits, **kw)

    def record(self, result, exits, expect, mode, msg, not_msg, max_wall, max_mb, clean_stderr, limit, timeout):
        o = self.outcome
        o.exit = result.exit_text()
        o.wall = result.wall
        o.peak_mb = result.peak_kb * KiB / 1e6
        o.message = table_text(first_message(result.stderr, o.case["group"] == "status file"))
        o.limit = f"{limit // GiB} GiB" if limit and limit % GiB == 0 else (f"{limit // MiB} MiB" if limit else "none")
        o.timeout = timeout
        if result.timed_out:
            o.failures.append(f"hang or too slow: killed after {timeout:g} s")
        elif result.crashed():
            o.failures.append(f"abnormal end: {o.exit}")
        elif result.code not in exits:
            o.failures.append(f"exit {result.code}, expected {' or '.join(map(str, sorted(exits)))}")
        if re.search(rb"terminate called|AddressSanitizer|runtime error:", result.stderr):
            o.failures.append("uncaught exception or sanitizer report on stderr")
        if expect is not None:
            kept, ok, note = check_lines(result.stdout, expect, mode)
            o.kept = note
            if not ok:
                o.failures.append(f"result lines {note}")
        if msg and not re.search(msg.encode(), result.stderr, re.I):
            o.failures.append(f"message does not match /{msg}/")
        if not_msg and re.search(not_msg.encode(), result.stderr, re.I):
            o.failures.append(f"message matches /{not_msg}/")
        if max_wall is not None and result.wall > max_wall and not result.timed_out:
            o.failures.append(f"took {result.wall:.1f} s, over {max_wall:g} s")
        if max_mb is not None and o.peak_mb > max_mb:
            o.failures.append(f"peak memory {o.peak_mb:.0f} MB, over {max_mb} MB")
        if clean_stderr:
            raw = RAW_CONTROL.search(result.stderr)
            if raw:
                o.notes.append("raw control bytes on stderr")
                o.failures.append(f"stderr holds a raw control byte 0x{raw.group()[0]:02x}")
            else:
                o.notes.append("stderr escaped")
            forged = re.search(rb"(?m)^forged\.jsonl:7:", result.stderr)
            if forged:
                o.notes.append("forged line on stderr")
                o.failures.append("stderr holds a line starting with the forged \"forged.jsonl:7:\"")

    def note(self, text, ok=True, failure=None):
        self.outcome.notes.append(text)
        if not ok:
            self.outcome.failures.append(failure or text)


FORGED_KEY = "\\nforged.jsonl:7: a message that only looks like the tool's"
ESCAPE_KEY = "\\u001b]0;owned\\u0007\\u001b[2J\\u001b[31mred"


# --- the station status file

@case("t2life-dir-default", "status file", "`T2Life.txt` in the working directory is a directory",
      "exit 2 before any output, message names the file")
def _(c):
    (c.dir / "T2Life.txt").mkdir()
    c.select([c.events("events.jsonl", c.good[:5])], {2}, expect=[], msg=r"T2Life\.txt")


@case("t2life-dir-default-accept", "status file", "the same with `--accept-bad-t2life`",
      "exit 0, every line, run without station status")
def _(c):
    (c.dir / "T2Life.txt").mkdir()
    c.select(["--accept-bad-t2life", c.events("events.jsonl", c.good[:5])], {0}, expect=c.ids[:5])


@case("t2life-dir-option", "status file", "`--t2life DIR`, a directory", "exit 2 before any output")
def _(c):
    (c.dir / "status").mkdir()
    c.select(["--t2life", "status", c.events("events.jsonl", c.good[:5])], {2}, expect=[], msg="status")


@case("t2life-proc-self-mem", "status file", "`--t2life /proc/self/mem` (every read fails)",
      "exit 2 before any output, message names the file")
def _(c):
    c.select(["--t2life", "/proc/self/mem", c.events("events.jsonl", c.good[:5])], {2}, expect=[],
             msg=r"/proc/self/mem")


@case("t2life-proc-self-mem-accept", "status file", "the same with `--accept-bad-t2life`",
      "exit 0, every line")
def _(c):
    c.select(["--accept-bad-t2life", "--t2life", "/proc/self/mem", c.events("events.jsonl", c.good[:5])], {0},
             expect=c.ids[:5])


@case("t2life-fifo-option", "status file", "`--t2life FIFO`, a FIFO nobody writes to",
      "no hang: exit 2, saying that it gave no usable range (it cannot be looked at beforehand)")
def _(c):
    os.mkfifo(c.dir / "status")
    c.select(["--t2life", "status", c.events("events.jsonl", c.good[:5])], {2}, timeout=10, msg="no usable range")


@case("t2life-fifo-default", "status file", "`T2Life.txt` in the working directory is a FIFO nobody writes to",
      "no hang: exit 2, saying that it gave no usable range (it cannot be looked at beforehand)")
def _(c):
    os.mkfifo(c.dir / "T2Life.txt")
    c.select([c.events("events.jsonl", c.good[:5])], {2}, timeout=10, msg="no usable range")


@case("t2life-dev-zero", "status file", "`--t2life /dev/zero` (endless, no line break)",
      "no hang, bounded memory: exit 2 before any output")
def _(c):
    c.select(["--t2life", "/dev/zero", c.events("events.jsonl", c.good[:5])], {2}, expect=[], timeout=20,
             limit=GiB)


@case("t2life-default-dev-zero", "status file", "`T2Life.txt` in the working directory is a link to `/dev/zero`",
      "no hang, bounded memory: exit 2 before any output")
def _(c):
    os.symlink("/dev/zero", c.dir / "T2Life.txt")
    c.select([c.events("events.jsonl", c.good[:5])], {2}, expect=[], timeout=20, limit=GiB)


@case("t2life-dev-null", "status file", "`--t2life /dev/null` (empty)", "exit 2: no usable range")
def _(c):
    c.select(["--t2life", "/dev/null", c.events("events.jsonl", c.good[:5])], {2}, expect=[])


# --- input files and output

@case("input-directory", "input", "an input file that is a directory", "exit 2 before any output")
def _(c):
    (c.dir / "events").mkdir()
    c.select(["--t2life", c.t2life, c.events("events.jsonl", c.good[:5]), "events"], {2}, expect=[])


@case("input-proc-self-mem", "input", "`/proc/self/mem` as input (every read fails)",
      "exit 2 with the reason, no result line lost before it")
def _(c):
    c.select(["--t2life", c.t2life, c.events("events.jsonl", c.good[:5]), "/proc/self/mem"], {2},
             expect=c.ids[:5], mode="prefix", msg=r"/proc/self/mem")


@case("input-missing-second", "input", "a good file, then a file that does not exist",
      "exit 2 before any output")
def _(c):
    c.select(["--t2life", c.t2life, c.events("events.jsonl", c.good[:5]), "missing.jsonl"], {2}, expect=[],
             msg="missing.jsonl")


def fifo_runs(c, runs, lines):
    codes, kept_counts, written_counts, hangs = [], [], [], 0
    worst = None
    for number in range(runs):
        fifo = c.dir / f"fifo-{number}"
        os.mkfifo(fifo)
        written = [0]

        def writer(fifo=fifo, written=written):
            try:
                with open(fifo, "wb", buffering=0) as f:
                    for line in c.good[:lines]:
                        f.write(line + b"\n")
                        written[0] += 1
                        time.sleep(0.0005)
            except OSError:
                pass

        thread = threading.Thread(target=writer, daemon=True)
        thread.start()
        result = run([c.bin / "vu-select", fifo], c.dir, timeout=20)
        if thread.is_alive():      # a writer still waiting for a reader: give it one that leaves at once
            try:
                os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
            except OSError:
                pass
            thread.join(5)
        kept, ok, _ = check_lines(result.stdout, c.ids[:lines], "exact")
        hangs += result.timed_out
        codes.append(result.exit_text())
        kept_counts.append(kept)
        written_counts.append(written[0])
        if worst is None or kept < worst[0]:
            worst = (kept, result)
    return codes, kept_counts, written_counts, hangs, worst[1]


def fifo_case(c, runs):
    lines = 1000
    codes, kept, written, hangs, worst = fifo_runs(c, runs, lines)
    o = c.outcome
    counts = {code: codes.count(code) for code in codes}
    o.exit = ", ".join(f"{code} ×{n}" for code, n in counts.items())
    complete = sum(k == lines for k in kept)
    o.kept = f"min {min(kept)}/{lines}; {complete}/{runs} runs complete"
    o.message = table_text(first_message(worst.stderr))
    o.wall = worst.wall
    o.peak_mb = worst.peak_kb * KiB / 1e6
    o.limit = "4 GiB"
    o.timeout = 20
    o.notes.append(f"writer got {min(written)} to {max(written)} lines out")
    if hangs:
        o.failures.append(f"{hangs} of {runs} runs hung")
    if any(code != "0" for code in codes):
        o.failures.append(f"exit {o.exit}, expected 0")
    if complete < runs:
        o.failures.append(f"{runs - complete} of {runs} runs lost lines (fewest kept: {min(kept)})")


@case("fifo-input", "input", "a named FIFO as input, a slow writer of 1000 lines, 20 runs (5 without `--full`)",
      "exit 0 and all 1000 lines in every run")
def _(c):
    fifo_case(c, 20 if c.full else 5)


@case("process-substitution", "input", "a pipe named by `/dev/fd/N`, as `<(...)` gives it",
      "exit 0, every line")
def _(c):
    read_end, write_end = os.pipe()

    def writer():
        with open(write_end, "wb") as f:
            for line in c.good[:200]:
                f.write(line + b"\n")

    thread = threading.Thread(target=writer, daemon=True)
    thread.start()
    try:
        c.select([f"/dev/fd/{read_end}"], {0}, expect=c.ids[:200], pass_fds=(read_end,))
    finally:
        os.close(read_end)
        thread.join(5)


@case("file-shrinks", "input", "a 30000-line file cut to 3000 lines while it is read",
      "exit 2 with a message that the file shrank; no line shifted")
def _(c):
    lines = [c.good[k % len(c.good)] for k in range(30000)]
    path = c.events("events.jsonl", lines)
    keep = sum(len(l) + 1 for l in lines[:3000])

    def shrink(stdout_path, pid):
        wait_for_output(stdout_path)
        os.truncate(c.dir / path, keep)

    c.select([path], {2}, expect=[event_id(l) for l in lines], mode="prefix", msg=r"shr|trunc|chang|size|short",
             during=shrink)


@case("sigterm", "input", "SIGTERM while a slow pipe delivers 1000 lines",
      "exit 143, every line read before it written whole, message says where the run stopped")
def _(c):
    def feed(pipe):
        for line in c.good[:1000]:
            pipe.write(line + b"\n")
            pipe.flush()
            time.sleep(0.001)

    def stop(stdout_path, pid):
        wait_for_output(stdout_path)
        time.sleep(0.05)
        os.kill(pid(), signal.SIGTERM)

    c.select(["--t2life", c.t2life], {143}, expect=c.ids[:1000], mode="prefix", msg=r"stopped by SIGTERM",
             feed=feed, during=stop)


@case("output-dev-full", "output", "standard output is `/dev/full`", "exit 2, message says the write failed")
def _(c):
    c.select(["--t2life", c.t2life, c.events("events.jsonl", c.good[:50])], {2}, stdout="/dev/full",
             msg=r"writ|space")


@case("output-closed", "output", "standard output closed", "exit 2, message says the write failed")
def _(c):
    c.select(["--t2life", c.t2life, c.events("events.jsonl", c.good[:50])], {2}, close_stdout=True,
             msg=r"writ|output|bad file")


# --- gzip

def gzip_case(c, damage, msg):
    data = bytearray(gzip.compress(b"".join(l + b"\n" for l in c.good[:1000]), compresslevel=6, mtime=0))
    damage(data)
    (c.dir / "events.jsonl.gz").write_bytes(bytes(data))
    c.select(["--t2life", c.t2life, "events.jsonl.gz"], {2}, expect=c.ids[:1000], mode="prefix", msg=msg)


@case("gzip-truncated", "gzip", "a gzip file of 1000 lines cut in the middle",
      "exit 2 with the reason; the lines before it written, none shifted")
def _(c):
    gzip_case(c, lambda d: d.__delitem__(slice(len(d) // 2, None)), r"gzip")


@case("gzip-garbage", "gzip", "a gzip file of 1000 lines with 64 bytes overwritten in the middle",
      "exit 2 with the reason; the lines before it written, none shifted")
def _(c):
    def damage(d):
        d[len(d) // 2:len(d) // 2 + 64] = b"\xff" * 64
    gzip_case(c, damage, r"gzip")


@case("gzip-bad-check", "gzip", "a gzip file of 1000 lines with a wrong CRC in its trailer",
      "exit 2 (\"incorrect data check\"); the lines written")
def _(c):
    def damage(d):
        d[-8] ^= 0xFF
    gzip_case(c, damage, r"gzip")


@case("gzip-long-line", "gzip", "gzip (4.5 MB) of 3 lines, a 1 GiB line, 3 lines",
      "exit 1, one error record, every other line; ≤ 256 MB", heavy=True)
def _(c):
    import zlib
    z = zlib.compressobj(1, zlib.DEFLATED, 31)
    chunk = b"a" * MiB
    with open(c.dir / "events.jsonl.gz", "wb") as f:
        f.write(z.compress(b"".join(l + b"\n" for l in c.good[:3]) + b'{"id": 4, "pad": "'))
        for _ in range(1024):
            f.write(z.compress(chunk))
        f.write(z.compress(b'"}\n' + b"".join(l + b"\n" for l in c.good[3:6])))
        f.write(z.flush())
    c.select(["--t2life", c.t2life, "events.jsonl.gz"], {1}, expect=c.ids[:3] + [("bad", 4)] + c.ids[3:6],
             msg=r"longer")


# --- long lines

def long_line_feed(c, size, newline):
    def feed(pipe):
        pipe.write(b"".join(l + b"\n" for l in c.good[:3]) + b'{"id": 4, "pad": "')
        chunk = b"a" * MiB
        for _ in range(size // MiB):
            pipe.write(chunk)
        if newline:
            pipe.write(b'"}\n' + b"".join(l + b"\n" for l in c.good[3:6]))
    return feed


@case("line-65MiB", "long lines", "3 lines, a 65 MiB line from a pipe, 3 lines; 1 GiB address space",
      "exit 1, one error record, every other line; ≤ 256 MB")
def _(c):
    c.select(["--t2life", c.t2life], {1}, expect=c.ids[:3] + [("bad", 4)] + c.ids[3:6], msg=r"longer",
             feed=long_line_feed(c, 65 * MiB, True), limit=GiB)


@case("line-1GiB-no-newline", "long lines", "3 lines, then 1 GiB without a line break from a generator pipe",
      "exit 1, one error record; ≤ 256 MB", heavy=True)
def _(c):
    c.select(["--t2life", c.t2life], {1}, expect=c.ids[:3] + [("bad", 4)], msg=r"longer",
             feed=long_line_feed(c, GiB, False), timeout=60)


@case("line-1GiB-then-lines", "long lines", "3 lines, a 1 GiB line, 3 lines, from a pipe; 1 GiB address space",
      "exit 1, one error record, every other line", heavy=True)
def _(c):
    c.select(["--t2life", c.t2life], {1}, expect=c.ids[:3] + [("bad", 4)] + c.ids[3:6], msg=r"longer",
             feed=long_line_feed(c, GiB, True), limit=GiB, timeout=60)


# --- costly events

def costly(c, line, selection, exits, line_expect, extra=(), **kw):
    path = c.events("events.jsonl", [c.good[0], line, c.good[1]])
    c.select(["--selection", selection, *extra, path], exits, expect=[c.ids[0], line_expect, c.ids[1]], **kw)
    c.note(f"line of {len(line) / KiB:.0f} KiB" if len(line) < MiB else f"line of {len(line) / MiB:.1f} MiB")


# The experimental T4 keeps every seed of an event, about 10^6 here: exact,
# it takes seconds; the bounded run (--search-budget) is what is promised.
SEARCH_BUDGET = "100000"

for _spread, _shape in ((30, "on one front"), (2000, "times spread over 2 µs")):
    for _selection in ("official", "topdown", "experimental", "none"):
        _bounded = _selection == "experimental"
        @case(f"packed-170-{'front' if _spread < 100 else 'spread'}-{_selection}", "costly events",
              f"one event line of 170 stations on a square grid 101 m apart, {_shape}, `--selection {_selection}`"
              + (f" `--search-budget {SEARCH_BUDGET}`" if _bounded else ""),
              f"exit 0, every line, ≤ {EVENT_SECONDS:g} s, ≤ 256 MB")
        def _(c, selection=_selection, spread=_spread, bounded=_bounded):
            extra = ["--search-budget", SEARCH_BUDGET] if bounded else []
            costly(c, packed_event(170, 170, 101.0, 170, spread), selection, {0}, 170, max_wall=EVENT_SECONDS,
                   extra=extra)

    @case(f"packed-170-{'front' if _spread < 100 else 'spread'}-experimental-exact", "costly events",
          f"the same, `--selection experimental` without a search budget", "exit 0, every line, ≤ 256 MB")
    def _(c, spread=_spread):
        costly(c, packed_event(170, 170, 101.0, 170, spread), "experimental", {0}, 170)


@case("core-1600", "costly events", "1600 stations 80 m apart around the core (posterior tests), `--selection none`",
      f"exit 0, every line, ≤ {EVENT_SECONDS:g} s")
def _(c):
    costly(c, core_event(1600, 1600, 80.0, 1600), "none", {0}, 1600, max_wall=EVENT_SECONDS)


@case("core-1600-official", "costly events", "the same, `--selection official`",
      f"exit 0, every line, ≤ {EVENT_SECONDS:g} s")
def _(c):
    costly(c, core_event(1600, 1600, 80.0, 1600), "official", {0}, 1600, max_wall=EVENT_SECONDS)


@case("core-ring-1e4", "costly events", "10^4 stations on a ring of 1200 m about the core, none enclosing it "
      "(posterior tests at the station limit), `--selection none`", f"exit 0, every line, ≤ {EVENT_SECONDS:g} s")
def _(c):
    costly(c, ring_event(10000, 10000, 1200.0, 10000), "none", {0}, 10000, max_wall=EVENT_SECONDS)


@case("core-cluster-1e4", "costly events", "10^4 stations within 400 m of a point 1300 m from the core "
      "(posterior tests at the station limit), `--selection none`", f"exit 0, every line, ≤ {EVENT_SECONDS:g} s")
def _(c):
    costly(c, cluster_beside_event(10001, 10000, 10001), "none", {0}, 10001, max_wall=EVENT_SECONDS)


@case("core-arc-3000", "costly events", "3000 stations on an arc of radius 10^13 m along 3 km, 100 m beside the core "
      "(posterior tests on a nearly straight line), `--selection none`", f"exit 0, every line, ≤ {EVENT_SECONDS:g} s")
def _(c):
    costly(c, line_beside_event(3000, 3000, 1e13, 3000), "none", {0}, 3000, max_wall=EVENT_SECONDS)


@case("core-band-1e4-budget", "costly events", "10^4 stations scattered in a band 2·10^-10 m wide along 3 km, 100 m "
      "beside the core (posterior tests cubic there), `--selection none` `--search-budget 1`",
      f"exit 0, every line, ≤ {EVENT_SECONDS:g} s")
def _(c):
    costly(c, line_beside_event(10002, 10000, 1e-10, 10002, band=True), "none", {0}, 10002,
           extra=["--search-budget", "1"], max_wall=EVENT_SECONDS)


@case("stations-1e5", "costly events", "one line of 10^5 stations on the 1500 m grid",
      "exit 1: a bad line (too many stations), the run goes on; ≤ 5 s")
def _(c):
    costly(c, packed_event(7, 100000, 1500.0, 5, compact=True), "official", {1}, ("bad", 2), msg=r"station", max_wall=5)


@case("stations-5.5e5", "costly events", "one line of 5.5·10^5 stations (under the line limit of 64 MiB)",
      "exit 1: a bad line (too many stations), the run goes on; ≤ 10 s", heavy=True)
def _(c):
    costly(c, packed_event(7, 550000, 1500.0, 5, compact=True), "official", {1}, ("bad", 2), msg=r"station", max_wall=10,
           timeout=60)


# --- event displays

def display_run(c, extra, exits=frozenset({0}), lines=1, **kw):
    path = c.events("events.jsonl", c.good[:lines])
    return c.select(["--t2life", c.t2life] + extra + [path], exits, expect=c.ids[:lines], **kw)


@case("display-symlink", "displays", "`DIR/event-1.svg` is a symbolic link to another file",
      "exit 0; the link's target unchanged")
def _(c):
    (c.dir / "display").mkdir()
    victim = c.dir / "victim.txt"
    victim.write_text("precious\n")
    os.symlink(victim, c.dir / "display" / "event-1.svg")
    display_run(c, ["--display", "display"])
    unchanged = victim.read_text() == "precious\n"
    c.note("target unchanged" if unchanged else "target overwritten", unchanged)
    if not (c.dir / "display" / "event-1.svg").is_symlink():
        c.note("link replaced by the picture")


@case("display-symlink-dangling", "displays", "`DIR/event-1.svg` is a link to a file that does not exist",
      "exit 0; no file made at the link's target")
def _(c):
    (c.dir / "display").mkdir()
    target = c.dir / "elsewhere.svg"
    os.symlink(target, c.dir / "display" / "event-1.svg")
    display_run(c, ["--display", "display"])
    made = target.exists()
    c.note("target made" if made else "no target made", not made)


@case("display-sheet-symlink", "displays", "the `--display-sheet` file is a link to another file",
      "exit 0; the link's target unchanged")
def _(c):
    victim = c.dir / "victim.txt"
    victim.write_text("precious\n")
    os.symlink(victim, c.dir / "sheet.html")
    display_run(c, ["--display-sheet", "sheet.html"])
    unchanged = victim.read_text() == "precious\n"
    c.note("target unchanged" if unchanged else "target overwritten", unchanged)


@case("display-limit-2^64", "displays", "`--display-limit 18446744073709551616` (2^64)",
      "exit 2 before any output: refused")
def _(c):
    display_run(c, ["--display", "display", "--display-limit", "18446744073709551616"], {2}, 0,
                msg=r"display-limit")


@case("display-limit-1e23", "displays", "`--display-limit 1e23`", "exit 2 before any output: refused")
def _(c):
    display_run(c, ["--display", "display", "--display-limit", "1e23"], {2}, 0, msg=r"display-limit")


@case("display-default-limit", "displays", "`--display DIR` on 1000 events, no `--display-limit`",
      "exit 0, every line; at most 100 files and a message that the limit was reached")
def _(c):
    display_run(c, ["--display", "display"], lines=1000, msg=r"display limit reached")
    files = list((c.dir / "display").iterdir()) if (c.dir / "display").is_dir() else []
    size = sum(f.stat().st_size for f in files)
    c.note(f"{len(files)} files, {size / MiB:.1f} MB", len(files) <= 100, f"{len(files)} display files, over 100")


# --- text from the input on stderr

@case("key-escapes", "escaping", "an unknown key holding terminal escapes, with a value out of range",
      "exit 1, one error record; nothing raw on stderr")
def _(c):
    bad = c.good[1].replace(b'"id": ', f'"{ESCAPE_KEY}": 1e999, "id": '.encode(), 1)
    c.select([c.events("events.jsonl", [c.good[0], bad, c.good[2]])], {1},
             expect=[c.ids[0], ("bad", 2), c.ids[2]], clean_stderr=True)


@case("key-forged", "escaping", "an unknown key `\\nforged.jsonl:7: ...` with a value out of range",
      "exit 1, one error record; no forged line on stderr")
def _(c):
    bad = c.good[1].replace(b'"id": ', f'"{FORGED_KEY}": 1e999, "id": '.encode(), 1)
    c.select([c.events("events.jsonl", [c.good[0], bad, c.good[2]])], {1},
             expect=[c.ids[0], ("bad", 2), c.ids[2]], clean_stderr=True)


@case("file-name-escapes", "escaping", "a file name with terminal escapes and a line break, holding a bad line",
      "exit 1, one error record; nothing raw on stderr")
def _(c):
    name = "ev\x1b[31m\nforged.jsonl:7: fine.jsonl"
    c.events(name, [c.good[0], b"{", c.good[2]])
    c.select([name], {1}, expect=[c.ids[0], ("bad", 2), c.ids[2]], clean_stderr=True)


@case("missing-file-name-escapes", "escaping", "a missing file whose name holds terminal escapes",
      "exit 2; nothing raw on stderr")
def _(c):
    c.select(["no\x1b]0;owned\x07such\nforged.jsonl:7: file"], {2}, expect=[], clean_stderr=True)


# --- malformed lines

def malformed(c, bad, msg=None, not_msg=None, **kw):
    c.select([c.events("events.jsonl", [c.good[0], bad, c.good[2]])], {1},
             expect=[c.ids[0], ("bad", 2), c.ids[2]], msg=msg, not_msg=not_msg, **kw)


def first_station_field(line, field, text):
    """`line` with the value of `field` of its first station replaced by the raw bytes `text`."""
    head, sep, tail = line.partition(b'"stations": [')
    tail = re.sub(rb'"' + field.encode() + rb'": [^,}]*', lambda m: b'"' + field.encode() + b'": ' + text, tail,
                  count=1)
    return head + sep + tail


@case("nul-after-object", "malformed lines", "a NUL byte after a complete event object",
      "exit 1; message: something after the object")
def _(c):
    malformed(c, c.good[1] + b"\x00", msg=r"after", not_msg=r"ends inside")


@case("leading-zero", "malformed lines", "`\"id\": 01`", "exit 1; message: not a valid number (not \"out of range\")")
def _(c):
    malformed(c, re.sub(rb'^\{"id": \d+', b'{"id": 01', c.good[1]), msg=r"leading zero|not a valid number|invalid number",
              not_msg=r"out of range")


@case("nan", "malformed lines", "`\"signal\": nan`", "exit 1; message: non-finite numbers are refused")
def _(c):
    malformed(c, first_station_field(c.good[1], "signal", b"nan"), msg=r"finite")


@case("infinity", "malformed lines", "`\"signal\": -Infinity`", "exit 1; message: non-finite numbers are refused")
def _(c):
    malformed(c, first_station_field(c.good[1], "signal", b"-Infinity"), msg=r"finite")


@case("nesting-65", "malformed lines", "an unknown field nested 65 deep", "exit 1; message: nested too deeply")
def _(c):
    malformed(c, c.good[1][:-1] + b', "deep": ' + b"[" * 65 + b"]" * 65 + b"}", msg=r"nest|deep")


@case("nesting-1e5", "malformed lines", "an unknown field nested 10^5 deep", "exit 1; message: nested too deeply")
def _(c):
    malformed(c, c.good[1][:-1] + b', "deep": ' + b"[" * 100000 + b"]" * 100000 + b"}", msg=r"nest|deep")


@case("bad-utf8-field", "malformed lines", "bytes that are not UTF-8 in `stations[0].truth`",
      "exit 1; message: UTF-8, naming the field")
def _(c):
    malformed(c, first_station_field(c.good[1], "truth", b'"sh\xff\xfeower"'), msg=r"UTF-8.*stations\[0\]|stations\[0\].*UTF-8")


@case("syntax-in-field", "malformed lines", "a missing comma inside `stations[0]`",
      "exit 1; message names the field")
def _(c):
    malformed(c, first_station_field(c.good[1], "x", b'1 "q": 2'), msg=r"stations\[0\]")


@case("cut-short", "malformed lines", "the last line cut in the middle, no line break",
      "exit 1, one error record for it")
def _(c):
    path = c.events("events.jsonl", [c.good[0], c.good[1], c.good[2][:len(c.good[2]) // 2]], last_newline=False)
    c.select([path], {1}, expect=[c.ids[0], c.ids[1], ("bad", 3)])


# --- vu-sim

@case("sim-out-is-file", "vu-sim", "`vu-sim --out FILE`, an existing regular file", "exit 2 with the reason",
      tool="vu-sim")
def _(c):
    (c.dir / "taken").write_text("x\n")
    c.check("vu-sim", ["--events", "10", "--out", "taken"], {2}, msg="taken")


@case("sim-dev-full", "vu-sim", "`DIR/events.jsonl` is a link to `/dev/full`", "exit 2, message says the write failed",
      tool="vu-sim")
def _(c):
    (c.dir / "out").mkdir()
    os.symlink("/dev/full", c.dir / "out" / "events.jsonl")
    c.check("vu-sim", ["--events", "1000", "--out", "out"], {2}, msg=r"writ|space")


@case("sim-rings-1e6", "vu-sim", "`vu-sim --rings 1000000` (3·10^12 stations)",
      "exit 2: refused, no run-away memory", tool="vu-sim")
def _(c):
    c.check("vu-sim", ["--events", "1", "--rings", "1000000", "--out", "out"], {2}, timeout=20)


@case("sim-spacing-nan", "vu-sim", "`vu-sim --spacing nan`", "exit 2: refused", tool="vu-sim")
def _(c):
    c.check("vu-sim", ["--events", "10", "--spacing", "nan", "--out", "out"], {2})


@case("sim-events-2^64", "vu-sim", "`vu-sim --events 18446744073709551616`", "exit 2: refused", tool="vu-sim")
def _(c):
    c.check("vu-sim", ["--events", "18446744073709551616", "--out", "out"], {2})


# ----------------------------------------------------------------- main

def make_fixtures(bin_dir, work):
    sim = work / "fixtures"
    shutil.rmtree(sim, ignore_errors=True)     # made afresh: the tools may have changed
    subprocess.run([str(Path(bin_dir) / "vu-sim"), "--events", "1000", "--seed", "20120101", "--out", str(sim)],
                   check=True, stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    good = (sim / "events.jsonl").read_bytes().splitlines()
    return dict(good=good, ids=[event_id(l) for l in good], t2life=sim / "T2Life.txt")


def markdown(outcomes, full):
    rows = ["| case | input or fault | expected | exit | result lines kept | message (first line of stderr) "
            "| wall s | peak MB | limits | checks | verdict |",
            "|---|---|---|---|---|---|---:|---:|---|---|---|"]
    for o in outcomes:
        c = o.case
        if o.exit == "skipped":
            rows.append(f"| `{c['name']}` | {c['what']} | {c['expected']} | – | – | – | – | – | – | – | "
                        "skipped (`--full`) |")
            continue
        verdict = "pass" if o.ok else "**FAIL**: " + "; ".join(f.replace("|", "\\|") for f in o.failures)
        limits = f"{o.timeout:g} s, AS {o.limit}"
        tool = "" if c["tool"] == "vu-select" else f"{c['tool']}: "
        rows.append(f"| `{c['name']}` | {tool}{c['what']} | {c['expected']} | {o.exit} | {o.kept} | {o.message} | "
                    f"{o.wall:.2f} | {o.peak_mb:.0f} | {limits} | {', '.join(o.notes) or '–'} | {verdict} |")
    return "\n".join(rows)


def header(root, outcomes, full, seconds):
    commit = subprocess.run(["git", "-C", str(root), "describe", "--always", "--dirty"], capture_output=True,
                            text=True).stdout.strip() or "unknown"
    failed = sum(not o.ok for o in outcomes if o.exit != "skipped")
    ran = sum(o.exit != "skipped" for o in outcomes)
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    mode = "full run (`scripts/hostile.sh --full`)" if full else "quick run (`scripts/hostile.sh`; heavy cases skipped)"
    return (f"Measured {date}, commit `{commit}`, {mode}, {ran} cases in {seconds:.0f} s: "
            f"{ran - failed} pass, {failed} fail.")


def write_docs(root, text):
    path = Path(root) / "docs" / "reliability.md"
    doc = path.read_text()
    begin, end = doc.find(MARK_BEGIN), doc.find(MARK_END)
    if begin < 0 or end < begin:
        sys.exit(f"hostile.py: {path} has no hostile-table markers")
    path.write_text(doc[:begin + len(MARK_BEGIN)] + "\n" + text + "\n" + doc[end:])
    print(f"hostile.py: table written into {path}", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(prog="scripts/hostile.sh")
    parser.add_argument("--bin", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--full", action="store_true")
    parser.add_argument("--write", action="store_true")
    parser.add_argument("--only")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if args.write and args.only:
        parser.error("--write needs every case: leave out --only")
    full = args.full or args.write
    root = Path(args.root)
    work = root / "build" / "hostile-run"
    work.mkdir(parents=True, exist_ok=True)
    fixtures = make_fixtures(args.bin, work)
    c = Context(args.bin, work / "cases", fixtures, full)
    started = time.monotonic()
    outcomes = []
    for spec in CASES:
        if args.only and not re.search(args.only, spec["name"]):
            continue
        o = Outcome(spec)
        outcomes.append(o)
        if spec["heavy"] and not full:
            o.exit = "skipped"
            continue
        print(f"hostile: {spec['name']} ...", file=sys.stderr, end="", flush=True)
        c.outcome = o
        c.fresh(spec["name"])
        spec["function"](c)
        print(" pass" if o.ok else " FAIL: " + "; ".join(o.failures), file=sys.stderr, flush=True)
        if not args.keep:
            shutil.rmtree(c.dir, ignore_errors=True)
    seconds = time.monotonic() - started
    text = header(root, outcomes, full, seconds) + "\n\n" + markdown(outcomes, full)
    print(text)
    if args.write:
        write_docs(root, text)
    failed = [o for o in outcomes if o.exit != "skipped" and not o.ok]
    if failed:
        print(f"\nhostile: {len(failed)} case(s) failed their expectation:", file=sys.stderr)
        for o in failed:
            print(f"  {o.case['name']}: {'; '.join(o.failures)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
