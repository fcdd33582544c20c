#!/usr/bin/env bash
# The main job without set-up and build (scripts/main.sh runs it after both; the
# end-to-end test runs it on its own): two sites synchronise unattended. Praha's
# planner service Lapwing runs Tern as a continuous task; Tern writes a package into
# the shared folder; Brno's monitor service KestrelSrvc takes it from there and
# imports it. Rows change at Praha twice while both services run; the job ends when
# Brno holds what Praha holds, or fails when the time limit passes first.
#
#   scripts/mainjob.sh [--postgresql] [--bin FOLDER] [--work FOLDER]
#                      [--interval MINUTES] [--check SECONDS] [--folder SECONDS]
#                      [--limit SECONDS]
#
# --postgresql  both profiles are databases of a private PostgreSQL cluster
# --bin         the programs (default build/bin)
# --work        the work folder, made anew (default build/mainjob)
# --interval    minutes between the end of one Tern run and the next (default 1;
#               0 runs it again at the planner's next check)
# --check       seconds between the planner's checks for due tasks (default 2)
# --folder      seconds between the monitor's checks of the shared folder (default 2;
#               a package is taken when two checks in a row saw it unchanged, so
#               Tern must not rewrite it faster than that)
# --limit       seconds each change may take to arrive at Brno (default 240)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
ENGINE=sqlite
BIN="$ROOT/build/bin"
WORK="$ROOT/build/mainjob"
INTERVAL=1
CHECK=2
FOLDER=2
LIMIT=240
usage() {
  echo "Použití: scripts/mainjob.sh [--postgresql] [--bin SLOŽKA] [--work SLOŽKA] [--interval MINUT]" \
    "[--check SEKUND] [--folder SEKUND] [--limit SEKUND]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --postgresql) ENGINE=postgresql ;;
    --bin) [ $# -ge 2 ] || usage; BIN="$(cd "$2" && pwd)"; shift ;;
    --work) [ $# -ge 2 ] || usage; WORK="$2"; shift ;;
    --interval) [[ "${2:-}" =~ ^[0-9]+$ ]] || usage; INTERVAL="$2"; shift ;;
    --check) [[ "${2:-}" =~ ^[0-9]+$ ]] || usage; CHECK="$2"; shift ;;
    --folder) [[ "${2:-}" =~ ^[0-9]+$ ]] || usage; FOLDER="$2"; shift ;;
    --limit) [[ "${2:-}" =~ ^[0-9]+$ ]] || usage; LIMIT="$2"; shift ;;
    *) usage ;;
  esac
  shift
done
for program in PellSyncSites Tern Lapwing KestrelSrvc; do
  [ -x "$BIN/$program" ] || { echo "Chybí program $BIN/$program; spusťte scripts/main.sh." >&2; exit 1; }
done

rm -rf "$WORK"
mkdir -p "$WORK"/{etc,config,tmp,data,shared,praha,brno}
WORK="$(cd "$WORK" && pwd)"
chmod 700 "$WORK/tmp"
# Everything the programs write stays in the work folder, never in the machine's
# settings; the two sites have program homes of their own (set per service below).
export PELLANE_ETC="$WORK/etc" XDG_CONFIG_HOME="$WORK/config" TMPDIR="$WORK/tmp"
export XDG_RUNTIME_DIR="$WORK/tmp" HOME="$WORK"
# The planner and the tools it starts meet in a task table of their own, not in the
# one of a planner that may run on this machine.
export PELLANE_TASK_TABLE="PELLANE-MAINJOB-$$"
unset DISPLAY WAYLAND_DISPLAY PELLANE_HOME
PRAHA_HOME="$WORK/praha"
BRNO_HOME="$WORK/brno"

