#!/usr/bin/env bash
# scripts/fuzz.sh MINUTES: runs every fuzz target at the same time for MINUTES
# minutes, then prints per target the executions, the coverage and what was
# found, from libFuzzer's output (docs/reliability.md).
#
# The targets are those of the Clang sanitizer tree (build/test-sanitize,
# configured and built here when needed), with the libFuzzer flags that
# tests/CMakeLists.txt gives them.  Each grows its corpus in
# build/fuzz-corpus/TARGET, which is kept from run to run, and reads its seed
# corpus in tests/fuzz/ beside it.  Logs and the inputs of findings go to
# build/fuzz-runs/DATE/TARGET/.  VU_FUZZ_FORKS=N runs N processes per target
# (libFuzzer's -fork=N) instead of one.  VU_FUZZ_TREE=plain runs the targets
# of the optimised tree without the sanitizers (build/fuzz-plain), which
# execute several times faster but find only crashes, failed checks, slow
# inputs and memory use; the default, VU_FUZZ_TREE=sanitize, is the
# sanitizer tree.  VU_FUZZ_TARGETS="NAME ..." runs only the targets named.
# VU_FUZZ_KEEP_GOING=1 runs on after a finding (libFuzzer's fork mode with
# -ignore_crashes, -ignore_timeouts and -ignore_ooms), saving every one.
#
# Exit status: 0 when no target found anything, 1 when one did, 2 for a bad
# command line.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

