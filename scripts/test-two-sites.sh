#!/usr/bin/env bash
# The README's walkthrough "Two sites with the services" as a CTest test, as root:
# its command blocks are taken from the README and run as written, both sites on this
# machine (each with its own data home and unit folder), with the default intervals.
# systemd is not needed: `systemctl start` runs the unit's ExecStart as its User=
# and Group= with its Environment= and UMask=, as systemd would, and `systemctl stop`
# sends SIGTERM. Then, with the services running as the service account:
#   - a change at Praha is in Brno's profile within the time the README states;
#   - a tool run as root that writes the machine registry leaves it readable to the
#     services, and the next change arrives too;
#   - the planner never leaves a finished tool unreaped;
#   - Repair runs as a planner task of the service account;
#   - a package that comes to Brno by FTP (a private pyftpdlib server) makes Brno's
#     monitor start the installed Tern with its export template, and Brno's change
#     reaches Praha's monitor and profile;
#   - every service ends on SIGTERM.
#   scripts/test-two-sites.sh BUILD_DIR README
set -uo pipefail
build="$1"
readme="$2"
if [ "$(id -u)" -ne 0 ]; then
  echo "Test potřebuje účet root (zakládá účet služeb); vynechán."
  exit 77
fi
for tool in setpriv useradd userdel iconv cmake; do
  command -v "$tool" >/dev/null || { echo "Chybí program $tool; vynechán."; exit 77; }
done
/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null || { echo "Chybí pyftpdlib; vynechán."; exit 77; }

# A service account of this test only (the walkthrough's own is "pellane").
ACCOUNT=pellanetwo
work=$(mktemp -d /tmp/pellane-two-sites.XXXXXX)
chmod 0755 "$work"
failures=0
fail() { echo "CHYBA TESTU: $*"; failures=$((failures + 1)); }
declare -A SERVICE_PID=()
# What the services wrote, when something failed.
dump_logs() {
  local f
  for f in "$work"/out/*.out "$work"/*/data/Lapwing.log "$work"/*/data/KestrelSrvc.log; do
    [ -s "$f" ] && { echo "== $f"; tail -n 20 "$f"; }
  done
  for f in "$work"/*/data/Planner.csv "$work"/*/data/Kestrel.csv "$work"/*/data/Tern.csv "$work"/*/data/Repair.csv; do
    [ -s "$f" ] && { echo "== $f"; iconv -f CP1250 -t UTF-8 "$f" | tail -n 20; }
  done
}
cleanup() {
  local rc=$? unit pid
  [ -z "${BLOCK:-}" ] || echo "CHYBA TESTU: příkaz bloku $BLOCK návodu selhal (stav $rc)"
  [ "$rc" -eq 0 ] || dump_logs
  for unit in "${!SERVICE_PID[@]}"; do
    pid=${SERVICE_PID[$unit]}
    kill -KILL "$pid" 2>/dev/null || true
  done
  [ -z "${FTP_PID:-}" ] || kill -KILL "$FTP_PID" 2>/dev/null || true
  pkill -KILL -u "$ACCOUNT" 2>/dev/null || true
  for _ in $(seq 600); do pgrep -u "$ACCOUNT" >/dev/null || break; sleep 0.1; done
  userdel "$ACCOUNT" >/dev/null 2>&1 || true
  getent group "$ACCOUNT" >/dev/null && groupdel "$ACCOUNT" >/dev/null 2>&1
  rm -rf "$work"
}
# An account left by a killed earlier run goes first.
if getent passwd "$ACCOUNT" >/dev/null; then
  pkill -KILL -u "$ACCOUNT" 2>/dev/null || true
  userdel "$ACCOUNT" >/dev/null 2>&1 || true
fi
getent group "$ACCOUNT" >/dev/null && groupdel "$ACCOUNT" >/dev/null 2>&1
export PELLANE_TASK_TABLE="PELLANE-TWOSITES-$$"
trap cleanup EXIT

# --- The walkthrough's blocks --------------------------------------------------------
# Each fenced block after a line "<!-- two-sites: KIND -->": variables (not run: the
# test sets the same names), install (the test installs its own build), both (run at
# each site), praha, brno (run at that site).
mkdir -p "$work/blocks"
awk -v dir="$work/blocks" '
  /^<!-- two-sites: [a-z]+ -->$/ { kind = $3; next }
  kind != "" && /^```/ && !inside { inside = 1; n++; file = sprintf("%s/%02d-%s.sh", dir, n, kind); next }
  inside && /^```/ { inside = 0; kind = ""; close(file); next }
  inside { print > file }
' "$readme"
mapfile -t blocks < <(ls "$work/blocks")
[ "${#blocks[@]}" -ge 5 ] || { fail "README: návod pro dvě místa nenalezen (${#blocks[@]} bloků)"; exit 1; }
limit=$(sed -n 's/^<!-- two-sites: limit \([0-9]*\) s -->$/\1/p' "$readme")
[ -n "$limit" ] || { fail "README: návod neuvádí, za jak dlouho změna dorazí (<!-- two-sites: limit N s -->)"; exit 1; }

PREFIX="$work/prefix"
ETC="$PREFIX/etc/pellane"
SHARED="$work/shared"
PASSWORD="$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
# The installed programs find their registry themselves; the variable is kept for a
# build configured with another prefix.
export PELLANE_ETC="$ETC"
site_dir() { echo "$work/$1"; }
# The names the variables block assigns must be the ones the test sets.
variables=$(cat "$work"/blocks/*-variables.sh 2>/dev/null | sed -n 's/^\([A-Z_]*\)=.*/\1/p')
for name in $variables; do
  case "$name" in
    PREFIX|ETC|ACCOUNT|DATA|PARTNER_DATA|SHARED|PASSWORD|UNITS|FTP_HOST|FTP_PORT|FTP_ACCOUNT|FTP_PASSWORD) ;;
    *) fail "README: proměnnou $name návodu test nenastavuje" ;;
  esac
