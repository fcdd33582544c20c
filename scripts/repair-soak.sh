#!/usr/bin/env bash
# Repair beside the services for a while (default ten minutes; too long for CTest):
# a running KestrelSrvc imports Praha's packages into Brno's profile and a running
# Heron stores mail into it while Repair checks the whole profile again and again.
# At the end every firm and every mail must be in the profile and no old file may
# have been kept for the intact profile; the figures are printed.
#   scripts/repair-soak.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
seconds="${1:-600}"
build="${2:-$(dirname "$0")/../build}"
cmake --build "$build" --target repair_soak
exec "$build/bin/repair_soak" "$seconds"
