#!/usr/bin/env bash
# Sets up and builds the tools (nothing else: no tests), simulates 2000
# events with a fixed seed, and runs the official selection on them with a
# summary and event displays of the first events.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
vu_install_packages
VU_TARGETS="vu-select vu-sim" vu_build "$VU_ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF

bin="$VU_ROOT/build/release/tools"
run="$VU_ROOT/build/main-run"
rm -rf "$run"
"$bin/vu-sim" --events 2000 --seed 20120101 --out "$run"
"$bin/vu-select" --summary --display "$run/display" --display-sheet "$run/display.html" --display-limit 10 \
  --array "$run/array.csv" --t2life "$run/T2Life.txt" "$run/events.jsonl" > "$run/results.jsonl"
echo "Results: $run/results.jsonl (one line per event)"
echo "Event displays of the first 10 events: $run/display/ (all on one page: $run/display.html)"
