#!/usr/bin/env bash
# The main job without set-up and build (scripts/main.sh runs it after both; the
# end-to-end test runs it on its own): two sites synchronise unattended. Praha's
# planner service Lapwing runs Tern as a continuous task; Tern writes a package into
# the shared folder; Brno's monitor service KestrelSrvc takes it from there and
# imports it. Rows change at Praha twice while both services run; the job ends when
# Brno holds what Praha holds, or fails when the time limit passes first.
#
#   scripts/mainjob.sh [--postgresql] [--mail] [--ftp] [--bin FOLDER] [--work FOLDER]
#                      [--interval MINUTES] [--check SECONDS] [--folder SECONDS]
#                      [--limit SECONDS]
#
# --postgresql  both profiles are databases of a private PostgreSQL cluster
# --mail        Tern sends the packages by e-mail (aiosmtpd on 127.0.0.1,
#               mainjob-smtp.py, delivers into a mailbox of a private dovecot), the
#               monitor takes them by POP3
# --ftp         Tern uploads the packages to a private pyftpdlib server, the monitor
#               downloads them from there
#               (with --mail or --ftp the packages go only that way, not through the
#               shared folder; with both, Tern runs twice, the second after the first,
#               which needs an --interval of at least 1)
# --bin         the programs (default build/bin)
# --work        the work folder, made anew (default build/mainjob); an existing one
#               is removed only when it is empty or an earlier run's
# --interval    minutes between the end of one Tern run and the next (default 1;
#               0 runs it again at the planner's next check)
# --check       seconds between the planner's checks for due tasks (default 2)
# --folder      seconds between the monitor's checks of the shared folder (default 2;
#               a package in a folder is taken at the first check that finds it a
#               complete ZIP, however often Tern rewrites it); the mailbox
#               and the FTP folder are checked at every fourth folder check
# --limit       seconds each change may take to arrive at Brno (default 240)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
ENGINE=sqlite
MAIL=0
FTP=0
BIN="$ROOT/build/bin"
WORK="$ROOT/build/mainjob"
INTERVAL=1
CHECK=2
FOLDER=2
LIMIT=240
usage() {
  echo "Použití: scripts/mainjob.sh [--postgresql] [--mail] [--ftp] [--bin SLOŽKA] [--work SLOŽKA] [--interval MINUT]" \
    "[--check SEKUND] [--folder SEKUND] [--limit SEKUND]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --postgresql) ENGINE=postgresql ;;
    --mail) MAIL=1 ;;
    --ftp) FTP=1 ;;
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
if [ "$MAIL" = 1 ] && [ "$FTP" = 1 ] && [ "$INTERVAL" = 0 ]; then
  # The FTP task runs after the e-mail task has ended; a task due at every check
  # would start again first, every time.
  echo "Volby --mail a --ftp spolu potřebují --interval alespoň 1." >&2
  exit 2
fi
for program in PellSyncSites Tern Lapwing KestrelSrvc; do
  [ -x "$BIN/$program" ] || { echo "Chybí program $BIN/$program; spusťte scripts/main.sh." >&2; exit 1; }
done

# A folder that holds anything but an earlier run's work (its mark, or the profiles and
# the shared folder of the runs before the mark) is never removed.
earlier_run() { [ -f "$1/.pellane-mainjob" ] || { [ -d "$1/data" ] && [ -d "$1/shared" ]; }; }
if [ -d "$WORK" ] && [ -n "$(ls -A "$WORK")" ] && ! earlier_run "$WORK"; then
  echo "Složka $WORK není pracovní složkou hlavní úlohy a není prázdná; zvolte jinou (--work)." >&2
  exit 2
