#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs the system's main job
# (scripts/mainjob.sh): two sites, Praha and Brno, synchronise unattended. Praha's
# planner service Lapwing runs the export Tern on a schedule, Brno's monitor service
# KestrelSrvc takes the packages from the shared folder and imports them.
#   scripts/main.sh               embedded profiles
#   scripts/main.sh --postgresql  both profiles are databases of a private PostgreSQL cluster
set -euo pipefail
cd "$(dirname "$0")/.."
for option in "$@"; do
  case "$option" in
    --postgresql) ;;
    *) echo "Použití: scripts/main.sh [--postgresql]" >&2; exit 2 ;;
  esac
done
scripts/setup.sh
scripts/build.sh
exec scripts/mainjob.sh "$@"
