#!/usr/bin/env bash
# The main job's failure road (a CTest test): given no time for the changes to arrive,
# the job names the step that failed as its last line, ends with status 1, and has
# stopped both services with SIGTERM (their own stop rows), none left running.
#   scripts/test-mainjob-failure.sh WORK [options of mainjob.sh]
set -uo pipefail
WORK="$1"
shift
out=$("$(dirname "$0")/mainjob.sh" --work "$WORK" "$@" --limit 0 2>&1)
rc=$?
printf '%s\n' "$out"
fail() { echo "CHYBA TESTU: $*"; exit 1; }
[ "$rc" -eq 1 ] || fail "stav $rc místo 1"
[ "$(printf '%s\n' "$out" | tail -n 1)" = "Hlavní úloha SELHALA v kroku: 5. první změna v Praze a její cesta do Brna" ] ||
  fail "poslední řádek neuvádí krok 5"
pids=$(printf '%s\n' "$out" | sed -n 's/^Lapwing: proces \([0-9]*\), KestrelSrvc: proces \([0-9]*\)$/\1 \2/p')
[ -n "$pids" ] || fail "služby nebyly spuštěny"
for pid in $pids; do
  ! kill -0 "$pid" 2>/dev/null || fail "služba $pid stále běží"
done
for log in praha/Lapwing.log brno/KestrelSrvc.log; do
  tail -n 1 "$WORK/$log" | tr -d '\r' | grep -q "Service stop$" || fail "$log nekončí řádkem Service stop"
done
echo "Selhání hlavní úlohy ohlášeno správně."
