#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs the system's main job:
# two sites (Praha and Brno) synchronise through a shared folder with the export
# program Tern and the import program Plover, both run unattended (/EXECUTE).
# With --postgresql both profiles are databases of a private PostgreSQL cluster.
set -euo pipefail
cd "$(dirname "$0")/.."
ENGINE=sqlite
case "${1:-}" in
  "") ;;
  --postgresql) ENGINE=postgresql ;;
  *) echo "Použití: scripts/main.sh [--postgresql]" >&2; exit 2 ;;
esac
scripts/setup.sh
scripts/build.sh

ROOT="$PWD"
BIN="$ROOT/build/bin"
WORK="$ROOT/build/mainjob"
rm -rf "$WORK"
mkdir -p "$WORK"/{etc,home,config,tmp,data,shared}
chmod 700 "$WORK/tmp"
# Everything the programs write stays in the work folder, never in the machine's settings.
export PELLANE_ETC="$WORK/etc" PELLANE_HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" TMPDIR="$WORK/tmp"
export XDG_RUNTIME_DIR="$WORK/tmp" HOME="$WORK"
unset DISPLAY WAYLAND_DISPLAY

PRAHA="$WORK/data/PRAHA"
BRNO="$WORK/data/BRNO"
if [ "$ENGINE" = postgresql ]; then
  # A private cluster: its own folder, Unix socket folder and free port, stopped at the end.
  PGBIN=/usr/lib/postgresql/15/bin
  [ -x "$PGBIN/initdb" ] || { echo "Chybí server PostgreSQL ($PGBIN); spusťte scripts/setup.sh." >&2; exit 1; }
  PGDIR=$(mktemp -d /tmp/pellane-pg.XXXXXX)
  AS=()
  if [ "$(id -u)" -eq 0 ]; then chown postgres "$PGDIR"; AS=(runuser -u postgres --); fi
  PGPORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  stop_cluster() { "${AS[@]}" "$PGBIN/pg_ctl" -D "$PGDIR/data" -m fast -w stop >/dev/null 2>&1 || true; rm -rf "$PGDIR"; }
  trap stop_cluster EXIT
  "${AS[@]}" "$PGBIN/initdb" -D "$PGDIR/data" -A trust -U postgres -E UTF8 --locale=C --no-sync >/dev/null
  "${AS[@]}" "$PGBIN/pg_ctl" -D "$PGDIR/data" -o "-k $PGDIR -c listen_addresses=127.0.0.1 -p $PGPORT" \
    -l "$PGDIR/log" -w start >/dev/null
  # The server's settings in the machine registry of the work folder (PIPE: its Unix socket).
  # LOCAL (the tools' connection) resolves to it through Protocol_Pipe.
  printf '[SOFTWARE\\PELLANE\\Server]\r\nProtocol_Pipe=i:1\r\n[SOFTWARE\\PELLANE\\Server\\PostgreSQL]\r\nSocketDir=s:%s\r\nPort=s:%s\r\nUser=s:postgres\r\n' \
    "$PGDIR" "$PGPORT" > "$WORK/etc/registry.ini"
  PRAHA="PIPE://Pellane@localhost\\PRAHA"
  BRNO="PIPE://Pellane@localhost\\BRNO"
  echo "== 0. Soukromý cluster PostgreSQL: $PGDIR, port $PGPORT"
fi

echo "== 1. Dva profily z produktových skriptů"
"$BIN/PellSyncSites" create "$PRAHA" 1 Praha
"$BIN/PellSyncSites" create "$BRNO" 2 Brno
echo "== 2. Praha a Brno jsou partneři"
"$BIN/PellSyncSites" partner "$PRAHA" 2 Brno "$BRNO"
"$BIN/PellSyncSites" partner "$BRNO" 1 Praha "$PRAHA"
echo "== 3. Změny v Praze"
"$BIN/PellSyncSites" change "$PRAHA" 1 25

PACKAGE="$WORK/shared/Od Praha pro Brno.xpk"
# A template's profile path: a folder of the embedded engine, or the server path as it is.
profile_path() { case "$1" in *://*) echo "$1" ;; *) echo "DIRECT://$1" ;; esac; }
# Tern's settings: one export template for Brno, written as the window would store it
# (INI files are CP1250).
iconv -f UTF-8 -t CP1250 > "$WORK/home/Tern.ini" <<INI
[MAIN]
ExportPath=$WORK/shared
DaysDeleted=365
SynEventMaxDay=180

[Praha pro Brno]
SourceProfilNum=1
SourceProfilName=PRAHA
SourceProfilPath=$(profile_path "$PRAHA")
Tables=FIRM,PERSON,TIMELINE,NOTE
FilterTime=0
Skip=0
FileName=$PACKAGE
SendDataEmail=0
SendDataFTP=0
DaysLog=7
DestProfilNum=2
DestProfilName=Brno
DestProfilPath=$(profile_path "$BRNO")
INI
iconv -f UTF-8 -t CP1250 > "$WORK/home/Plover.ini" <<INI
[MAIN]
ImportPath=$WORK/shared

[Balík z Prahy]
FileName=$PACKAGE
ActionAfterImport=0
DaysLog=7
INI

echo "== 4. Tern /EXECUTE: balík pro Brno do sdíleného adresáře"
"$BIN/Tern" /INI="$WORK/home/Tern.ini" /LOG="$WORK/home/Tern.csv" /TEMPLATE="Praha pro Brno" /EXECUTE
ls -l "$WORK/shared"
echo "== 5. Plover /EXECUTE v Brně"
"$BIN/Plover" /INI="$WORK/home/Plover.ini" /LOG="$WORK/home/Plover.csv" /TEMPLATE="Balík z Prahy" /EXECUTE
ls -l "$WORK/shared"

echo "== 6. Co dorazilo do Brna"
"$BIN/PellSyncSites" show "$BRNO"
echo "== Synchro.log"
iconv -f CP1250 -t UTF-8 "$WORK/home/Synchro.log"
echo "== Záznam nástrojů"
iconv -f CP1250 -t UTF-8 "$WORK/home/Tern.csv" | tail -n 4
iconv -f CP1250 -t UTF-8 "$WORK/home/Plover.csv" | tail -n 4

# The job failed unless the package was imported (Plover renames it to .xpb) and the
# firms changed at Praha arrived at Brno.
if ! ls "$WORK/shared/"*.xpb >/dev/null 2>&1 || \
   ! "$BIN/PellSyncSites" show "$BRNO" | grep -q "FIRM *: 25 "; then
  echo "Synchronizace se nezdařila: balík nebyl do Brna přijat." >&2
  exit 1
fi
echo "== Synchronizace Praha -> Brno proběhla."
