#!/usr/bin/env bash
# Sets up, builds the benchmarks in Release and runs them all, each
# benchmark once with the literal searches and once with the fast ones: the
# selections on simulated events grouped by candidate count and on whole
# simulated runs, the worst cases of each selection and of the status-file
# reader, the whole tool in process (the split between reading, selecting
# and writing), and timing and peak-memory runs of vu-select on 10^4, 10^5
# and 10^6 simulated events.  Then prints the ratios literal/fast of this
# one run (bench/ratios.py).  Takes about ten minutes.
#
# Results go to build/bench-results/: machine.txt, the console output
# (*.txt) and JSON (*.json) of each benchmark program, ratios.md, and
# vu-select.tsv of the vu-select runs.  VU_BENCH_REPETITIONS (default 3)
# sets the repetitions of every benchmark; VU_BENCH_LARGEST (default
# 1000000) the largest vu-select run.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
vu_install_packages
vu_build_benchmarks

repetitions=${VU_BENCH_REPETITIONS:-3}
largest=${VU_BENCH_LARGEST:-1000000}

{
  echo "nproc: $(nproc)"
  lscpu | grep -E '^(Architecture|Model name|Thread|Core|Socket|CPU MHz|CPU max MHz|L1d|L2|L3|Hypervisor)' || true
  echo "compiler: $(g++ --version | head -1)"
  echo "google benchmark: $(dpkg-query -W -f='${Version}' libbenchmark-dev 2>/dev/null || echo unknown)"
  echo "build: Release ($(grep -m1 '^CMAKE_CXX_FLAGS_RELEASE:' "$VU_ROOT/build/bench/CMakeCache.txt" | cut -d= -f2-)" \
    "-ffp-contract=off)"
  echo "commit: $(git -C "$VU_ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$results/machine.txt"

for program in bench_selections bench_worst_cases bench_tool; do
  echo "== $program" >&2
  "$bin/$program" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_out="$results/$program.json" --benchmark_out_format=json | tee "$results/$program.txt"
done

# vu-select as a whole: wall time and peak memory (GNU time) of each
# selection on 10^5 default simulated events, and of the official selection
# on 10^4 to 10^6 events.  The files are simulated once and read from the
# page cache.
simulate() {
  local n=$1
  [ -s "$runs/$n/events.jsonl" ] || "$tools/vu-sim" --events "$n" --seed 20120101 --out "$runs/$n" >/dev/null 2>&1
}
measure() {  # measure EVENTS SELECTION REPETITION
  local n=$1 selection=$2 repetition=$3 log
  log=$(mktemp)
  /usr/bin/time -v "$tools/vu-select" --selection "$selection" --t2life "$runs/$n/T2Life.txt" \
    "$runs/$n/events.jsonl" >/dev/null 2>"$log"
  awk -v n="$n" -v s="$selection" -v r="$repetition" -F': ' '
    /Elapsed \(wall clock\)/ { k = split($2, t, ":"); wall = 0; for (i = 1; i <= k; ++i) wall = wall * 60 + t[i] }
    /Maximum resident set size/ { rss = $2 }
    END { printf "%s\t%d\t%d\t%.2f\t%.0f\t%d\n", s, n, r, wall, n / wall, rss }' "$log"
  rm -f "$log"
}
printf 'selection\tevents\trepetition\twall_s\tevents_per_s\tmax_rss_kb\n' > "$results/vu-select.tsv"
for n in 10000 100000 "$largest"; do simulate "$n"; done
for selection in official topdown experimental none; do
  for repetition in $(seq "$repetitions"); do measure 100000 "$selection" "$repetition"; done
done >> "$results/vu-select.tsv"
for n in 10000 "$largest"; do measure "$n" official 1; done >> "$results/vu-select.tsv"
column -t "$results/vu-select.tsv"

# The ratios literal/fast of this run.
/usr/bin/python3 "$VU_ROOT/bench/ratios.py" "$results"/bench_selections.json "$results"/bench_worst_cases.json \
  "$results"/bench_tool.json | tee "$results/ratios.md"
echo "Results: $results/"