done

# --- systemctl without systemd ---------------------------------------------------------
mkdir -p "$work/out"
unit_value() { sed -n "s/^$2=//p" "$1" | tail -n 1; }
unquote() { local v="$1"; v="${v#\"}"; echo "${v%\"}"; }
start_unit() {
  local unit="${1%.service}" file user group umask_value exec env=() line
  # A running unit stays as it is (as systemd leaves it).
  if [ -n "${SERVICE_PID[$SITE-$unit]:-}" ] && kill -0 "${SERVICE_PID[$SITE-$unit]}" 2>/dev/null; then return 0; fi
  file="$UNITS/$unit.service"
  [ -f "$file" ] || { echo "Jednotka $file neexistuje." >&2; return 1; }
  user=$(unit_value "$file" User)
  group=$(unit_value "$file" Group)
  umask_value=$(unit_value "$file" UMask)
  exec=$(unquote "$(unit_value "$file" ExecStart)")
  while IFS= read -r line; do env+=("$(unquote "$line")"); done < <(sed -n 's/^Environment=//p' "$file")
  # As systemd: the account's home and a clean environment; the task table is this test's.
  # The account's home is the data home pellane-setup gave it at that site's machine (here
  # both sites share one account, made at Praha): the single-instance locks below it are
  # each site's own, as on two machines.
  local home
  home=$(getent passwd "$user" | cut -d: -f6)
  [ "$user" != "$ACCOUNT" ] || home="$DATA"
  (
    umask "${umask_value:-0022}"
    cd /
    exec setpriv --reuid="$user" --regid="$group" --init-groups \
      env -i PATH=/usr/bin:/bin HOME="$home" USER="$user" LANG=C.UTF-8 \
      PELLANE_TASK_TABLE="$PELLANE_TASK_TABLE" "${env[@]}" "$exec"
  ) >"$work/out/$SITE-$unit.out" 2>&1 &
  SERVICE_PID[$SITE-$unit]=$!
  # Started once it has said so (its signal handling is set up by then), at most a minute.
  local start=$SECONDS
  until [ -s "$work/out/$SITE-$unit.out" ]; do
    kill -0 "${SERVICE_PID[$SITE-$unit]}" 2>/dev/null || break
    [ $((SECONDS - start)) -lt 60 ] || break
    sleep 0.1
  done
}
stop_unit() {
  local key="$SITE-${1%.service}" pid rc=0
  pid=${SERVICE_PID[$key]:-}
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null
  # systemd gives a service 90 s (TimeoutStopSec).
  for _ in $(seq 900); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "služba $key neskončila do 90 s po SIGTERM"
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "služba $key skončila se stavem $rc: $(tail -n 5 "$work/out/$key.out")"
  unset "SERVICE_PID[$key]"
}
systemctl() {
  local verb="$1" unit
  shift
  case "$verb" in
    start) for unit in "$@"; do start_unit "$unit" || return 1; done ;;
    stop) for unit in "$@"; do stop_unit "$unit"; done ;;
    restart) for unit in "$@"; do stop_unit "$unit"; start_unit "$unit" || return 1; done ;;
    daemon-reload|enable) ;;
    *) echo "systemctl $verb: v testu nepodporováno" >&2; return 1 ;;
  esac
}

