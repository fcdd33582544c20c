#!/usr/bin/env bash
# Runs the database layer's benchmarks against their raw baselines once, on
# both engines, and prints one table: the cursor walk, FindKey and posts
# (100,000 rows, pelldbaccess_bench) and the package import (pellsync_bench,
# PELL_BENCH_ROWS rows, 100,000 by default), each as layer, raw and their ratio.
#   scripts/bench-engines.sh [build folder]     (default: build)
# PELL_BENCH_REPETITIONS=3 runs each benchmark three times and gives medians.
# The PostgreSQL columns need the server binaries: the benchmarks start a
# private cluster. The programs' own output is kept in a log shown on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

repetitions=${PELL_BENCH_REPETITIONS:-1}
options=(--benchmark_format=csv)
[ "$repetitions" -gt 1 ] && options+=(--benchmark_repetitions="$repetitions")

run() {  # program, filter -> CSV on stdout of the program, its messages in the log
  if ! (cd "$build" && "bin/$1" --benchmark_filter="$2" "${options[@]}" >>"$work/results.csv" 2>>"$work/log")
  then
    echo "bench-engines: $1 failed; its output:" >&2
    cat "$work/log" >&2
    exit 1
  fi
}
run pelldbaccess_bench '^BM_(Pg)?(Walk|FindKey|Post)_(Layer|Raw)(/|$)'
run pellsync_bench '^BM_Engines(Import|Raw)_'

# A row per benchmark: its name without arguments, milliseconds per iteration
# (or "error" when it was skipped); with repetitions, the median's row.
awk -F, -v repetitions="$repetitions" '
  /^"/ {
    name = $1; gsub(/"/, "", name)
    if (repetitions > 1 && name !~ /_median$/) next
    sub(/_median$/, "", name); sub(/\/.*/, "", name)
    ms = $3; unit = $5
    if (unit == "ns") ms /= 1e6; else if (unit == "us") ms /= 1e3; else if (unit == "s") ms *= 1e3
    if ($0 ~ /,true,/) ms = "error"
    print name, ms
  }' "$work/results.csv" >"$work/times"

rows=${PELL_BENCH_ROWS:-100000}
awk -v rows="$rows" '
  { t[$1] = $2 }
  function cell(layer, raw) {
    if (!(layer in t) || !(raw in t) || t[layer] == "error" || t[raw] == "error" || t[raw] <= 0)
      return sprintf("%12s %12s %7s", "-", "-", "-")
    return sprintf("%9.1f ms %9.1f ms %6.2fx", t[layer], t[raw], t[layer] / t[raw])
  }
  function line(what, sl, sr, pl, pr) { printf "%-26s %s   %s\n", what, cell(sl, sr), cell(pl, pr) }
  END {
    printf "%-26s %12s %12s %7s   %12s %12s %7s\n", "", "SQLite layer", "raw SQLite", "ratio",
           "PG layer", "raw libpq", "ratio"
    line("walk (100,000 rows)", "BM_Walk_Layer", "BM_Walk_Raw", "BM_PgWalk_Layer", "BM_PgWalk_Raw")
    line("FindKey (100,000)", "BM_FindKey_Layer", "BM_FindKey_Raw", "BM_PgFindKey_Layer", "BM_PgFindKey_Raw")
    line("post (100,000, one trans.)", "BM_Post_Layer", "BM_Post_Raw", "BM_PgPost_Layer", "BM_PgPost_Raw")
    line("import (" rows " rows)", "BM_EnginesImport_SQLite", "BM_EnginesRaw_SQLite",
         "BM_EnginesImport_PostgreSQL", "BM_EnginesRaw_PostgreSQL")
  }' "$work/times"
# The imports' labels: both sides must leave the same word index.
sed -nE 's/^"BM_Engines([A-Za-z]+)_([A-Za-z]+)[^"]*",([^,]*,){6}"([0-9]+ words, [0-9]+ links)[^"]*".*/  import \2 \1: \4/p' \
  "$work/results.csv" | sort -u
if grep -q ',true,' "$work/results.csv"; then
  echo "Some benchmarks were skipped (\"-\"); their messages:" >&2
  grep ',true,' "$work/results.csv" >&2
fi
