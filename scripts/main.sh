#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs the system's main job:
# two sites (Praha and Brno) synchronise through a shared folder with the export
# program Tern and the import program Plover, both run unattended (/EXECUTE).
set -euo pipefail
cd "$(dirname "$0")/.."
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
export XDG_RUNTIME_DIR="$WORK/tmp"
unset DISPLAY WAYLAND_DISPLAY

echo "== 1. Dva profily z produktových skriptů"
"$BIN/PellSyncSites" create "$WORK/data/PRAHA" 1 Praha
"$BIN/PellSyncSites" create "$WORK/data/BRNO" 2 Brno
echo "== 2. Praha a Brno jsou partneři"
"$BIN/PellSyncSites" partner "$WORK/data/PRAHA" 2 Brno "$WORK/data/BRNO"
"$BIN/PellSyncSites" partner "$WORK/data/BRNO" 1 Praha "$WORK/data/PRAHA"
echo "== 3. Změny v Praze"
"$BIN/PellSyncSites" change "$WORK/data/PRAHA" 1 25

PACKAGE="$WORK/shared/Od Praha pro Brno.xpk"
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
SourceProfilPath=DIRECT://$WORK/data/PRAHA
Tables=FIRM,PERSON,TIMELINE,NOTE
FilterTime=0
Skip=0
FileName=$PACKAGE
SendDataEmail=0
SendDataFTP=0
DaysLog=7
DestProfilNum=2
DestProfilName=Brno
DestProfilPath=DIRECT://$WORK/data/BRNO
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
"$BIN/PellSyncSites" show "$WORK/data/BRNO"
echo "== Synchro.log"
iconv -f CP1250 -t UTF-8 "$WORK/home/Synchro.log"
echo "== Záznam nástrojů"
iconv -f CP1250 -t UTF-8 "$WORK/home/Tern.csv" | tail -n 4
iconv -f CP1250 -t UTF-8 "$WORK/home/Plover.csv" | tail -n 4

# The job failed unless the package was imported (Plover renames it to .xpb) and the
# firms changed at Praha arrived at Brno.
if ! ls "$WORK/shared/"*.xpb >/dev/null 2>&1 || \
   ! "$BIN/PellSyncSites" show "$WORK/data/BRNO" | grep -q "FIRM *: 25 "; then
  echo "Synchronizace se nezdařila: balík nebyl do Brna přijat." >&2
  exit 1
fi
echo "== Synchronizace Praha -> Brno proběhla."
