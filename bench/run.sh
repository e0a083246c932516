#!/usr/bin/env bash
# Times zureruz-cli against `wc -l` over the same two tables, for 100,000 and
# 1,000,000 records, with the new table in the old one's order and shuffled,
# and reports zureruz-cli's peak memory. Every output is checked before it is
# timed. Timings are the best of RUNS runs with the files in the page cache;
# within a run the two programs take turns, in order and shuffled.
#
# Usage: bench/run.sh [RECORDS...]     (default: 100000 1000000)
# Environment: RUNS (default 3), COLUMNS (value columns, default 150),
#              TMPDIR (where the tables are written; removed at the end).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"
runs=${RUNS:-3}
columns=${COLUMNS:-150}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)

die() { echo "bench: $*" >&2; exit 1; }

# GNU time reports the peak resident set size (%M, KiB).
if ! /usr/bin/time -f %M true >/dev/null 2>&1; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "Installing GNU time" >&2
  { $sudo apt-get update -q && $sudo apt-get install -y -q time; } >/dev/null ||
    die "cannot install the package 'time'"
fi

echo "Building the release zureruz-cli and the table generator in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZURERUZ_GUI=OFF -DZURERUZ_TESTS=OFF -DZURERUZ_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target zureruz-cli generate_tables >/dev/null
cli="$build/cli/zureruz-cli"
generator="$build/bench/generate_tables"

work=$(mktemp -d "${TMPDIR:-/tmp}/zureruz-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs a command once; prints its wall time in nanoseconds and its peak
# memory in KiB.
time_once() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/time.out" "$@" >/dev/null 2>"$work/stderr" ||
    die "failed: $* ($(cat "$work/stderr"))"
  end=$(date +%s%N)
  echo "$((end - start)) $(tail -n 1 "$work/time.out")"
}

seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

# Checks one patch: complete, and listing what the generator says it must.
check_patch() {
  local patch=$1 expected=$2 changed added markers diff_lines
  changed=$(sed -n 's/.*changed=\([0-9]*\).*/\1/p' <<<"$expected")
  added=$(sed -n 's/.*added=\([0-9]*\).*/\1/p' <<<"$expected")
  [ "$(tail -c 31 "$patch")" = $'; Patch generated successfuly\r' ] ||
    die "$patch does not end with the success line"
  markers=$(grep -c ' \*\*\* NEW SPELL' "$patch" || true)
  diff_lines=$(grep -c '^-\?[0-9]' "$patch" || true)
  [ "$markers" -eq "$added" ] || die "$patch: $markers new records, expected $added"
  [ "$diff_lines" -eq $((changed + added)) ] ||
    die "$patch: $diff_lines listed records, expected $((changed + added))"
}

results=()
for records in "${sizes[@]}"; do
  # About 3.5 bytes per cell; three tables and two patches must fit.
  need_mb=$((records * (columns + 1) * 35 / 10 * 4 / 1000000 + 100))
  free_mb=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
  if [ "$free_mb" -lt "$need_mb" ]; then
    echo "bench: skipping $records records: $need_mb MB needed in $work, $free_mb MB free" >&2
    continue
  fi

  echo "Generating $records records of $columns value columns" >&2
  old="$work/old.csv" in_order="$work/new.csv" shuffled="$work/new-shuffled.csv"
  expected=$("$generator" --records "$records" --columns "$columns" --old "$old" --new "$in_order")
  expected_shuffled=$("$generator" --records "$records" --columns "$columns" --shuffle \
    --new "$shuffled")
  [ "$expected" = "$expected_shuffled" ] || die "generator: '$expected' vs '$expected_shuffled'"

  for order in in-order shuffled; do
    new=$in_order
    [ "$order" = shuffled ] && new=$shuffled
    patch="$work/patch-$order.txt"
    "$cli" --old "$old" --new "$new" --patch "$patch" --dict "$work/no-dictionary.scp" --quiet ||
      die "zureruz-cli exited with status $? on $records records, $order"
    check_patch "$patch" "$expected"
  done
  # The same records, each with the same lines, in another order.
  cmp -s <(sort "$work/patch-in-order.txt") <(sort "$work/patch-shuffled.txt") ||
    die "the in-order and the shuffled patches list different records"

  size_mb=$(($(stat -c %s "$old") / 1000000))
  # Within each run wc -l and zureruz-cli take turns, in order and shuffled,
  # so that a change in the machine's load meets all four timings; the
  # fastest run of each counts.
  declare -A best=() peak_kib=()
  for ((run = 0; run < runs; run++)); do
    for order in in-order shuffled; do
      new=$in_order
      [ "$order" = shuffled ] && new=$shuffled
      read -r ns _ < <(time_once wc -l "$old" "$new")
      if [ -z "${best[wc $order]:-}" ] || [ "$ns" -lt "${best[wc $order]}" ]; then
        best[wc $order]=$ns
      fi
      read -r ns peak < <(time_once "$cli" --old "$old" --new "$new" --patch "$work/patch.txt" \
        --dict "$work/no-dictionary.scp" --quiet)
      if [ -z "${best[cli $order]:-}" ] || [ "$ns" -lt "${best[cli $order]}" ]; then
        best[cli $order]=$ns peak_kib[$order]=$peak
      fi
    done
  done
  for order in in-order shuffled; do
    wc_seconds=$(seconds "${best[wc $order]}")
    cli_seconds=$(seconds "${best[cli $order]}")
    results+=("$records $size_mb $order $wc_seconds $cli_seconds ${peak_kib[$order]}")
  done
  rm -f "$old" "$in_order" "$shuffled" "$work"/patch*.txt
done

echo
echo "zureruz-cli against wc -l over the same old and new table ($columns value columns, CR LF),"
echo "best of $runs runs taken in turns, files in the page cache; patches checked before timing."
printf '%9s %8s %-9s %9s %13s %9s %10s %18s\n' records "MB/file" order "wc -l s" "zureruz-cli s" \
  "x wc -l" "peak MiB" "shuffled/in-order"
in_order_seconds=""
for line in "${results[@]}"; do
  read -r records size_mb order wc_seconds cli_seconds peak_kib <<<"$line"
  ratio=$(awk -v a="$cli_seconds" -v b="$wc_seconds" 'BEGIN { printf "%.2f", a / b }')
  peak=$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')
  versus=""
  if [ "$order" = in-order ]; then
    in_order_seconds=$cli_seconds
  else
    versus=$(awk -v a="$cli_seconds" -v b="$in_order_seconds" 'BEGIN { printf "%.2f", a / b }')
  fi
  printf '%9s %8s %-9s %9s %13s %9s %10s %18s\n' "$records" "$size_mb" "$order" "$wc_seconds" \
    "$cli_seconds" "$ratio" "$peak" "$versus"
done
