#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs all tests in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cd build
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
