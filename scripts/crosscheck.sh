#!/usr/bin/env bash
# Sets up, builds, and runs the literal and the fast searches side by side
# on many events (default 10^6), comparing everything they leave behind.
# The events are shared out over VU_JOBS processes (one per core by
# default), each with a seed of its own; the total is printed as
# "N events, D differ".
#   scripts/crosscheck.sh [EVENTS [SEED]]
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
vu_install_packages
VU_TARGETS=vu-crosscheck vu_build "$VU_ROOT/build/crosscheck" -DCMAKE_BUILD_TYPE=Release

total=${1:-1000000}
seed=${2:-1}
jobs=$VU_JOBS
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
for ((job = 0; job < jobs; ++job)); do
  share=$((total / jobs + (job < total % jobs ? 1 : 0)))
  "$VU_ROOT/build/crosscheck/tests/vu-crosscheck" "$share" "$((seed * 1000 + job))" \
    > "$logs/$job.out" 2> "$logs/$job.err" &
done
status=0
wait || status=1
for ((job = 0; job < jobs; ++job)); do
  grep -h "differs" "$logs/$job.err" >&2 || true
done
cat "$logs"/*.out | awk '{ events += $1; differ += $3 } END { printf "%d events, %d differ\n", events, differ; exit differ != 0 }' \
  || status=1
exit "$status"
