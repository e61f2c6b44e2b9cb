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
# build/fuzz-runs/DATE/TARGET/.  VU_FUZZ_WORKERS sets how many processes
# fuzz each target: N for every target, or "NAME=N ..." per target (the
# others one); several run as libFuzzer's -jobs=N -workers=N, sharing the
# corpus directory, and their executions are summed (VU_FUZZ_FORKS=N is the
# older name of VU_FUZZ_WORKERS=N).
# VU_FUZZ_TREE=plain runs the targets of the optimised tree without the
# sanitizers (build/fuzz-plain), which execute several times faster but find
# only crashes, failed checks, slow inputs and memory use; the default,
# VU_FUZZ_TREE=sanitize, is the sanitizer tree.  VU_FUZZ_TARGETS="NAME ..."
# runs only the targets named.  VU_FUZZ_KEEP_GOING=1 (every target) or
# "NAME ..." (those named) runs on after a finding (libFuzzer's fork mode,
# -fork=N, with -ignore_crashes, -ignore_timeouts and -ignore_ooms), saving
# every one.  VU_FUZZ_BUDGET_SECONDS and
# VU_FUZZ_SEARCH_BUDGET reach the selection target as they are (its time
# budget per selection, and kVu::SearchBudget: 10000 unless set, 0 for no
# limit, so that an exponential search costs its budget of checks and the
# time budget finds what stays slow under it); it saves each input over its
# budget in TARGET/findings/, named by its shape (selection, step, station
# count), and the summary counts them by shape.
#
# scripts/fuzz.sh record [MINUTES] runs the recorded run of
# docs/reliability.md on 15 cores, in the plain tree, as two runs one after
# the other: the two readers (t2life_fuzz × 9, eventio_fuzz × 6) for one and
# a half times MINUTES minutes (60 unless given), then selection_fuzz × 15
# running on after its findings for MINUTES, each with its own summary.
#
# Exit status: 0 when no target found anything, 1 when one did, 2 for a bad
# command line.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

