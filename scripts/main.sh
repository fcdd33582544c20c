#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs the system's main job
# (scripts/mainjob.sh): two sites, Praha and Brno, synchronise unattended. Praha's
# planner service Lapwing runs the export Tern on a schedule, Brno's monitor service
# KestrelSrvc takes the packages from the shared folder and imports them.
#   scripts/main.sh               embedded profiles, packages through a shared folder
#   scripts/main.sh --postgresql  both profiles are databases of a private PostgreSQL cluster
#   scripts/main.sh --mail        the packages go by e-mail (local aiosmtpd and dovecot, POP3)
#   scripts/main.sh --ftp         the packages go by FTP (local pyftpdlib)
# The options may be combined.
set -euo pipefail
cd "$(dirname "$0")/.."
for option in "$@"; do
  case "$option" in
    --postgresql|--mail|--ftp) ;;
    *) echo "Použití: scripts/main.sh [--postgresql] [--mail] [--ftp]" >&2; exit 2 ;;
  esac
done
scripts/setup.sh
scripts/build.sh
exec scripts/mainjob.sh "$@"