fi
# A run killed outright (SIGKILL, a time limit) could not stop its private cluster:
# the next run over the same work folder stops it.
if [ -f "$WORK/.pellane-pg-cluster" ]; then
  stale=$(cat "$WORK/.pellane-pg-cluster")
  case "$stale" in
    /tmp/pellane-pg.*)
      if [ -f "$stale/data/postmaster.pid" ]; then
        pgbin=${PELL_PG_BINDIR:-/usr/lib/postgresql/15/bin}
        if [ "$(id -u)" -eq 0 ]; then
          runuser -u postgres -- "$pgbin/pg_ctl" -D "$stale/data" -m immediate -w stop >/dev/null 2>&1 || true
        else
          "$pgbin/pg_ctl" -D "$stale/data" -m immediate -w stop >/dev/null 2>&1 || true
        fi
      fi
      rm -rf "$stale" ;;
  esac
fi
rm -rf "$WORK"
mkdir -p "$WORK"/{etc,config,tmp,data,shared,praha,brno}
touch "$WORK/.pellane-mainjob"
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
SERVERS=()       # process ids of the mail and FTP servers
SERVER_DIRS=()   # their folders outside the work folder
# How many "Service start" rows the log File holds (none when it does not exist).
service_starts() {
  local n
  n=$(grep -c "Service start" "$1" 2>/dev/null)
  echo "${n:-0}"
}
# Stops a service with SIGTERM, as systemd does, and waits for it (at most a minute).
# A SIGTERM that comes before the program has set up its signal handling ends it
# at once, without its stop row: first it is waited for (at most a minute) until it
# has written one start row more than Before in its log Log.
stop_service() {
  local name="$1" pid="$2" log="$3" before="$4" rc=0
  for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || break
    [ "$(service_starts "$log")" -gt "$before" ] && break
    sleep 0.1
  done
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
# The Tern runs that the planner started (a stopped planner leaves them running):
# the processes of the program Tern with this job's task table.
planner_tools() {
  local proc
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/exe" 2>/dev/null)" = "$BIN/Tern" ] || continue
    tr '\0' '\n' < "$proc/environ" 2>/dev/null | grep -qx "PELLANE_TASK_TABLE=$PELLANE_TASK_TABLE" && echo "${proc#/proc/}"
  done
  return 0
}
stop_services() {
  local ok=0
  if [ -n "$LAPWING" ]; then stop_service Lapwing "$LAPWING" "$PRAHA_HOME/Lapwing.log" "$LAPWING_STARTS" || ok=1; LAPWING=""; fi
  if [ -n "$KESTREL" ]; then stop_service KestrelSrvc "$KESTREL" "$BRNO_HOME/KestrelSrvc.log" "$KESTREL_STARTS" || ok=1; KESTREL=""; fi
  # A Tern run still going ends by itself (at most a minute); then the task table goes.
  for _ in $(seq 600); do [ -n "$(planner_tools)" ] || break; sleep 0.1; done
  [ -z "$(planner_tools)" ] || { echo "Tern spuštěný plánovačem neskončil do minuty." >&2; ok=1; }
  return "$ok"
}
finish() {
  local rc=$?
  trap - EXIT INT TERM
  stop_services || true
  stop_cluster
  for pid in "${SERVERS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  for dir in "${SERVER_DIRS[@]}"; do rm -rf "$dir"; done
  own="$(getent passwd "$(id -u)" | cut -d: -f6)/.local/state/pellane"  # the account's own folder
  rm -f "$own/$PELLANE_TASK_TABLE.shm" "$own/$PELLANE_TASK_TABLE.shm.lock"
  if [ "$rc" -ne 0 ]; then echo "Hlavní úloha SELHALA v kroku: $STEP"; fi
  exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A port that was free a moment ago (the servers started with it retry on a clash).
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

PRAHA="$WORK/data/PRAHA"
BRNO="$WORK/data/BRNO"
if [ "$ENGINE" = postgresql ]; then
  STEP="soukromý cluster PostgreSQL"
  # A private cluster: its own folder, Unix socket folder and free port, stopped at the end.
  PGBIN=${PELL_PG_BINDIR:-/usr/lib/postgresql/15/bin}
  [ -x "$PGBIN/initdb" ] || { echo "Chybí server PostgreSQL ($PGBIN); spusťte scripts/setup.sh." >&2; exit 1; }
  PGDIR=$(mktemp -d /tmp/pellane-pg.XXXXXX)
  echo "$PGDIR" > "$WORK/.pellane-pg-cluster"
  AS=()
  if [ "$(id -u)" -eq 0 ]; then chown postgres "$PGDIR"; AS=(runuser -u postgres --); fi
  stop_cluster() { "${AS[@]}" "$PGBIN/pg_ctl" -D "$PGDIR/data" -m fast -w stop >/dev/null 2>&1 || true; rm -rf "$PGDIR"; }
  "${AS[@]}" "$PGBIN/initdb" -D "$PGDIR/data" -A trust -U postgres -E UTF8 --locale=C --no-sync >/dev/null
  # A free port chosen by a probe may be taken before the server binds it: up to five tries.
  for attempt in 1 2 3 4 5; do
    PGPORT=$(free_port)
    if "${AS[@]}" "$PGBIN/pg_ctl" -D "$PGDIR/data" -o "-k $PGDIR -c listen_addresses=127.0.0.1 -p $PGPORT" \
      -l "$PGDIR/log" -w start >/dev/null; then
      break
    fi
    [ "$attempt" -lt 5 ] || { cat "$PGDIR/log" >&2; exit 1; }
  done
  # The server's settings in the machine registry of the work folder (PIPE: its Unix socket).
  # LOCAL (the tools' and the monitor's connection) resolves to it through Protocol_Pipe.
  printf '[SOFTWARE\\PELLANE\\Server]\r\nProtocol_Pipe=i:1\r\n[SOFTWARE\\PELLANE\\Server\\PostgreSQL]\r\nSocketDir=s:%s\r\nPort=s:%s\r\nUser=s:postgres\r\n' \
    "$PGDIR" "$PGPORT" > "$WORK/etc/registry.ini"
  PRAHA="PIPE://Pellane@localhost\\PRAHA"
  BRNO="PIPE://Pellane@localhost\\BRNO"
  echo "== 0. Soukromý cluster PostgreSQL: $PGDIR, port $PGPORT"
fi

# The packages' own password, as the installation asks (the built-in default is
# known to every installation), made at random for the run.
printf '[SOFTWARE\\PELLANE\\Server\\Keys]\r\nPackagePassword=s:%s\r\n' \
  "$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')" >> "$WORK/etc/registry.ini"
chmod 600 "$WORK/etc/registry.ini"

STEP="1. profily Praha a Brno"
echo "== 1. Dva profily z produktových skriptů"
"$BIN/PellSyncSites" create "$PRAHA" 1 Praha
"$BIN/PellSyncSites" create "$BRNO" 2 Brno
STEP="2. partnerství Praha a Brno"
echo "== 2. Praha a Brno jsou partneři"
"$BIN/PellSyncSites" partner "$PRAHA" 2 Brno "$BRNO"
"$BIN/PellSyncSites" partner "$BRNO" 1 Praha "$PRAHA"

STEP="3. nastavení plánovače v Praze a monitoru v Brně"
echo "== 3. Plánovač v Praze spouští Tern nepřetržitě, monitor v Brně sleduje sdílený adresář, poštu a FTP podle voleb"
# A template's profile path: a folder of the embedded engine, or the server path as it is.
profile_path() { case "$1" in *://*) echo "$1" ;; *) echo "DIRECT://$1" ;; esac; }
# INI files are CP1250 with CR LF, as the windows store them.
write_ini() { sed 's/$/\r/' | iconv -f UTF-8 -t CP1250 > "$1"; }
# Starts a server that takes a free port itself and prints it as its first line
# (the rest of its output goes to OUT); PORT is set to it. At most a minute.
start_server() {  # OUT command...
  local out="$1" pid start=$SECONDS
  shift
  "$@" > "$out" 2>&1 &
  pid=$!
  SERVERS+=("$pid")
  while [ $((SECONDS - start)) -lt 60 ]; do
    # The server's shell may not have made the file yet: no line is no port, not a failure.
    PORT=$(head -n 1 "$out" 2>/dev/null || true)
    [[ "$PORT" =~ ^[0-9]+$ ]] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "Server $1 se nespustil:" >&2
  cat "$out" >&2
  return 1
}
# True when the server on the port greets with a line that holds Greeting (the
# caller waits for it): a port chosen by a probe may have gone to another program meanwhile.
has_greeting() (  # PORT GREETING
  exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
  IFS= read -r -t 5 line <&3 || exit 1
  [[ "$line" == *"$2"* ]]
) 2>/dev/null
# A stored password: the text's CP1250 bytes XOR the key, as upper-case hex.
scramble() { /usr/bin/python3 -c 'import sys; print("".join("%02X" % (b ^ int(sys.argv[2])) for b in sys.argv[1].encode("cp1250")))' "$1" "$2"; }
random_password() { /usr/bin/python3 -c 'import secrets; print(secrets.token_urlsafe(12))'; }

if [ "$MAIL" = 1 ]; then
  STEP="3a. poštovní server (dovecot, aiosmtpd)"
  # Brno's mailbox "brno" on a private dovecot (POP3 only, no TLS: 127.0.0.1); aiosmtpd
  # delivers what Tern sends into its Maildir. As root the mail belongs to nobody, as
  # dovecot wants no mail of root.
  MAILROOT=$(mktemp -d /tmp/pellane-mail.XXXXXX)
  SERVER_DIRS+=("$MAILROOT")
  chmod 755 "$MAILROOT"
  MAIL_PASSWORD=$(random_password)
  mkdir -p "$MAILROOT"/{run,state,home/brno/Maildir/{cur,new,tmp}}
  printf 'brno:{PLAIN}%s\n' "$MAIL_PASSWORD" > "$MAILROOT/passwd"
  chmod 644 "$MAILROOT/passwd"
  if [ "$(id -u)" -eq 0 ]; then
    MAIL_USER=nobody MAIL_GROUP=nogroup
    DOVECOT_USERS=""
    AS_MAIL=(runuser -u nobody --)
  else
    MAIL_USER=$(id -un) MAIL_GROUP=$(id -gn)
    DOVECOT_USERS="default_internal_user = $MAIL_USER
default_internal_group = $MAIL_GROUP
default_login_user = $MAIL_USER
"
    AS_MAIL=()
  fi
  [ "$(id -u)" -ne 0 ] || chown -R "$MAIL_USER:$MAIL_GROUP" "$MAILROOT/home"
  GREETING="Pellane $(basename "$MAILROOT")"
  write_dovecot_conf() {
  cat > "$MAILROOT/dovecot.conf" <<CONF
listen = 127.0.0.1
base_dir = $MAILROOT/run
state_dir = $MAILROOT/state
log_path = $MAILROOT/log
login_greeting = $GREETING
${DOVECOT_USERS}disable_plaintext_auth = no
ssl = no
first_valid_uid = 1
auth_mechanisms = plain login
passdb {
  driver = passwd-file
  args = scheme=PLAIN $MAILROOT/passwd
}
userdb {
  driver = static
  args = uid=$MAIL_USER gid=$MAIL_GROUP home=$MAILROOT/home/%u
}
mail_location = maildir:~/Maildir
protocols = pop3
pop3_uidl_format = %g
service anvil {
  chroot =
}
service pop3-login {
  chroot =
  inet_listener pop3 {
    port = $POP3PORT
  }
  inet_listener pop3s {
    port = 0
  }
}
CONF
  }
  # Dovecot listens on a port given in its settings: tried up to five times with a
  # new free port, ready when it greets with its own greeting (within a minute).
  for attempt in 1 2 3 4 5; do
    POP3PORT=$(free_port)
    write_dovecot_conf
    /usr/sbin/dovecot -F -c "$MAILROOT/dovecot.conf" > "$WORK/dovecot.out" 2>&1 &
    DOVECOT=$!
    SERVERS+=("$DOVECOT")
    started=$SECONDS
    while [ $((SECONDS - started)) -lt 60 ]; do
      has_greeting "$POP3PORT" "$GREETING" && break 2
      kill -0 "$DOVECOT" 2>/dev/null || break
      sleep 0.1
    done
    kill -TERM "$DOVECOT" 2>/dev/null || true
    wait "$DOVECOT" 2>/dev/null || true
    DOVECOT=""
  done
  [ -n "$DOVECOT" ] || { echo "Server dovecot se nespustil:" >&2; cat "$WORK/dovecot.out" "$MAILROOT/log" >&2; exit 1; }
  # The server runs as the mail account, which may not enter the clone (a 0700 home):
  # it runs a copy in the mail folder, from there.
  install -m 0644 "$ROOT/scripts/mainjob-smtp.py" "$MAILROOT/mainjob-smtp.py"
  start_server "$WORK/smtp.out" "${AS_MAIL[@]}" /usr/bin/env -C "$MAILROOT" /usr/bin/python3 "$MAILROOT/mainjob-smtp.py" "$MAILROOT/home/brno/Maildir"
  SMTPPORT=$PORT
  echo "Pošta: SMTP 127.0.0.1:$SMTPPORT doručuje do schránky brno, POP3 127.0.0.1:$POP3PORT"
fi
if [ "$FTP" = 1 ]; then
  STEP="3b. server FTP (pyftpdlib)"
  # One account on a private folder; Tern uploads into its folder "brno".
  FTPROOT="$WORK/ftp"
  mkdir -p "$FTPROOT/brno"
  FTP_PASSWORD=$(random_password)
  start_server "$WORK/ftp.out" /usr/bin/python3 "$ROOT/sync/testing/data/ftp_server.py" "$FTPROOT" synchro "$FTP_PASSWORD"
  FTPPORT=$PORT
  echo "FTP: 127.0.0.1:$FTPPORT, adresář brno"
fi

# Tern's export templates for Brno (Praha's program home): the package into the shared
# folder, or by e-mail and by FTP from Praha's own export folder.
mkdir -p "$PRAHA_HOME/export"
template() {  # NAME FILE, then the template's sending keys on standard input
  cat <<INI

[$1]
SourceProfilNum=1
SourceProfilName=PRAHA
SourceProfilPath=$(profile_path "$PRAHA")
Tables=FIRM,PERSON,TIMELINE,NOTE
FilterTime=0
Skip=0
FileName=$2
DaysLog=7
DestProfilNum=2
DestProfilName=Brno
DestProfilPath=$(profile_path "$BRNO")
INI
  cat
}
TEMPLATES=()
{
  echo "[MAIN]"
  echo "ExportPath=$WORK/shared"
  echo "DaysDeleted=365"
  echo "SynEventMaxDay=180"
  echo "MinimizeOnExecute=2"
  if [ "$MAIL" = 1 ]; then
    printf 'EmailFrom=praha@localhost\nSMTPHost=127.0.0.1\nSMTPPort=%s\n' "$SMTPPORT"
  fi
  if [ "$FTP" = 1 ]; then
    printf 'FTPHost=127.0.0.1\nFTPPort=%s\nFTPUserName=synchro\nFTPLogPass=%s\n' "$FTPPORT" "$(scramble "$FTP_PASSWORD" 110)"
  fi
  if [ "$MAIL" = 0 ] && [ "$FTP" = 0 ]; then
    TEMPLATES+=("Praha pro Brno")
    printf 'SendDataEmail=0\nSendDataFTP=0\n' | template "Praha pro Brno" "$WORK/shared/Od Praha pro Brno.xpk"
  fi
  if [ "$MAIL" = 1 ]; then
    TEMPLATES+=("Praha pro Brno e-mailem")
    printf 'SendDataEmail=1\nDataEmail=brno@localhost\nSendDataFTP=0\n' |
      template "Praha pro Brno e-mailem" "$PRAHA_HOME/export/Od Praha pro Brno.xpk"
  fi
  if [ "$FTP" = 1 ]; then
    TEMPLATES+=("Praha pro Brno přes FTP")
    printf 'SendDataEmail=0\nSendDataFTP=1\nFTPSubdir=brno\nFTPPassive=1\n' |
      template "Praha pro Brno přes FTP" "$PRAHA_HOME/export/Od Praha pro Brno (FTP).xpk"
  fi
} > "$WORK/tern.ini.txt"
write_ini "$PRAHA_HOME/Tern.ini" < "$WORK/tern.ini.txt"
rm -f "$WORK/tern.ini.txt"
# The planner's tasks: the first template continuously ("nepřetržitě"), INTERVAL
# minutes after the end of its last run, without a first date (due at once); each
# further one "po skončení úlohy" of the one before (Tern runs once at a time). The
# planner looks for due tasks every CHECK seconds.
{
  printf '[MAIN]\nCheckInterval=%s\nLastTask=%s\n' "$CHECK" "${#TEMPLATES[@]}"
  for n in "${!TEMPLATES[@]}"; do
    task=$((n + 1))
    printf '\n[%s]\nType=TERN\nDescription=Export %s\nEnabled=1\nExeFileName=%s\nExeParameters=/TEMPLATE="%s"\n' \
      "$task" "${TEMPLATES[$n]}" "$BIN/Tern" "${TEMPLATES[$n]}"
    if [ "$task" -eq 1 ]; then
      printf 'Periodicity=1\nPeriodPermanent=%s\n' "$INTERVAL"
    else
      printf 'Periodicity=8\nParentTaskCount=1\nParentTaskName_1=%s\nConditionType_1=2\n' "$n"
    fi
    printf 'TimeOut=10\n'
  done
} | write_ini "$PRAHA_HOME/Planner.ini"
# The plug-in registry beside the planner: a TERN task starts only the program
# registered for that type.
printf '[TERN]\nPlugin=1\nCanSchedule=1\nDescription=Export\nExeName=Tern\nPluginPath=%s\nTimeOut=10\n' "$BIN" |
  write_ini "$PRAHA_HOME/ServPlug.ini"
# Brno's monitor: the shared folder checked every FOLDER seconds from the start, the
# mailbox and the FTP folder at every fourth of its checks; the packages collected in
# its work folder and imported there (renamed to .xpb). The monitor imports only on a
# tick when no check is due, so the checks must leave it such ticks.
SOURCES_INTERVAL=$((4 * (FOLDER + 1) - 1))
{
  cat <<INI
[MAIN]
WorkPath=$BRNO_HOME/WorkSyn
StartDelay=1
FolderInterval=$FOLDER
FolderCount=1
FolderPath_1=$WORK/shared
FolderEnabled_1=1
ActionAfterImport=0
MailInterval=$SOURCES_INTERVAL
FTPInterval=$SOURCES_INTERVAL
INI
  if [ "$MAIL" = 1 ]; then
    cat <<INI
MailCount=1
MailEnabled_1=1
MailHost_1=127.0.0.1
MailPort_1=$POP3PORT
MailAccount_1=brno
MailPassCrypt_1=$(scramble "$MAIL_PASSWORD" 92)
MailSubject_1=Synchronizacni balik
MailTestSubject_1=1
MailTLS_1=0
INI
  else
    echo "MailCount=0"
  fi
  if [ "$FTP" = 1 ]; then
    cat <<INI
FTPCount=1
FTPEnabled_1=1
FTPHost_1=127.0.0.1
FTPPort_1=$FTPPORT
FTPAccount_1=synchro
FTPPassCrypt_1=$(scramble "$FTP_PASSWORD" 92)
FTPSubdir1=brno
FTPPassive_1=1
FTPTLS_1=0
INI
  else
    echo "FTPCount=0"
  fi
} | write_ini "$BRNO_HOME/Kestrel.ini"
chmod 600 "$PRAHA_HOME/Tern.ini" "$BRNO_HOME/Kestrel.ini"

STEP="4. spuštění služeb Lapwing a KestrelSrvc"
echo "== 4. Služby Lapwing (Praha) a KestrelSrvc (Brno) běží na popředí"
LAPWING_STARTS=$(service_starts "$PRAHA_HOME/Lapwing.log")
KESTREL_STARTS=$(service_starts "$BRNO_HOME/KestrelSrvc.log")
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

# The imported packages (.xpb) of the monitor's work folder that came by one way:
# "Mail_…" by e-mail, "FTP_…" by FTP, the others from the shared folder.
imported() {
  case "$1" in
    mail) find "$BRNO_HOME/WorkSyn" -maxdepth 1 -name 'Mail_*.xpb' ;;
    ftp) find "$BRNO_HOME/WorkSyn" -maxdepth 1 -name 'FTP_*.xpb' ;;
    folder) find "$BRNO_HOME/WorkSyn" -maxdepth 1 -name '*.xpb' ! -name 'Mail_*' ! -name 'FTP_*' ;;
  esac | wc -l
}
WAYS=()
[ "$MAIL" = 1 ] && WAYS+=(mail)
[ "$FTP" = 1 ] && WAYS+=(ftp)
[ "${#WAYS[@]}" -gt 0 ] || WAYS=(folder)
STEP="6a. balíky každou zvolenou cestou (${WAYS[*]})"
# With both e-mail and FTP the data may all come one way: wait (at most LIMIT seconds)
# until every chosen way has brought at least one package that was imported.
start=$SECONDS
for way in "${WAYS[@]}"; do
  until [ "$(imported "$way")" -gt 0 ]; do
    services_alive
    if [ $((SECONDS - start)) -ge "$LIMIT" ]; then
      echo "Cestou $way nedorazil do Brna žádný balík do $LIMIT s." >&2
      exit 1
    fi
    sleep 1
  done