# --- Run them ------------------------------------------------------------------------
at_site() {  # SITE: the variables of that site
  SITE="$1"
  DATA="$(site_dir "$1")/data"
  UNITS="$(site_dir "$1")/units"
  export PELLANE_UNIT_DIR="$UNITS"
  case "$1" in
    praha) PARTNER_DATA="$(site_dir brno)/data" ;;
    brno) PARTNER_DATA="$(site_dir praha)/data" ;;
  esac
  mkdir -p "$UNITS"
}
# A command of a block that fails ends the test there (set -e), naming the block.
BLOCK=""
run_block() {  # FILE SITE
  at_site "$2"
  BLOCK="${1##*/} ($2)"
  echo "== $BLOCK"
  # shellcheck disable=SC1090
  source "$1"
  BLOCK=""
}
mkdir -p "$SHARED"
# The FTP server of step 6: a private pyftpdlib on a free port of 127.0.0.1 (it takes
# the port itself and says which), one account on one folder.
FTPROOT="$work/ftp"
mkdir -p "$FTPROOT"
FTP_HOST=127.0.0.1
FTP_ACCOUNT=brno
FTP_PASSWORD="$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')"
/usr/bin/python3 "$(dirname "$readme")/sync/testing/data/ftp_server.py" "$FTPROOT" "$FTP_ACCOUNT" "$FTP_PASSWORD" \
  >"$work/ftp.port" 2>"$work/ftp.err" &
FTP_PID=$!
disown "$FTP_PID"  # ended by the cleanup, without a word from the shell
start=$SECONDS
until [ -s "$work/ftp.port" ]; do
  kill -0 "$FTP_PID" 2>/dev/null && [ $((SECONDS - start)) -lt 60 ] ||
    { fail "server FTP nenaběhl: $(cat "$work/ftp.err")"; exit 1; }
  sleep 0.1
done
FTP_PORT=$(head -n 1 "$work/ftp.port")
set -e
for block in "${blocks[@]}"; do
  file="$work/blocks/$block"
  case "$block" in
    *-variables.sh) ;;
    *-install.sh)
      cmake --install "$build" --prefix "$PREFIX" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; exit 1; } ;;
    *-both.sh) run_block "$file" praha; run_block "$file" brno ;;
    *-praha.sh) run_block "$file" praha ;;
    *-brno.sh) run_block "$file" brno ;;
  esac
done
# Every step of the walkthrough can be run again: a second run of each block does
# nothing that breaks the sites and says in Czech what is in place already (the
# services keep running; the change below must still arrive). An IMAP account as
# HeronControl saves it into Brno's Heron.ini stays.
heron_ini="$(site_dir brno)/data/Heron.ini"
printf '[Heron.IMAP_0]\r\nTargetHost=imap.example.cz\r\nTargetPort=993\r\n' >>"$heron_ini"
heron_before=$(md5sum <"$heron_ini")
for block in "${blocks[@]}"; do
  file="$work/blocks/$block"
  case "$block" in
    *-both.sh) sites="praha brno" ;;
    *-praha.sh) sites=praha ;;
    *-brno.sh) sites=brno ;;
    *) continue ;;
  esac
  for site in $sites; do
    run_block "$file" "$site" >"$work/again-$site-$block.log" 2>&1
    cat "$work/again-$site-$block.log"
  done
