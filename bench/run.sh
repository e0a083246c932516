#!/usr/bin/env bash
# Times zureruz-cli against `wc -l` over the same tables, for several shapes
# of table, each with the new table in the old one's order and shuffled, and
# (but for no-old) with the old table shuffled: the shuffled new table as the
# old one against the old table as the new one. It reports zureruz-cli's processor time, peak resident size and peak private
# memory. Every patch is checked against what the generator says it must
# list before anything is timed. Timings are the best of RUNS runs with the
# files in the page cache; within a run the programs take turns, in order
# and shuffled, so that a change in the machine's load meets all timings.
#
# Shapes (records at SCALE 1; about 530 MB a table):
#   base         1,000,000 records x 150 value columns, 2% of cells changed,
#                1% of records added, 1% removed
#   all-changed  the same with every cell of a kept record changed
#   no-old       all-changed's new table alone, without an old table (every
#                cell listed)
#   long         39,000,000 records x 1 value column, as base
#   wide         164,000 records x 1000 value columns, as base
#
# Usage: bench/run.sh
# Environment: SHAPES (default "base all-changed no-old long wide"),
#   SCALE (records are multiplied by it, default 1; e.g. 0.1 for a quick run),
#   ORDERS (default "in-order shuffled old-shuffled"),
#   RUNS (default 3), BUILD (the build folder, default build-bench),
#   TMPDIR (where the tables are written; removed at the end).
#
# Memory: "peak RSS" is getrusage's maxrss, which counts the mapped pages of
# the input files (the system's file cache); "private" is the peak of RssAnon
# in /proc/PID/status (anonymous pages), sampled about every millisecond by
# bench/measure_run.cpp. Both are the largest seen over the timed runs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-$root/build-bench}
runs=${RUNS:-3}
scale=${SCALE:-1}
read -r -a shapes <<<"${SHAPES:-base all-changed no-old long wide}"
read -r -a all_orders <<<"${ORDERS:-in-order shuffled old-shuffled}"

die() { echo "bench: $*" >&2; exit 1; }

echo "Building the release zureruz-cli and the benchmark's programs in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZURERUZ_GUI=OFF -DZURERUZ_TESTS=OFF -DZURERUZ_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target zureruz-cli generate_tables measure_run >/dev/null
cli="$build/cli/zureruz-cli"
generator="$build/bench/generate_tables"
measure="$build/bench/measure_run"

