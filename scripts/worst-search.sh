#!/usr/bin/env bash
# Sets up, builds the benchmarks in Release and searches for the slowest
# event of at most 200 candidates of each selection with the fast searches,
# for SECONDS in all (default 300), shared out evenly among the selections.
#   scripts/worst-search.sh [SECONDS [options of worst_search]]
# The summary goes to build/worst-search/summary.txt, the worst event of
# each selection to build/worst-search/worst-SELECTION.jsonl (bench/worst_search.cpp).
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
vu_install_packages
vu_build "$VU_ROOT/build/bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVU_BENCHMARKS=ON

out="$VU_ROOT/build/worst-search"
mkdir -p "$out"
seconds=${1:-300}
shift || true
"$VU_ROOT/build/bench/bench/worst_search" "$seconds" --out "$out" "$@" | tee "$out/summary.txt"
