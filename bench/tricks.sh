#!/usr/bin/env bash
# Measures what each speed trick of the engine gains against its plain form
# (bench/engine_tricks.cpp), on the benchmark's tables of RECORDS records in
# order and shuffled, and on a long table of one value column in order.
#
# Usage: bench/tricks.sh            Environment: RECORDS (default 1000000),
#   LONG_RECORDS (default 10000000), RUNS (default 11), TMPDIR (where the
#   tables are written; removed at the end).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"
records=${RECORDS:-1000000}
long_records=${LONG_RECORDS:-10000000}
runs=${RUNS:-11}

echo "Building the release engine_tricks and the table generator in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZURERUZ_GUI=OFF -DZURERUZ_TESTS=OFF -DZURERUZ_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target engine_tricks generate_tables >/dev/null
tricks="$build/bench/engine_tricks"
generator="$build/bench/generate_tables"

work=$(mktemp -d "${TMPDIR:-/tmp}/zureruz-tricks-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$generator" --records "$records" --old "$work/old.csv" --new "$work/new.csv" >/dev/null
"$generator" --records "$records" --shuffle --new "$work/shuffled.csv" >/dev/null
echo "== $records records of 150 value columns, in order"
"$tricks" --old "$work/old.csv" --new "$work/new.csv" --runs "$runs" --work "$work"
echo "== the same, shuffled"
"$tricks" --old "$work/old.csv" --new "$work/shuffled.csv" --runs "$runs" --work "$work"
rm -f "$work"/*.csv

"$generator" --records "$long_records" --columns 1 --old "$work/old.csv" --new "$work/new.csv" \
  >/dev/null
echo "== $long_records records of one value column, in order"
"$tricks" --old "$work/old.csv" --new "$work/new.csv" --runs "$runs" --work "$work"