work=$(mktemp -d "${TMPDIR:-/tmp}/zureruz-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# An empty dictionary: every record is named "unknown", without a warning.
dictionary="$work/empty-dictionary.scp"
: >"$dictionary"

# Runs a command once; prints "<wall ns> <processor ns> <peak RSS KiB>
# <peak private KiB>".
measure_once() {
  "$measure" "$work/measure.out" "$@" >/dev/null 2>"$work/stderr" ||
    die "cannot measure: $* ($(cat "$work/stderr"))"
  local wall user sys rss private status
  read -r wall user sys rss private status <"$work/measure.out"
  [ "$status" -eq 0 ] || die "failed with status $status: $* ($(cat "$work/stderr"))"
  echo "$wall $((user + sys)) $rss $private"
}

seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
scaled() { awk -v n="$1" -v s="$scale" 'BEGIN { printf "%d", n * s + 0.5 }'; }
field() { sed -n "s/.*$1=\([0-9]*\).*/\1/p" <<<"$2"; }

# Checks one patch: complete, with as many new-record markers and listed
# records as expected.
check_patch() {
  local patch=$1 markers_expected=$2 listed_expected=$3 markers listed
  [ "$(tail -c 31 "$patch")" = $'; Patch generated successfuly\r' ] ||
    die "$patch does not end with the success line"
  markers=$(LC_ALL=C grep -c ' \*\*\* NEW SPELL' "$patch" || true)
  listed=$(LC_ALL=C grep -c '^-\?[0-9]' "$patch" || true)
  [ "$markers" -eq "$markers_expected" ] ||
    die "$patch: $markers new records, expected $markers_expected"
  [ "$listed" -eq "$listed_expected" ] ||
    die "$patch: $listed listed records, expected $listed_expected"
}

results=()
for shape in "${shapes[@]}"; do
  options=()
  case $shape in
    base) records=1000000 columns=150 ;;
    all-changed | no-old) records=1000000 columns=150 options=(--change-percent 100) ;;
    long) records=39000000 columns=1 ;;
    wide) records=164000 columns=1000 ;;
    *) die "unknown shape '$shape'" ;;
  esac
  records=$(scaled "$records")
  [ "$records" -ge 1 ] || die "SCALE leaves no record for $shape"

  # About 3.5 bytes a cell; three tables and three patches of twice a table.
  need_mb=$((records * (columns + 1) * 35 / 10 * 9 / 1000000 + 100))
  free_mb=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
  if [ "$free_mb" -lt "$need_mb" ]; then
    echo "bench: skipping $shape: $need_mb MB needed in $work, $free_mb MB free" >&2
    continue
  fi

  echo "Generating $shape: $records records of $columns value columns" >&2
  old="$work/old.csv" in_order="$work/new.csv" shuffled="$work/new-shuffled.csv"
  generate=("$generator" --records "$records" --columns "$columns" "${options[@]}")
  if [ "$shape" = no-old ]; then
    expected=$("${generate[@]}" --new "$in_order")
  else
    expected=$("${generate[@]}" --old "$old" --new "$in_order")
  fi
  expected_shuffled=$("${generate[@]}" --shuffle --new "$shuffled")
  [ "$expected" = "$expected_shuffled" ] || die "generator: '$expected' vs '$expected_shuffled'"

  # The command of one run.
  zureruz=("$cli" --new NEW --patch "$work/patch.txt" --dict "$dictionary" --quiet)
  if [ "$shape" = no-old ]; then
    markers=0 listed=$(field records "$expected")
  else
    zureruz+=(--old "$old")
    markers=$(field added "$expected")
    listed=$(($(field changed "$expected") + markers))
  fi
  # With the old table shuffled, the tables trade places: the records the
  # generator removed are the new ones.
  orders=()
  for order in "${all_orders[@]}"; do
    case $order in
      in-order | shuffled) orders+=("$order") ;;
      old-shuffled) [ "$shape" = no-old ] || orders+=("$order") ;;
      *) die "unknown order '$order'" ;;
    esac
  done
  removed=0
  if [ "$shape" != no-old ]; then
    removed=$((records + $(field added "$expected") - $(field records "$expected")))
  fi
  # Sets `command` to the run of `order` writing to `out`, and `inputs` to
  # what wc -l reads for it.
  zureruz_with() {
    local order=$1 out=$2 argument new=$in_order old_table=$old
    case $order in
      shuffled) new=$shuffled ;;
      old-shuffled) new=$old old_table=$shuffled ;;
    esac
    command=()
    for argument in "${zureruz[@]}"; do
      case $argument in
        NEW) command+=("$new") ;;
        "$old") command+=("$old_table") ;;
        "$work/patch.txt") command+=("$out") ;;
        *) command+=("$argument") ;;
      esac
    done
    inputs=("$new")
    [ "$shape" = no-old ] || inputs=("$old_table" "$new")
  }

  for order in "${orders[@]}"; do
    zureruz_with "$order" "$work/patch-$order.txt"
    "${command[@]}" || die "zureruz-cli exited with status $? on $shape, $order"
    if [ "$order" = old-shuffled ]; then
      check_patch "$work/patch-$order.txt" "$removed" \
        $((listed - markers + removed))
    else
      check_patch "$work/patch-$order.txt" "$markers" "$listed"
    fi
  done
  # The same records, each with the same lines, in another order.
  if [ -e "$work/patch-in-order.txt" ] && [ -e "$work/patch-shuffled.txt" ]; then
    cmp -s <(LC_ALL=C sort -S 25% "$work/patch-in-order.txt") \
      <(LC_ALL=C sort -S 25% "$work/patch-shuffled.txt") ||
      die "$shape: the in-order and the shuffled patches list different records"
  fi
  rm -f "$work"/patch-*.txt

  size_mb=$(($(stat -c %s "$in_order") / 1000000))
  declare -A best=() cpu=() rss=() private=()
  for ((run = 0; run < runs; run++)); do
    for order in "${orders[@]}"; do
      zureruz_with "$order" "$work/patch.txt"
      read -r ns _ _ _ < <(measure_once wc -l "${inputs[@]}")
      if [ -z "${best[wc $order]:-}" ] || [ "$ns" -lt "${best[wc $order]}" ]; then
        best[wc $order]=$ns
      fi
      # Each timed run writes a new patch file: replacing the last run's
      # patch would free its blocks inside the timed run (about 1 GB for
      # every cell changed: 0.2-0.5 s on a disk mounted with discard), a cost
      # of the file system that wc -l never meets.
      rm -f "$work/patch.txt"
      read -r ns processor peak_rss peak_private < <(measure_once "${command[@]}")
      if [ -z "${best[cli $order]:-}" ] || [ "$ns" -lt "${best[cli $order]}" ]; then
        best[cli $order]=$ns cpu[$order]=$processor
      fi
      [ "${rss[$order]:-0}" -ge "$peak_rss" ] || rss[$order]=$peak_rss
      [ "${private[$order]:-0}" -ge "$peak_private" ] || private[$order]=$peak_private
    done
  done
  for order in "${orders[@]}"; do
    results+=("$shape $records $columns $size_mb $order $(seconds "${best[wc $order]}")"`
      `" $(seconds "${best[cli $order]}") $(seconds "${cpu[$order]}")"`
      `" ${rss[$order]} ${private[$order]}")
  done
  unset best cpu rss private
  rm -f "$old" "$in_order" "$shuffled" "$work"/patch*.txt
done

echo
echo "zureruz-cli against wc -l over the same tables (CR LF), best of $runs runs taken in turns,"
echo "files in the page cache; patches checked before timing. cpu: zureruz-cli's user + system"
echo "time in its best run. Peak RSS counts mapped file pages; private: anonymous pages only."
format='%-11s %9s %5s %7s %-12s %8s %10s %7s %9s %9s %9s %9s\n'
printf "$format" shape records cols MB/file order "wc -l s" zureruz-s "x wc" "shuf/ord" "cpu s" \
  "RSS MiB" "priv MiB"
last_shape="" in_order_seconds=""
for line in "${results[@]}"; do
  read -r shape records columns size_mb order wc_seconds cli_seconds cpu_seconds rss_kib \
    private_kib <<<"$line"
  if [ "$shape" != "$last_shape" ]; then
    in_order_seconds="" last_shape=$shape
  fi
  ratio=$(awk -v a="$cli_seconds" -v b="$wc_seconds" 'BEGIN { printf "%.2f", a / b }')
  versus="-"
  if [ "$order" = in-order ]; then
    in_order_seconds=$cli_seconds
  elif [ -n "$in_order_seconds" ]; then
    versus=$(awk -v a="$cli_seconds" -v b="$in_order_seconds" 'BEGIN { printf "%.2f", a / b }')
  fi
  printf "$format" "$shape" "$records" "$columns" "$size_mb" "$order" "$wc_seconds" \
    "$cli_seconds" "$ratio" "$versus" "$cpu_seconds" \
    "$(awk -v k="$rss_kib" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$(awk -v k="$private_kib" 'BEGIN { printf "%.1f", k / 1024 }')"
done
