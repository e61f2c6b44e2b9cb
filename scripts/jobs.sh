#!/usr/bin/env bash
# Sets up, builds in Release with the benchmarks and measures vu-select in
# one run: the reading floor (bench/read_floor) against each selection on
# 10^5 default simulated events; the official selection on 2*10^5 events
# with 1, 2, 4, 8 and 15 jobs, and the same events split in 4 and 8 parts,
# one process each, for the machine's own ceiling; the peak memory of 10^6
# events with 1 and 8 jobs.  Wall times are the best of VU_JOBS_REPETITIONS
# (default 3) runs taken in turn, from the page cache, results to /dev/null.
# Writes build/bench-results/jobs.tsv and prints it.  Takes a few minutes.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
vu_install_packages
vu_build_benchmarks

repetitions=${VU_JOBS_REPETITIONS:-3}

simulate() {  # simulate EVENTS SEED
  local dir="$runs/$1-$2"
  [ -s "$dir/events.jsonl" ] || "$tools/vu-sim" --events "$1" --seed "$2" --out "$dir" >/dev/null 2>&1
  echo "$dir"
}
# seconds RSS_KB of one run of the command line
timed() {
  local log
  log=$(mktemp)
  /usr/bin/time -f '%e %M' -o "$log" "$@" >/dev/null 2>&1
  cat "$log"
  rm -f "$log"
}
keep() {  # keep NAME SECONDS: the best so far
  if [ -z "${fastest[$1]:-}" ] || awk -v a="$2" -v b="${fastest[$1]:-}" 'BEGIN { exit !(a < b) }'; then fastest[$1]=$2; fi
}
best() {  # best NAME COMMAND...: the best wall time of the repetitions, in turn with the others
  local name=$1
  shift
  keep "$name" "$(timed "$@" | cut -d' ' -f1)"
}

declare -A fastest
floor=$(simulate 100000 20120101)
scaling=$(simulate 200000 20120102)
largest=$(simulate 1000000 20120101)
for count in 4 8; do
  mkdir -p "$runs/parts-$count"
  [ -s "$runs/parts-$count/part00" ] || split -n l/$count -d -a 2 "$scaling/events.jsonl" "$runs/parts-$count/part"
done

for repetition in $(seq "$repetitions"); do
  best floor "$bin/read_floor" "$floor/events.jsonl"
  for selection in none official topdown experimental; do
    best "$selection" "$tools/vu-select" --selection "$selection" --t2life "$floor/T2Life.txt" "$floor/events.jsonl"
  done
  for jobs in 1 2 4 8 15; do
    best "jobs$jobs" "$tools/vu-select" --jobs "$jobs" --t2life "$scaling/T2Life.txt" "$scaling/events.jsonl"
  done
  for count in 4 8; do
    start=$(date +%s.%N)
    for part in "$runs/parts-$count"/part*; do
      "$tools/vu-select" --t2life "$scaling/T2Life.txt" "$part" >/dev/null 2>&1 &
    done
    wait
    keep "processes$count" "$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }')"
  done
done

{
  printf 'measure\tseconds\tratio\n'
  for name in floor none official topdown experimental; do
    printf '%s (10^5 events)\t%s\t%s\n' "$name" "${fastest[$name]:-}" \
      "$(awk -v a="${fastest[$name]:-}" -v b="${fastest[floor]:-}" 'BEGIN { printf "%.1f against the floor", a / b }')"
  done
  for jobs in 1 2 4 8 15; do
    printf 'official, %s jobs (2*10^5 events)\t%s\t%s\n' "$jobs" "${fastest[jobs$jobs]:-}" \
      "$(awk -v a="${fastest[jobs1]:-}" -v b="${fastest[jobs$jobs]:-}" 'BEGIN { printf "%.2f speed-up", a / b }')"
  done
  for count in 4 8; do
    printf 'official, %s processes on %s parts\t%s\t%s\n' "$count" "$count" "${fastest[processes$count]:-}" \
      "$(awk -v a="${fastest[jobs1]:-}" -v b="${fastest[processes$count]:-}" 'BEGIN { printf "%.2f speed-up", a / b }')"
  done
  for jobs in 1 8; do
    read -r seconds rss < <(timed "$tools/vu-select" --jobs "$jobs" --t2life "$largest/T2Life.txt" "$largest/events.jsonl")
    printf 'official, %s jobs (10^6 events)\t%s\t%s kB peak memory\n' "$jobs" "$seconds" "$rss"
  done
} | tee "$results/jobs.tsv" | column -t -s $'\t'
