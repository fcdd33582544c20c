#!/usr/bin/env bash
# Fuzzes every parser of outside input: builds the fuzz targets (the
# tests/fuzz/<Name>Fuzz.cpp files of the modules) with clang, AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer into build-fuzz/, then runs each for
# the given number of seconds (default 60), starting from its seed corpus.
# New inputs go to build-fuzz/corpus/<Name>; a fault leaves its input in
# build-fuzz/crashes/<Name>/ and makes the script fail. Copy such an input into
# the target's corpus folder in the tree, so the test suite keeps it as a
# reproducer. Names after the seconds pick the targets (all when none is given).
#
#   scripts/fuzz.sh [seconds [name...]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
wanted=("$@")
scripts/setup.sh --fuzz
# Set before the build too: the build runs some of its own programs.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:${LSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPELL_FUZZ=ON "${launcher[@]}" >/dev/null

mapfile -t sources < <(find lib sync monitor mailimport planner maintenance upgrade -path '*/tests/fuzz/*Fuzz.cpp' 2>/dev/null | sort)
names=()
picked=()
for s in "${sources[@]}"; do
  n="$(basename "$s" Fuzz.cpp)"
  if [ ${#wanted[@]} -gt 0 ] && [[ " ${wanted[*]} " != *" $n "* ]]; then continue; fi
  names+=("$n")
  picked+=("$s")
done
sources=("${picked[@]}")
if [ ${#names[@]} -eq 0 ]; then
  echo "no fuzz target named ${wanted[*]}" >&2
  exit 2
fi
cmake --build build-fuzz --parallel "${PELL_JOBS:-$(nproc)}" --target "${names[@]/#/fuzz_}"

failed=()
for i in "${!sources[@]}"; do
  n="${names[$i]}"
  seeds="$(dirname "${sources[$i]}")/$n"
  corpus="build-fuzz/corpus/$n"
  crashes="build-fuzz/crashes/$n"
  mkdir -p "$corpus" "$crashes"
  work="$(mktemp -d)"
  echo "== $n: ${seconds}s"
  if ! (cd "$work" && TMPDIR="$work" "$OLDPWD/build-fuzz/bin/fuzz_$n" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$OLDPWD/$crashes/" "$OLDPWD/$corpus" "$OLDPWD/$seeds") >"build-fuzz/$n.log" 2>&1; then
    failed+=("$n")
    tail -n 40 "build-fuzz/$n.log"
  fi
  grep -E "^stat::number_of_executed_units|^stat::new_units_added" "build-fuzz/$n.log" | sed "s/^/   /" || true
  rm -rf "$work"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "faults found in: ${failed[*]} (inputs in build-fuzz/crashes/)"
  exit 1
fi
echo "no faults found in ${#names[@]} targets"