usage() {
  echo "usage: scripts/fuzz.sh MINUTES, or scripts/fuzz.sh record [MINUTES] (a whole number of minutes, 1 or more)" >&2
  exit 2
}
if [ "${1:-}" = record ] && [ $# -le 2 ]; then
  phase=${2:-60}
  [[ $phase =~ ^[0-9]+$ ]] && [ "$((10#$phase))" -ge 1 ] || usage
  self=$VU_ROOT/scripts/fuzz.sh
  status=0
  VU_FUZZ_TREE=plain VU_FUZZ_TARGETS="t2life_fuzz eventio_fuzz" VU_FUZZ_WORKERS="t2life_fuzz=9 eventio_fuzz=6" \
    VU_FUZZ_KEEP_GOING=0 "$self" "$((10#$phase * 3 / 2))" || status=$?
  VU_FUZZ_TREE=plain VU_FUZZ_TARGETS=selection_fuzz VU_FUZZ_WORKERS=15 VU_FUZZ_KEEP_GOING=selection_fuzz \
    "$self" "$phase" || { second=$?; [ "$second" -gt "$status" ] && status=$second; }
  exit "$status"
fi
[ $# -eq 1 ] && [[ $1 =~ ^[0-9]+$ ]] && [ "$((10#$1))" -ge 1 ] || usage
minutes=$((10#$1))
# workers_of NAME: the processes for target NAME, from VU_FUZZ_WORKERS.
workers_spec=${VU_FUZZ_WORKERS:-${VU_FUZZ_FORKS:-1}}
bad_workers() {
  echo "scripts/fuzz.sh: VU_FUZZ_WORKERS must be N or \"NAME=N ...\" (N a whole number, 1 or more), not \"$workers_spec\"" >&2
  exit 2
}
workers_of() {
  local word count=1
  if [[ $workers_spec =~ ^[0-9]+$ ]]; then
    count=$workers_spec
  else
    for word in $workers_spec; do
      [[ $word =~ ^[A-Za-z0-9_]+=[0-9]+$ ]] || bad_workers
      [ "${word%%=*}" = "$1" ] && count=${word#*=}
    done
  fi
  [ "$((10#$count))" -ge 1 ] || bad_workers
  echo "$((10#$count))"
}
workers_of "" > /dev/null
# keeps_going NAME: whether VU_FUZZ_KEEP_GOING (1 for every target, or
# "NAME ...") names target NAME.
keeps_going() {
  [ "${VU_FUZZ_KEEP_GOING:-0}" = 1 ] || [[ " ${VU_FUZZ_KEEP_GOING:-} " == *" $1 "* ]]
}
export VU_FUZZ_SEARCH_BUDGET=${VU_FUZZ_SEARCH_BUDGET:-10000}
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
pids=() workers=() modes=()
trap 'kill "${pids[@]}" 2> /dev/null' INT TERM
for i in "${!names[@]}"; do
  name=${names[$i]}
  corpus=$VU_ROOT/build/fuzz-corpus/$name
  mkdir -p "$corpus" "$run/$name"
  read -r -a target_flags <<< "${flags[$i]}"
  workers+=("$(workers_of "$name")")
  if keeps_going "$name"; then
    modes+=(fork)
    mode_flags=(-fork="${workers[$i]}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  elif [ "${workers[$i]}" -gt 1 ]; then
    modes+=(jobs)
    mode_flags=(-jobs="${workers[$i]}" -workers="${workers[$i]}")
  else
    modes+=(single)
    mode_flags=()
  fi
  (
    cd "$run/$name"
    exec env "${tree_env[@]}" VU_FUZZ_FINDINGS="$run/$name/findings" "${binaries[$i]}" "$corpus" "${seeds[$i]}" \
      -max_total_time=$((minutes * 60)) -print_final_stats=1 -reload=30 "${target_flags[@]}" "${mode_flags[@]}" \
      -artifact_prefix="$run/$name/" > fuzz.log 2>&1
  ) &
  pids+=($!)
done
summary=()
for i in "${!names[@]}"; do summary+=("${names[$i]} × ${workers[$i]}"); done
echo "Fuzzing ${summary[*]} ($tree tree) for $minutes min; logs in $run" >&2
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
# worker_logs I: the logs of target I's fuzzing processes: with -jobs each
# worker writes its own (fuzz-N.log); the fork mode's parent sums its jobs.
worker_logs() {
  if [ "${modes[$1]}" = jobs ]; then
    ls "$run/${names[$1]}"/fuzz-*.log 2> /dev/null || true
  else
    echo "$run/${names[$1]}/fuzz.log"
  fi
}
# sum_or_max sum|max: of the numbers on standard input, 0 for none.
sum_or_max() { awk -v how="$1" '{ n = $1 + 0; t = how == "sum" ? t + n : (n > t ? n : t) } END { print t + 0 }'; }
# target_stats I: "executions cov ft corpus slowest rss" over target I's
# workers: executions summed, the others their largest value.
target_stats() {
  local log last executions=() cov=() ft=() corpus=() slowest=() rss=()
  while read -r log; do
    [ -e "$log" ] || continue
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    executions+=("$(sed -n 's/^#\([0-9]*\).*/\1/p' <<< "$last")")
    cov+=("$(field cov "$last")") ft+=("$(field ft "$last")") corpus+=("$(field corp "$last")")
    slowest+=("$(final_stat slowest_unit_time_sec "$log")") rss+=("$(final_stat peak_rss_mb "$log")")
  done < <(worker_logs "$1")
  echo "$(printf '%s\n' "${executions[@]}" | sum_or_max sum)" \
    "$(printf '%s\n' "${cov[@]}" | sum_or_max max)" "$(printf '%s\n' "${ft[@]}" | sum_or_max max)" \
    "$(printf '%s\n' "${corpus[@]}" | sum_or_max max)" "$(printf '%s\n' "${slowest[@]}" | sum_or_max max)" \
    "$(printf '%s\n' "${rss[@]}" | sum_or_max max)"
}
artifacts_of() {
  find "$1" -maxdepth 1 \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \
    -o -name 'slow-unit-*' \) | sort
}
# The selection target saves each input over its time budget in findings/
# (with a line in findings/over-budget.tsv) before it stops; libFuzzer's own
# copy of the input (crash-SHA1) then goes, so that the inputs left beside
# the log are the other findings.
drop_over_budget_copies() {
  local input
  for input in "$1"/findings/over-budget-*; do
    [ -e "$input" ] || continue
    rm -f "$1/crash-$(sha1sum < "$input" | cut -d ' ' -f 1)"
  done
}
seconds=$((minutes * 60))
found=0 over=() others=()
printf '\n%-16s %7s %14s %9s %10s %7s %9s %8s %8s %9s  %s\n' target workers executions exec/s "per worker" cov \
  features corpus slowest "peak RSS" result
for i in "${!names[@]}"; do
  name=${names[$i]}
  log=$run/$name/fuzz.log
  drop_over_budget_copies "$run/$name"
  read -r executions cov ft corpus slowest rss < <(target_stats "$i")
  rate=$((executions / seconds))
  [ "$slowest" = 0 ] && slowest=–
  [ "$rss" = 0 ] && rss=–
  table=$run/$name/findings/over-budget.tsv
  over+=("$([ -e "$table" ] && wc -l < "$table" || echo 0)")
  others+=("$(artifacts_of "$run/$name" | wc -l)")
  result=ok
  if [ "${statuses[$i]}" -ne 0 ] || [ "${over[$i]}" -gt 0 ] || [ "${others[$i]}" -gt 0 ]; then
    result="FINDING (exit ${statuses[$i]}"
    [ "${over[$i]}" -gt 0 ] && result+=", ${over[$i]} over the time budget"
    result+=", ${others[$i]} other input(s))"
    found=1
    statuses[$i]=1
  fi
  printf '%-16s %7s %14s %9s %10s %7s %9s %8s %8s %9s  %s\n' "$name" "${workers[$i]}" "$executions" "$rate" \
    "$((rate / workers[i]))" "$cov" "$ft" "$corpus" "$slowest s" "$rss MB" "$result"
done
for i in "${!names[@]}"; do
  [ "${statuses[$i]}" -ne 0 ] || continue
  name=${names[$i]}
  if [ "${over[$i]}" -gt 0 ]; then
    # One shape is a selection, the step its budget ran out in, and the
    # station count; the example is the input of the shape with the fewest
    # stations.
    echo
    echo "$name over the time budget, by selection and step (inputs in $run/$name/findings):"
    awk -F '\t' '
      { key = $1 "\t" $2; inputs[key]++
        if (!((key, $3) in seen)) { seen[key, $3] = 1; shapes[key]++ }
        if (!(key in low) || $3 + 0 < low[key]) { low[key] = $3 + 0; example[key] = $6 }
        if (!(key in high) || $3 + 0 > high[key]) high[key] = $3 + 0
        if ($5 == "cut") cut[key]++ }
      END { printf "  %-22s %-13s %7s %7s %9s %5s  %s\n", "selection", "step", "inputs", "shapes", "stations",
              "cut", "example"
            for (key in inputs) { split(key, part, "\t")
              printf "  %-22s %-13s %7d %7d %9s %5d  %s\n", part[1], part[2], inputs[key], shapes[key],
                     low[key] "-" high[key], cut[key], example[key] } }' "$run/$name/findings/over-budget.tsv" |
      { IFS= read -r heading; echo "$heading"; sort -k3,3nr; }
  fi
  [ "${others[$i]}" -gt 0 ] || [ "${over[$i]}" -eq 0 ] || continue
  echo
  echo "$name found:"
  # What stopped it (with VU_FUZZ_KEEP_GOING, the kinds of finding with
  # their counts: those of the inputs over the budget among them).
  cat "$run/$name"/fuzz*.log | grep -E "^$name: |ERROR: |ALARM: |out-of-memory|SUMMARY: " |
    sed 's/ took [0-9.]* s / took ... s /; s/ after [0-9.]* s / after ... s /' |
    sort | uniq -c | sort -rn | head -n 10 | sed 's/^/  /'
  shown=0
  while read -r artifact; do
    [ "$shown" -lt 10 ] && echo "  input: $artifact (rerun: ${binaries[$i]} $artifact)"
    shown=$((shown + 1))
  done < <(artifacts_of "$run/$name")
  [ "$shown" -gt 10 ] && echo "  ... and $((shown - 10)) more inputs in $run/$name"
done
echo
echo "Command: VU_FUZZ_TREE=$tree VU_FUZZ_WORKERS=\"$workers_spec\" VU_FUZZ_KEEP_GOING=${VU_FUZZ_KEEP_GOING:-0}" \
  "${VU_FUZZ_BUDGET_SECONDS:+VU_FUZZ_BUDGET_SECONDS=$VU_FUZZ_BUDGET_SECONDS }VU_FUZZ_SEARCH_BUDGET=$VU_FUZZ_SEARCH_BUDGET scripts/fuzz.sh $minutes;" \
  "logs and inputs in $run"
exit "$found"