done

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
echo "== Záznam monitoru (Brno: Kestrel.csv bez kontrol, které nic nepřinesly; KestrelSrvc.log)"
# A check of a source writes two rows; the checks that brought nothing are only counted.
show_log "$BRNO_HOME/Kestrel.csv" | awk -F' [|] ' '
  $4 ~ /^Kontrola / { check = $0; next }
  check != "" && $4 ~ /(převzato|přijato) 0 souborů/ { check = ""; empty++; next }
  check != "" { print check; check = "" }
  { print }
  END { if (empty) printf "(vynechané kontroly zdrojů bez nového balíku: %d)\n", empty }'
show_log "$BRNO_HOME/KestrelSrvc.log"
for out in Lapwing KestrelSrvc; do
  if [ -s "$WORK/$out.out" ]; then echo "== Výstup služby $out"; cat "$WORK/$out.out"; fi
done
echo "== Převzaté balíky (pracovní adresář monitoru $BRNO_HOME/WorkSyn)"
ls -l "$BRNO_HOME/WorkSyn"
echo "== Brno proti Praze"
"$BIN/PellSyncSites" compare "$PRAHA" "$BRNO"
ways=""
for way in "${WAYS[@]}"; do
  case "$way" in mail) name="e-mailem" ;; ftp) name="přes FTP" ;; *) name="ze sdíleného adresáře" ;; esac
  ways="${ways:+$ways, }$name $(imported "$way")"
done
echo "Hlavní úloha proběhla úspěšně: obě změny z Prahy dorazily do Brna bez obsluhy (převzaté balíky: $ways)."