usage() {
  echo "usage: scripts/fuzz.sh MINUTES (a whole number of minutes, 1 or more)" >&2
  exit 2
}
[ $# -eq 1 ] && [[ $1 =~ ^[0-9]+$ ]] && [ "$((10#$1))" -ge 1 ] || usage
minutes=$((10#$1))
forks=${VU_FUZZ_FORKS:-1}
if ! [[ $forks =~ ^[0-9]+$ ]] || [ "$((10#$forks))" -lt 1 ]; then
  echo "scripts/fuzz.sh: VU_FUZZ_FORKS must be a whole number, 1 or more, not \"$forks\"" >&2
  exit 2
fi
forks=$((10#$forks))
tree=${VU_FUZZ_TREE:-sanitize}
case $tree in
  sanitize) tree_dir=$VU_SANITIZE_DIR tree_config=("${VU_SANITIZE_CONFIG[@]}") tree_env=("${VU_SANITIZE_ENV[@]}") ;;
  plain) tree_dir=$VU_FUZZ_PLAIN_DIR tree_config=("${VU_FUZZ_PLAIN_CONFIG[@]}") tree_env=() ;;
  *)
    echo "scripts/fuzz.sh: VU_FUZZ_TREE must be sanitize or plain, not \"$tree\"" >&2
    exit 2
    ;;
esac

vu_install_packages
cmake -S "$VU_ROOT" -B "$tree_dir" -G Ninja "${tree_config[@]}" > /dev/null
manifest=$tree_dir/tests/fuzz-targets.txt
names=() binaries=() seeds=() flags=()
wanted=" ${VU_FUZZ_TARGETS:-} "
while IFS=$'\t' read -r name binary seed flag; do
  [ -z "${VU_FUZZ_TARGETS:-}" ] || [[ $wanted == *" $name "* ]] || continue
  names+=("$name") binaries+=("$binary") seeds+=("$seed") flags+=("$flag")
done < "$manifest"
if [ ${#names[@]} -eq 0 ]; then
  echo "scripts/fuzz.sh: no fuzz targets in $manifest" >&2
  exit 2
fi
cmake --build "$tree_dir" --parallel "$VU_JOBS" --target "${names[@]}"

run=$VU_ROOT/build/fuzz-runs/$(date -u +%Y%m%dT%H%M%SZ)
fork_flag=()
[ "$forks" -gt 1 ] && fork_flag=(-fork="$forks")
[ "${VU_FUZZ_KEEP_GOING:-0}" = 1 ] && fork_flag=(-fork="$forks" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
pids=()
trap 'kill "${pids[@]}" 2> /dev/null' INT TERM
for i in "${!names[@]}"; do
  name=${names[$i]}
  corpus=$VU_ROOT/build/fuzz-corpus/$name
  mkdir -p "$corpus" "$run/$name"
  read -r -a target_flags <<< "${flags[$i]}"
  (
    cd "$run/$name"
    exec env "${tree_env[@]}" "${binaries[$i]}" "$corpus" "${seeds[$i]}" -max_total_time=$((minutes * 60)) \
      -print_final_stats=1 "${target_flags[@]}" "${fork_flag[@]}" -artifact_prefix="$run/$name/" > fuzz.log 2>&1
  ) &
  pids+=($!)
done
echo "Fuzzing ${names[*]} ($tree tree) for $minutes min, $forks process(es) each; logs in $run" >&2
statuses=()
for i in "${!pids[@]}"; do
  status=0
  wait "${pids[$i]}" || status=$?
  statuses+=("$status")
done
trap - INT TERM

# The last status line of libFuzzer ("#N ... cov: C ft: F corp: U/...", or
# "#N: cov: C ft: F corp: U ..." with -fork) and its final statistics.
field() { sed -n "s/.*[[:space:]]$1:\{0,1\} \([0-9][0-9]*\).*/\1/p" <<< "$2"; }
final_stat() { sed -n "s/^stat::$1:[[:space:]]*\([0-9.]*\).*/\1/p" "$2" | tail -n 1; }
found=0
printf '\n%-16s %14s %9s %7s %9s %8s %8s %9s  %s\n' target executions exec/s cov features corpus slowest "peak RSS" result
for i in "${!names[@]}"; do
  name=${names[$i]}
  log=$run/$name/fuzz.log
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  executions=$(sed -n 's/^#\([0-9]*\).*/\1/p' <<< "$last")
  executions=${executions:-0}
  rate=$(final_stat average_exec_per_sec "$log")
  slowest=$(final_stat slowest_unit_time_sec "$log")
  rss=$(final_stat peak_rss_mb "$log")
  artifacts=$(find "$run/$name" -maxdepth 1 \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \
    -o -name 'slow-unit-*' \) | wc -l)
  result=ok
  if [ "${statuses[$i]}" -ne 0 ] || [ "$artifacts" -gt 0 ]; then
    result="FINDING (exit ${statuses[$i]}, $artifacts input(s))"
    found=1
    statuses[$i]=1
  fi
  printf '%-16s %14s %9s %7s %9s %8s %8s %9s  %s\n' "$name" "$executions" "${rate:-$((executions / (minutes * 60)))}" \
    "$(field cov "$last")" "$(field ft "$last")" "$(field corp "$last")" "${slowest:-–} s" "${rss:-–} MB" "$result"
done
for i in "${!names[@]}"; do
  [ "${statuses[$i]}" -ne 0 ] || continue
  name=${names[$i]}
  echo
  echo "$name found:"
  # What stopped it, or with VU_FUZZ_KEEP_GOING every kind of finding with
  # its count (the fork mode's jobs log to fuzz-N.log).
  cat "$run/$name/fuzz.log" "$run/$name"/fuzz-*.log 2> /dev/null |
    grep -E "^$name: |ERROR: |ALARM: |out-of-memory|SUMMARY: " | sed 's/ took [0-9.]* s / took ... s /' |
    sort | uniq -c | sort -rn | head -n 10 | sed 's/^/  /'
  shown=0
  for artifact in "$run/$name"/crash-* "$run/$name"/timeout-* "$run/$name"/oom-* "$run/$name"/leak-* \
    "$run/$name"/slow-unit-*; do
    [ -e "$artifact" ] || continue
    [ "$shown" -lt 10 ] && echo "  input: $artifact (rerun: ${binaries[$i]} $artifact)"
    shown=$((shown + 1))
  done
  [ "$shown" -gt 10 ] && echo "  ... and $((shown - 10)) more inputs in $run/$name"
done
echo
echo "Command: VU_FUZZ_TREE=$tree VU_FUZZ_FORKS=$forks VU_FUZZ_KEEP_GOING=${VU_FUZZ_KEEP_GOING:-0} scripts/fuzz.sh $minutes;" \
  "logs and inputs in $run"
exit "$found"