done
again() {  # SITE BLOCK-KIND TEXT: the second run of that block said it
  grep -qF -- "$3" "$work"/again-"$1"-*-"$2".sh.log || fail "druhý běh bloku $2 ($1) neřekl '$3'"
}
# (Both sites share this machine's one service record, so each site's run rewrites
# it for its data home; Install.Programs checks what a second run says of it.)
for site in praha brno; do
  again "$site" both "Účet $ACCOUNT už existuje."
  again "$site" both "už je nastaveno; ponecháno."
done
again praha praha "Profil Praha (1) už existuje, nezměněn v $(site_dir praha)/data/Profiles/PRAHA"
again praha praha "Partner Brno (2) už je zapsán v $(site_dir praha)/data/Profiles/PRAHA, nezměněn"
again brno brno "Profil Brno (2) už existuje, nezměněn v $(site_dir brno)/data/Profiles/BRNO"
again brno brno "Partner Praha (1) už je zapsán v $(site_dir brno)/data/Profiles/BRNO, nezměněn"
if grep -q "INSERT INTO\|UNIQUE" "$work"/again-*.log; then fail "druhý běh návodu vypsal chybu SQL"; fi
[ "$(md5sum <"$heron_ini")" = "$heron_before" ] || fail "druhý běh návodu změnil Heron.ini (účty IMAP z HeronControl)"
again brno brno "Heron.ini už existuje; ponechán i s účty IMAP."
set +e
PRAHA_DATA="$(site_dir praha)/data"
BRNO_DATA="$(site_dir brno)/data"
lapwing=${SERVICE_PID[praha-PellanePlanner]:-}
kestrel=${SERVICE_PID[brno-PellaneKestrel]:-}
heron=${SERVICE_PID[brno-NorvantaHeron]:-}
[ -n "$lapwing" ] && [ -n "$kestrel" ] && [ -n "$heron" ] && [ -n "${SERVICE_PID[praha-PellaneKestrel]:-}" ] ||
  { fail "návod nespustil PellanePlanner a PellaneKestrel v Praze a PellaneKestrel a NorvantaHeron v Brně"; exit 1; }

as_account() { setpriv --reuid="$ACCOUNT" --regid="$ACCOUNT" --init-groups env HOME="$work" PELLANE_ETC="$ETC" "$@"; }
alive() {
  local key
  for key in praha-PellanePlanner praha-PellaneKestrel brno-PellaneKestrel brno-NorvantaHeron; do
    kill -0 "${SERVICE_PID[$key]}" 2>/dev/null || { fail "služba $key skončila: $(tail -n 5 "$work/out/$key.out")"; return 1; }
  done
}
# Waits until Brno's profile holds what Praha's holds (and the other way), at most the
# README's limit.
arrives() {  # WHAT [WHERE]
  local start=$SECONDS where="${2:-do Brna}"
  until as_account "$PREFIX/bin/PellSyncSites" compare "$PRAHA_DATA/Profiles/PRAHA" "$BRNO_DATA/Profiles/BRNO" >/dev/null 2>&1; do
    alive || return 1
    if [ $((SECONDS - start)) -gt "$limit" ]; then
      fail "$1 nedorazila $where do $limit s (README)"
      return 1
    fi
    sleep 1
  done
  echo "$1 dorazila $where za $((SECONDS - start)) s (README: nejvýše $limit s)."
}
# No child of the planner stays a zombie: one that a tool left is reaped at once.
no_zombies() {
  local start=$SECONDS
  while [ -n "$(ps --ppid "$lapwing" -o stat= 2>/dev/null | grep Z)" ]; do
    if [ $((SECONDS - start)) -ge 60 ]; then
      fail "plánovač nechal neuklizené procesy: $(ps --ppid "$lapwing" -o pid=,stat=,comm= | grep Z | tr '\n' ' ')"
      return 1
    fi
    sleep 0.2
  done
}

