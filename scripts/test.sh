#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs all tests in parallel.
#   scripts/test.sh             the normal build in build/
#   scripts/test.sh --sanitize  everything built with AddressSanitizer and
#                               UndefinedBehaviorSanitizer in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ "${1:-}" != "--sanitize" ]; then
  scripts/build.sh
  cd build
  exec ctest --output-on-failure --parallel "$(nproc)" --timeout 600
fi
# Set before the build too: the build lists each test program's tests by running it.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELL_SANITIZE=ON >/dev/null
cmake --build build-sanitize --parallel "$(nproc)"
cd build-sanitize
exec ctest --output-on-failure --parallel "$(nproc)" --timeout 1200
