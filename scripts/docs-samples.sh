#!/usr/bin/env bash
# Produces the sample outputs and the pictures of the docs from fixed-seed
# runs of the tools, and writes them into docs/: each sample between the
# lines "<!-- sample NAME -->" and "<!-- end sample -->" of its page, the
# pictures into docs/images/.  With --check it writes nothing and fails
# when a committed sample or picture differs from what the tools produce now
# (run times and rates excepted), so that the docs cannot go stale.
#
#   scripts/docs-samples.sh [--check] [--tools DIR]
#
# DIR holds vu-sim and vu-select; by default build/release/tools, built
# first.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=write
tools=
while [ $# -gt 0 ]; do
  case $1 in
    --check) mode=check ;;
    --tools) tools=$2; shift ;;
    *) echo "usage: $0 [--check] [--tools DIR]" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$tools" ]; then
  source "$root/scripts/setup.sh"
  vu_install_packages
  VU_TARGETS="vu-select vu-sim" vu_build "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
  tools=$root/build/release/tools
fi
tools=$(cd "$tools" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p new/images

# The example of docs/tools.md, as it stands there.
"$tools/vu-sim" --events 2000 --seed 20120101 --out run 2> sim.txt
"$tools/vu-select" --summary --display run/display --display-limit 10 --t2life run/T2Life.txt \
  run/events.jsonl > run/results.jsonl 2> summary.txt

# One event drawn by each selection (docs/selections.md), and one where the
# official and the top-down selection part ways.
picture() {  # picture SELECTION EVENT-ID NAME
  "$tools/vu-select" --selection "$1" --array run/array.csv --t2life run/T2Life.txt --display-ids "$2" \
    --display "pictures/$3" run/events.jsonl > /dev/null
  cp "pictures/$3/event-$2.svg" "new/images/$3.svg"
}
for selection in official topdown experimental none; do picture "$selection" 1 "selection-$selection"; done
picture official 743 selection-official-event-743
picture topdown 743 selection-topdown-event-743

# sample FILE NAME TEXT-FILE: the text, as a code block, between the markers.
sample() {
  local file=$1 name=$2 text=$3
  awk -v name="$name" -v text="$text" '
    $0 == "<!-- sample " name " -->" { print; print "```"; while ((getline line < text) > 0) print line; print "```"; skip = 1; found = 1; next }
    skip && $0 == "<!-- end sample -->" { skip = 0 }
    !skip { print }
    END { if (!found) { print "no sample marker " name > "/dev/stderr"; exit 1 } }' "$file" > "$file.new"
  mv "$file.new" "$file"
}
cp "$root/docs/tools.md" new/tools.md
{ cat sim.txt; cat summary.txt; } > tools-run.txt
sample new/tools.md example-run tools-run.txt

# Run times and rates differ from run to run.
normalise() { sed -E 's/[0-9.]+ s, [0-9]+ events\/s/T s, R events\/s/; s/, [0-9]+ events\/s$/, R events\/s/' "$1"; }

status=0
for file in new/tools.md new/images/*.svg; do
  relative=${file#new/}
  committed=$root/docs/$relative
  if [ "$mode" = check ]; then
    if [ ! -f "$committed" ] || ! diff -u <(normalise "$committed") <(normalise "$file") > diff.txt; then
      echo "docs/$relative is stale: run scripts/docs-samples.sh" >&2
      head -n 40 diff.txt >&2 || true
      status=1
    fi
  else
    mkdir -p "$(dirname "$committed")"
    cp "$file" "$committed"
  fi
done
[ "$mode" = check ] && [ $status -eq 0 ] && echo "The samples and pictures of docs/ are up to date."
[ "$mode" = write ] && echo "Wrote the samples of docs/tools.md and the pictures of docs/images/."
exit $status