as_account "$PREFIX/bin/PellSyncSites" change "$PRAHA_DATA/Profiles/PRAHA" 1 25 >/dev/null || fail "změna v Praze"
arrives "První změna" || exit 1

# A tool run as root that writes the machine registry (a third profile).
before=$(stat -c '%U:%G %a' "$ETC/registry.ini")
"$PREFIX/bin/PellSyncSites" create "$work/dalsi/Profiles/DALSI" 3 Další >"$work/root.log" 2>&1 ||
  fail "PellSyncSites create jako root: $(cat "$work/root.log")"
after=$(stat -c '%U:%G %a' "$ETC/registry.ini")
[ "$before" = "$after" ] || fail "registry.ini po zápisu nástrojem roota: $after místo $before"
as_account "$PREFIX/bin/PellSyncSites" change "$PRAHA_DATA/Profiles/PRAHA" 1 10 >/dev/null || fail "druhá změna v Praze"
arrives "Druhá změna (po zápisu roota do registru)" || exit 1
grep -l "nelze číst" "$PRAHA_DATA/Lapwing.log" "$PRAHA_DATA/Tern.csv" "$BRNO_DATA/KestrelSrvc.log" 2>/dev/null &&
  fail "služby nemohly číst soubor (viz výše)"
no_zombies

