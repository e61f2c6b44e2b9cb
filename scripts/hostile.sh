#!/usr/bin/env bash
# scripts/hostile.sh [--full] [--write] [--only REGEX] [--keep]: feeds the
# tools every hostile input and fault of docs/reliability.md ("Hostile
# inputs"): status files that are directories, FIFOs or devices, event lines
# that are huge or costly, FIFOs and pipes as input, damaged gzip files,
# planted symbolic links, forged keys, malformed JSON, unwritable output.
# Each case runs under a timeout (a hang is reported as such) and, where it
# could run away, under an address-space limit, and is measured: exit status,
# result lines kept against those expected (in order), the first message on
# standard error, wall time and peak memory.  Prints a Markdown table.
#
#   --full       also the heavy cases (a 1 GiB line, a 63.6 MB line, 20 runs
#                of a FIFO, a gzip file of a 1 GiB line); a few minutes
#   --write      implies --full; replaces the table in docs/reliability.md
#   --only RE    only the cases whose name matches the Python regex RE
#   --keep       keep the work directory (build/hostile-run) afterwards
#
# The tools come from build/release (built here when needed, as
# scripts/main.sh builds them), or from VU_HOSTILE_BIN=DIR when set.
#
# Exit status: 0 when every case met its expectation, 1 when one did not
# (the failed cases are listed at the end), 2 for a bad command line.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

if [ -z "${VU_HOSTILE_BIN:-}" ]; then
  vu_install_packages
  mkdir -p "$VU_ROOT/build"
  VU_TARGETS="vu-select vu-sim" vu_build "$VU_ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    > "$VU_ROOT/build/hostile-build.log" 2>&1 || { cat "$VU_ROOT/build/hostile-build.log" >&2; exit 2; }
  bin="$VU_ROOT/build/release/tools"
else
  bin=$VU_HOSTILE_BIN
fi

exec /usr/bin/python3 "$VU_ROOT/scripts/hostile/hostile.py" --bin "$bin" --root "$VU_ROOT" "$@"
