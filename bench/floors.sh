#!/usr/bin/env bash
# Measures what the machine costs for the work that no comparing can avoid in
# the shapes of bench/run.sh (bench/floors.cpp), beside `wc -l` over the same
# files, so that Zureruz's times can be read against what is possible here:
#   base shuffled  touching the old table's lines in a shuffled order, against
#                  touching them in file order;
#   long shuffled  a random lookup a record in an array by id (85M ids for
#                  39M records, as the long table has);
#   no-old         writing a patch as large as no-old's (about 1 GB);
#   long shuffled  new memory as large as its index's array (340 MiB), the
#                  first time in a process and again at once.
#
# Usage: bench/floors.sh     Environment: RUNS (default 3), TMPDIR (where the
#   tables are written; removed at the end).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"

echo "Building the release floors and the table generator in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZURERUZ_GUI=OFF -DZURERUZ_TESTS=OFF -DZURERUZ_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target floors generate_tables >/dev/null
floors="$build/bench/floors"
generator="$build/bench/generate_tables"

work=$(mktemp -d "${TMPDIR:-/tmp}/zureruz-floors-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The best of RUNS runs of `wc -l` over the files given.
wc_seconds() {
  local best="" start end seconds
  for _ in $(seq "${RUNS:-3}"); do
    start=$(date +%s%N)
    wc -l "$@" >/dev/null
    end=$(date +%s%N)
    seconds=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$seconds
    fi
  done
  echo "$best"
}

echo "Generating base: 1000000 records of 150 value columns" >&2
"$generator" --records 1000000 --old "$work/old.csv" >/dev/null
echo "wc -l of base's old table: $(wc_seconds "$work/old.csv") s"
"$floors" lines "$work/old.csv"
"$floors" lookups 85000000 39000000
"$floors" write "$work/patch.txt" 1050000000
# After a pause, so that a host that takes back what a guest frees has taken
# back what the floors before freed.
sleep 15
"$floors" memory 340