STEP="příprava"
LAPWING=""
KESTREL=""
stop_cluster() { :; }
# Stops a service with SIGTERM, as systemd does, and waits for it (at most a minute).
stop_service() {
  local name="$1" pid="$2" rc=0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "Služba $name neskončila do minuty po SIGTERM; ukončena násilně." >&2
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return 1
  fi
  wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] || echo "Služba $name skončila s kódem $rc." >&2
  return "$rc"
}
stop_services() {
  local ok=0
  if [ -n "$LAPWING" ]; then stop_service Lapwing "$LAPWING" || ok=1; LAPWING=""; fi
  if [ -n "$KESTREL" ]; then stop_service KestrelSrvc "$KESTREL" || ok=1; KESTREL=""; fi
  return "$ok"
}
finish() {
  local rc=$?
  trap - EXIT INT TERM
  stop_services || true
  stop_cluster
  rm -f "/dev/shm/$PELLANE_TASK_TABLE" "/dev/shm/$PELLANE_TASK_TABLE.lock"
  if [ "$rc" -ne 0 ]; then echo "Hlavní úloha SELHALA v kroku: $STEP"; fi
  exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

PRAHA="$WORK/data/PRAHA"
BRNO="$WORK/data/BRNO"
if [ "$ENGINE" = postgresql ]; then
  STEP="soukromý cluster PostgreSQL"
  # A private cluster: its own folder, Unix socket folder and free port, stopped at the end.
  PGBIN=${PELL_PG_BINDIR:-/usr/lib/postgresql/15/bin}
  [ -x "$PGBIN/initdb" ] || { echo "Chybí server PostgreSQL ($PGBIN); spusťte scripts/setup.sh." >&2; exit 1; }
  PGDIR=$(mktemp -d /tmp/pellane-pg.XXXXXX)
  AS=()
  if [ "$(id -u)" -eq 0 ]; then chown postgres "$PGDIR"; AS=(runuser -u postgres --); fi
  PGPORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  stop_cluster() { "${AS[@]}" "$PGBIN/pg_ctl" -D "$PGDIR/data" -m fast -w stop >/dev/null 2>&1 || true; rm -rf "$PGDIR"; }
  "${AS[@]}" "$PGBIN/initdb" -D "$PGDIR/data" -A trust -U postgres -E UTF8 --locale=C --no-sync >/dev/null
  "${AS[@]}" "$PGBIN/pg_ctl" -D "$PGDIR/data" -o "-k $PGDIR -c listen_addresses=127.0.0.1 -p $PGPORT" \
    -l "$PGDIR/log" -w start >/dev/null
  # The server's settings in the machine registry of the work folder (PIPE: its Unix socket).
  # LOCAL (the tools' and the monitor's connection) resolves to it through Protocol_Pipe.
  printf '[SOFTWARE\\PELLANE\\Server]\r\nProtocol_Pipe=i:1\r\n[SOFTWARE\\PELLANE\\Server\\PostgreSQL]\r\nSocketDir=s:%s\r\nPort=s:%s\r\nUser=s:postgres\r\n' \
    "$PGDIR" "$PGPORT" > "$WORK/etc/registry.ini"
  PRAHA="PIPE://Pellane@localhost\\PRAHA"
  BRNO="PIPE://Pellane@localhost\\BRNO"
  echo "== 0. Soukromý cluster PostgreSQL: $PGDIR, port $PGPORT"
fi

STEP="1. profily Praha a Brno"
echo "== 1. Dva profily z produktových skriptů"
"$BIN/PellSyncSites" create "$PRAHA" 1 Praha
"$BIN/PellSyncSites" create "$BRNO" 2 Brno
STEP="2. partnerství Praha a Brno"
echo "== 2. Praha a Brno jsou partneři"
"$BIN/PellSyncSites" partner "$PRAHA" 2 Brno "$BRNO"
"$BIN/PellSyncSites" partner "$BRNO" 1 Praha "$PRAHA"

STEP="3. nastavení plánovače v Praze a monitoru v Brně"
echo "== 3. Plánovač v Praze spouští Tern nepřetržitě, monitor v Brně sleduje sdílený adresář"
# A template's profile path: a folder of the embedded engine, or the server path as it is.
profile_path() { case "$1" in *://*) echo "$1" ;; *) echo "DIRECT://$1" ;; esac; }
# INI files are CP1250 with CR LF, as the windows store them.
write_ini() { sed 's/$/\r/' | iconv -f UTF-8 -t CP1250 > "$1"; }
# Tern's export template for Brno (Praha's program home).
write_ini "$PRAHA_HOME/Tern.ini" <<INI
[MAIN]
ExportPath=$WORK/shared
DaysDeleted=365
SynEventMaxDay=180
MinimizeOnExecute=2

[Praha pro Brno]
SourceProfilNum=1
SourceProfilName=PRAHA
SourceProfilPath=$(profile_path "$PRAHA")
Tables=FIRM,PERSON,TIMELINE,NOTE
FilterTime=0
Skip=0
FileName=$WORK/shared/Od Praha pro Brno.xpk
SendDataEmail=0
SendDataFTP=0
DaysLog=7
DestProfilNum=2
DestProfilName=Brno
DestProfilPath=$(profile_path "$BRNO")
INI
# The planner's task: the template "Praha pro Brno" continuously ("nepřetržitě"),
# INTERVAL minutes after the end of the last run, without a first date (due at once);
# the planner looks for due tasks every CHECK seconds.
write_ini "$PRAHA_HOME/Planner.ini" <<INI
[MAIN]
CheckInterval=$CHECK
LastTask=1

[1]
Type=TERN
Description=Export Praha pro Brno
Enabled=1
ExeFileName=$BIN/Tern
ExeParameters=/TEMPLATE="Praha pro Brno"
Periodicity=1
PeriodPermanent=$INTERVAL
TimeOut=10
INI
# Brno's monitor: the shared folder checked every FOLDER seconds from the start, the
# packages collected in its work folder and imported there (renamed to .xpb).
write_ini "$BRNO_HOME/Kestrel.ini" <<INI
[MAIN]
WorkPath=$BRNO_HOME/WorkSyn
StartDelay=1
FolderInterval=$FOLDER
FolderCount=1
FolderPath_1=$WORK/shared
FolderEnabled_1=1
MailCount=0
FTPCount=0
ActionAfterImport=0
INI

STEP="4. spuštění služeb Lapwing a KestrelSrvc"
echo "== 4. Služby Lapwing (Praha) a KestrelSrvc (Brno) běží na popředí"
PELLANE_HOME="$PRAHA_HOME" "$BIN/Lapwing" > "$WORK/Lapwing.out" 2>&1 &
LAPWING=$!
PELLANE_HOME="$BRNO_HOME" "$BIN/KestrelSrvc" > "$WORK/KestrelSrvc.out" 2>&1 &
KESTREL=$!
echo "Lapwing: proces $LAPWING, KestrelSrvc: proces $KESTREL"

services_alive() {
  kill -0 "$LAPWING" 2>/dev/null || { echo "Služba Lapwing neběží." >&2; return 1; }
  kill -0 "$KESTREL" 2>/dev/null || { echo "Služba KestrelSrvc neběží." >&2; return 1; }
}
# Waits until Brno holds what Praha holds (row counts and the firms' checksum), at
# most LIMIT seconds; fails at once when a service has ended.
wait_for_brno() {
  local start=$SECONDS
  until "$BIN/PellSyncSites" compare "$PRAHA" "$BRNO" >/dev/null 2>&1; do
    services_alive || return 1
    if [ $((SECONDS - start)) -ge "$LIMIT" ]; then
      echo "Změny z Prahy nedorazily do Brna do $LIMIT s." >&2
      return 1
    fi
    sleep 1
  done
  echo "Dorazilo do Brna za $((SECONDS - start)) s."
}

STEP="5. první změna v Praze a její cesta do Brna"
echo "== 5. První změna v Praze"
"$BIN/PellSyncSites" change "$PRAHA" 1 25
wait_for_brno
STEP="6. druhá změna v Praze a její cesta do Brna"
echo "== 6. Druhá změna v Praze"
"$BIN/PellSyncSites" change "$PRAHA" 1 10
wait_for_brno

STEP="7. zastavení služeb"
echo "== 7. Zastavení služeb (SIGTERM)"
stop_services

STEP="8. výpis výsledků"
# A log as text: CSV rows with their columns separated by " | ".
show_log() {
  if [ -f "$1" ]; then iconv -f CP1250 -t UTF-8 "$1" | sed 's/\r$//; s/^"//; s/"$//; s/";"/ | /g'; else echo "(soubor $1 chybí)"; fi
}
echo "== Záznam plánovače (Praha: Planner.csv, Lapwing.log)"
show_log "$PRAHA_HOME/Planner.csv"
show_log "$PRAHA_HOME/Lapwing.log"
echo "== Záznam monitoru (Brno: Kestrel.csv bez kontrol, které nic nepřevzaly; KestrelSrvc.log)"
# A check of the folder writes two rows; the checks that took nothing are only counted.
show_log "$BRNO_HOME/Kestrel.csv" | awk -F' [|] ' '
  $2 == "DIR" && $4 ~ /^Kontrola adresáře/ { check = $0; next }
  $2 == "DIR" && $4 ~ /převzato 0 souborů/ { check = ""; empty++; next }
  check != "" { print check; check = "" }
  { print }
  END { if (empty) printf "(vynechané kontroly sdíleného adresáře bez nového balíku: %d)\n", empty }'
show_log "$BRNO_HOME/KestrelSrvc.log"
for out in Lapwing KestrelSrvc; do
  if [ -s "$WORK/$out.out" ]; then echo "== Výstup služby $out"; cat "$WORK/$out.out"; fi
done
echo "== Převzaté balíky (pracovní adresář monitoru $BRNO_HOME/WorkSyn)"
ls -l "$BRNO_HOME/WorkSyn"
echo "== Brno proti Praze"
"$BIN/PellSyncSites" compare "$PRAHA" "$BRNO"
imported=$(find "$BRNO_HOME/WorkSyn" -maxdepth 1 -name '*.xpb' | wc -l)
echo "Hlavní úloha proběhla úspěšně: obě změny z Prahy dorazily do Brna bez obsluhy (převzato balíků: $imported)."