# Step 6: a package from Praha comes to Brno's FTP folder (as Tern's SendDataFTP would
# upload it: a copy of one Brno imported). Brno's monitor downloads it and starts the
# installed Tern with "Brno pro Prahu"; Praha's monitor imports Brno's change.
as_account "$PREFIX/bin/PellSyncSites" change "$BRNO_DATA/Profiles/BRNO" 2 7 >/dev/null || fail "změna v Brně"
package=$(ls -t "$BRNO_DATA"/WorkSyn/*.xpb 2>/dev/null | head -n 1)
if [ -z "$package" ]; then
  fail "Brno nemá žádný přijatý balík pro server FTP"
else
  cp "$package" "$FTPROOT/Od Praha pro Brno_20261216_120000.xpk.part"
  mv "$FTPROOT/Od Praha pro Brno_20261216_120000.xpk.part" "$FTPROOT/Od Praha pro Brno_20261216_120000.xpk"
  arrives "Změna v Brně (balík přes FTP, export monitoru)" "do Prahy" || exit 1
  brno_log=$(iconv -f CP1250 -t UTF-8 "$BRNO_DATA/Kestrel.csv")
  grep -q '"FTP";"[^"]*";" -FTP účet brno - přijato 1 souborů z 1"' <<<"$brno_log" || fail "Brno nestáhl balík z FTP"
  grep -q '"EXPORT";"[^"]*";"-spuštěn export Brno pro Prahu"' <<<"$brno_log" || fail "monitor v Brně nespustil Tern"
  [ -z "$(ls -A "$FTPROOT")" ] || fail "balík zůstal na serveru FTP: $(ls "$FTPROOT")"
fi

# A longer run when asked (PELLANE_TWO_SITES_SOAK=seconds, not in CI): a change at
# Praha every few minutes, each must arrive; the services' memory, open files and the
# sites' files are shown at the start and the end, and open files must not pile up.
soak=${PELLANE_TWO_SITES_SOAK:-0}
if [ "$soak" -gt 0 ]; then
  fds() { ls "/proc/${SERVICE_PID[$1]}/fd" | wc -l; }
  sample() {  # LABEL
    local key
    for key in praha-PellanePlanner brno-PellaneKestrel brno-NorvantaHeron; do
      echo "$1 $key: $(sed -n 's/^VmRSS:[[:space:]]*//p' "/proc/${SERVICE_PID[$key]}/status") RSS, $(fds "$key") souborů"
    done
    echo "$1 soubory: sdílená složka $(ls "$SHARED" | wc -l), WorkSyn $(ls "$BRNO_DATA/WorkSyn" 2>/dev/null | wc -l);" \
      "data Praha $(du -sk "$PRAHA_DATA" | cut -f1) kB, Brno $(du -sk "$BRNO_DATA" | cut -f1) kB"
  }
  sample "Začátek:"
  declare -A fds_before=()
  for key in praha-PellanePlanner brno-PellaneKestrel brno-NorvantaHeron; do fds_before[$key]=$(fds "$key"); done
  # With PELLANE_TWO_SITES_SOAK_PLOVER=1 a Plover run of Brno's account imports the
  # package of the shared folder every few seconds beside the monitor, which watches
  # the same folder, and Tern, which writes it every minute: every run must end 0
  # (imported, or left to the run or monitor that holds it) or end 9 finding no
  # package, and no import is reported failed.
  plover_loop=""
  if [ "${PELLANE_TWO_SITES_SOAK_PLOVER:-0}" = 1 ]; then
    plover_ini="$BRNO_DATA/Plover.ini"
    printf '[Příjem]\r\nFileName=%s\r\nActionAfterImport=0\r\n' "$SHARED/Od Praha pro Brno.xpk" |
      iconv -f UTF-8 -t CP1250 >"$plover_ini"
    chown "$ACCOUNT:$ACCOUNT" "$plover_ini"
    plover=$PREFIX/bin/Plover
    [ -x "$plover" ] || plover=$PREFIX/lib/pellane/Plover
    (
      while :; do
        out=$(as_account env PELLANE_HOME="$BRNO_DATA" QT_QPA_PLATFORM=offscreen "$plover" "/INI=$plover_ini" \
          "/LOG=$BRNO_DATA/Plover.csv" "/TEMPLATE=Příjem" "/FILE=$SHARED/Od Praha pro Brno.xpk" /EXECUTE 2>&1)
        rc=$?
        echo "$out" >>"$work/out/plover.out"
        # A run started when no package waits (the monitor took it first) ends 9 with
        # "Nenalezen soubor …": no failure of an import here.
        [ "$rc" -eq 9 ] && grep -Eq "^(Nenalezen soubor .*Od Praha pro Brno\.xpk\.|Žádný balík nečeká na příjem\.)$" <<<"$out" && rc=none
        echo "$rc $(date +%T) $(tail -n 1 <<<"$out")" >>"$work/out/plover-runs.txt"
        sleep 5
      done
    ) &
    plover_loop=$!
  fi
  soak_end=$((SECONDS + soak))
  round=0
  while [ "$SECONDS" -lt "$soak_end" ]; do
    round=$((round + 1))
    as_account "$PREFIX/bin/PellSyncSites" change "$PRAHA_DATA/Profiles/PRAHA" 1 5 >/dev/null || fail "změna $round v Praze"
    arrives "Změna $round" || break
    no_zombies
    sample "Po změně $round:"
  done
  sample "Konec:"
  if [ -n "$plover_loop" ]; then
    kill "$plover_loop" 2>/dev/null
    wait "$plover_loop" 2>/dev/null
    # The run under way ends by itself (its import is one transaction), within two minutes.
    start=$SECONDS
    while pgrep -u "$ACCOUNT" -x Plover >/dev/null; do
      [ $((SECONDS - start)) -lt 120 ] || { fail "běh Ploveru neskončil do 120 s"; break; }
      sleep 0.2
    done
    echo "Plover: $(wc -l <"$work/out/plover-runs.txt") běhů, dovezl $(iconv -f CP1250 -t UTF-8 "$BRNO_DATA/Plover.csv" |
      grep -c "byl dokončen") balíků, monitor $(iconv -f CP1250 -t UTF-8 "$BRNO_DATA/Kestrel.csv" | grep -c "ukončeno zpracování")"
    failed_runs=$(grep -Evc '^(0|none) ' "$work/out/plover-runs.txt")
    [ "$failed_runs" -eq 0 ] || fail "Plover skončil $failed_runs× jinak než 0: $(grep -Ev '^(0|none) ' "$work/out/plover-runs.txt" | head -n 5 | tr '\n' ' ')"
    iconv -f CP1250 -t UTF-8 "$BRNO_DATA/Plover.csv" "$BRNO_DATA/Kestrel.csv" | grep -E "nepatří|se nezdařil|zpracování selhalo" &&
      fail "příjem hlášen jako nezdařený (viz výše)"
  fi
  for key in "${!fds_before[@]}"; do
    [ "$(fds "$key")" -le $((fds_before[$key] + 10)) ] ||
      fail "služba $key má otevřených souborů $(fds "$key"), na začátku ${fds_before[$key]}"
  done
