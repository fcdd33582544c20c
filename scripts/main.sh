#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs the system's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
echo "Sestaveno: všechny knihovny a programy jsou v build/."
echo "Synchronizační programy zatím nejsou hotové; hlavní úloha (synchronizace dvou míst) přibude s nimi."