fi

# Repair as a planner task of the service account: the nightly check made due now,
# with the export paused meanwhile (both use Praha's profile).
SITE=praha
systemctl stop PellanePlanner
# A Tern run goes on after the service stops (KillMode=process); it ends by itself.
start=$SECONDS
while pgrep -f "^$PREFIX/lib/pellane/Tern" >/dev/null; do
  [ $((SECONDS - start)) -lt 60 ] || { fail "Tern neskončil do minuty po zastavení plánovače"; break; }
  sleep 0.2
done
ini_set() {  # FILE SECTION KEY VALUE: one key of a CP1250 CR LF settings file
  awk -v s="[$2]" -v k="$3" -v v="$4" 'BEGIN { RS = "\r\n"; ORS = "\r\n" }
    /^\[/ { if (in_s && !done) { print k "=" v; done = 1 } in_s = ($0 == s) }
    in_s && index($0, k "=") == 1 { if (!done) print k "=" v; done = 1; next }
    { print }
    END { if (in_s && !done) print k "=" v }' "$1" >"$1.new" && cat "$1.new" >"$1" && rm -f "$1.new"
}
ini_set "$PRAHA_DATA/Planner.ini" 1 Enabled 0
ini_set "$PRAHA_DATA/Planner.ini" 2 FirstTime 0:00:00
ini_set "$PRAHA_DATA/Planner.ini" 2 MaxTime 24
# A daily run that failed (the profile held by another program at that moment) is
# tried again at the next check: the test waits for one that succeeds.
repair_rows() { iconv -f CP1250 -t UTF-8 "$PRAHA_DATA/Planner.csv" 2>/dev/null | grep -c "Noční kontrola.*Úloha dokončena (úspěch)"; }
repairs_before=$(repair_rows)
registry_before=$(md5sum <"$ETC/registry.ini")
at_site praha
systemctl start PellanePlanner
lapwing=${SERVICE_PID[praha-PellanePlanner]}
start=$SECONDS
until [ "$(repair_rows)" -gt "$repairs_before" ]; do
  if [ $((SECONDS - start)) -ge 300 ] || ! kill -0 "$lapwing" 2>/dev/null; then
    fail "úloha Repair plánovače neuspěla do 300 s"
    break
  fi
  sleep 1
done
if [ "$(repair_rows)" -gt "$repairs_before" ]; then
  echo "Repair jako úloha plánovače: $(iconv -f CP1250 -t UTF-8 "$PRAHA_DATA/Planner.csv" | grep "Noční kontrola" | tail -n 1)"
else
  fail "Repair jako úloha plánovače neuspěl; Repair.csv: $(iconv -f CP1250 -t UTF-8 "$PRAHA_DATA/Repair.csv" 2>/dev/null | tail -n 5)"
fi
[ "$(md5sum <"$ETC/registry.ini")" = "$registry_before" ] || fail "Repair jako služba měnil registr stroje"
no_zombies

SITE=praha; systemctl stop PellanePlanner PellaneKestrel
SITE=brno; systemctl stop PellaneKestrel NorvantaHeron
heron_log="$BRNO_DATA/Documents/Pellane/Import e-mailů z IMAP serveru/Heron.txt"
[ -s "$heron_log" ] || fail "Heron nezapsal protokol $heron_log"
if [ "$failures" -gt 0 ]; then
  echo "Dvě místa: $failures chyb."
  exit 1
fi
echo "Dvě místa podle README: v pořádku."
