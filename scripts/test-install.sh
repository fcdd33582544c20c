#!/usr/bin/env bash
# The administrator's install (a CTest test): cmake --install into a temporary prefix,
# then every installed program is run from there as cron would run it (no display):
# --help and --version answer at once, an unknown switch is refused, a window with no
# display ends with a Czech line on stderr. The installed tree holds what the
# README's installation table lists, with the programs root's (the installer's) and
# writable by no one else; the units the services write carry their account and
# hardening (checked by systemd-analyze verify where it is installed); pellane-setup
# (as root) gives the data folders to the service account.
#   scripts/test-install.sh BUILD_DIR README
set -uo pipefail
build="$1"
readme="$2"
work=$(mktemp -d "${TMPDIR:-/tmp}/pellane-install.XXXXXX")
xserver=""
trap '[ -n "$xserver" ] && kill "$xserver" 2>/dev/null; rm -rf "$work"' EXIT
prefix="$work/prefix"
failures=0
fail() { echo "CHYBA TESTU: $*"; failures=$((failures + 1)); }

# One private X server for the windows below, started at the first need: Xvfb picks
# a free display itself and has no authority file, so every account may draw on it.
# True once $display names it.
start_display() {
  [ -n "$xserver" ] && return 0
  command -v Xvfb >/dev/null 2>&1 || return 1
  Xvfb -displayfd 8 -nolisten tcp 8>"$work/display" 2>"$work/xvfb.err" &
  xserver=$!
  local end=$((SECONDS + 60))
  while [ ! -s "$work/display" ] && [ "$SECONDS" -lt "$end" ] && kill -0 "$xserver" 2>/dev/null; do sleep 0.2; done
  [ -s "$work/display" ] || { fail "Xvfb se nespustil: $(head -c 300 "$work/xvfb.err")"; return 1; }
  display=":$(tr -dc 0-9 <"$work/display")"
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; exit 1; }

# --- The tree the README lists ------------------------------------------------------
# First-column paths of the table after "What lands under the prefix", globs allowed.
mapfile -t listed < <(awk '/^What lands under the prefix/ {on=1; next} on && /^\|/ {print} on && /^$/ && seen {exit} on && /^\|/ {seen=1}' "$readme" |
  sed -n 's/^| *\([^|]*\)|.*/\1/p' | grep -o '`[^`]*`' | tr -d '`' | grep -v '^where$')
[ "${#listed[@]}" -ge 8 ] || fail "tabulka instalace v README nenalezena (${#listed[@]} řádků)"
for path in "${listed[@]}"; do
  case "$path" in /*) continue ;; esac  # absolute: outside the prefix (e.g. /etc/pellane)
  # shellcheck disable=SC2086
  matches=$(cd "$prefix" && ls -d $path 2>/dev/null | head -n 1)
  [ -n "$matches" ] || fail "README uvádí $path, v instalaci chybí"
done
home="$prefix/lib/pellane"
programs=(Tern Plover Avocet Repair Backup Restore Wren Curlew Kestrel Planner HeronControl Lapwing KestrelSrvc Heron PellSyncSites)
for p in "${programs[@]}"; do
  [ -x "$home/$p" ] || fail "$p není v $home"
  [ "$(readlink "$prefix/bin/$p")" = "../lib/pellane/$p" ] || fail "bin/$p neodkazuje na program"
done
for f in ServPlug.ini pellane-setup TessaryScript.qsf TessaryData.qsf; do
  [ -f "$home/$f" ] || fail "$f není v $home"
done
# The one program pkexec runs as root, and its polkit action for that path alone.
[ -x "$home/pellane-service" ] && [ ! -e "$prefix/bin/pellane-service" ] || fail "pellane-service chybí nebo má odkaz v bin"
grep -qF ">$home/pellane-service</annotate>" "$prefix/share/polkit-1/actions/org.pellane.service.policy" ||
  fail "polkit akce neurčuje program $home/pellane-service"
[ -L "$prefix/sbin/pellane-setup" ] || fail "sbin/pellane-setup chybí"
registry="$prefix/etc/pellane/registry.ini"
[ "$(stat -c %a "$registry" 2>/dev/null)" = 640 ] || fail "registry.ini nemá práva 0640"
# Nothing installed may be changed by anyone but its owner, the installer.
writable=$(find "$prefix" ! -type l \( -perm -g+w -o -perm -o+w \) -print)
[ -z "$writable" ] || fail "zapisovatelné i pro jiné účty: $writable"
foreign=$(find "$prefix" ! -user "$(id -u)" -print)
[ -z "$foreign" ] || fail "patří jinému účtu: $foreign"
# The planner's task types: the system's tools, found in the program folder.
for type in TERN PLOVER AVOCET BACKUP REPAIR; do
  grep -q "^\[$type\]" "$home/ServPlug.ini" || fail "ServPlug.ini neuvádí $type"
done
grep -q "^PluginPath=$home"$'\r'"$" "$home/ServPlug.ini" || fail "PluginPath v ServPlug.ini neukazuje na $home"
for d in "$prefix"/share/applications/pellane-*.desktop; do
  name=$(sed -n 's/^Name=//p' "$d")
  case "$name" in *" "*) ;; *) fail "$(basename "$d"): název '$name' není čitelný název" ;; esac
done

# --- Every program, as cron runs it ------------------------------------------------
export PELLANE_HOME="$work/home" PELLANE_ETC="$prefix/etc/pellane" PELLANE_UNIT_DIR="$work/units"
export PELLANE_PUBLICDOCUMENTS="$work/docs" HOME="$work/user" XDG_CONFIG_HOME="$work/user/.config"
export XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp" PELLANE_TASK_TABLE="PELLANE-INSTALLTEST-$$"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
mkdir -p "$PELLANE_HOME" "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 0700 "$XDG_RUNTIME_DIR"
# run NAME EXPECTED-STATUS STREAM PATTERN ARGS...: ends within 30 s with the status
# and prints PATTERN on STREAM (out or err).
run() {
  local name="$1" want="$2" stream="$3" pattern="$4"
  shift 4
  timeout -k 5 30 "$prefix/bin/$name" "$@" >"$work/out" 2>"$work/err" </dev/null
  local rc=$?
  local label="$name ${*:-(bez parametrů)}"
  if [ "$rc" -ne "$want" ]; then
    fail "$label: stav $rc místo $want; stderr: $(head -c 400 "$work/err")"
  elif [ -n "$pattern" ] && ! grep -q -- "$pattern" "$work/$stream"; then
    fail "$label: na std$stream chybí '$pattern': $(head -c 400 "$work/$stream")"
  fi
}
for p in "${programs[@]}"; do
  run "$p" 0 out "$p\|Použití" --help
  run "$p" 0 out "^$p [0-9]" --version
done
# A tool's unknown switch and a start without a display are its run's failure (9),
# the result the planner keeps; every other program refuses the switch with 2.
for p in Tern Plover Avocet Repair Backup Restore; do
  run "$p" 9 err "Neznámý přepínač příkazové řádky: /NEZNAMY" /NEZNAMY /EXECUTE
  run "$p" 9 err "displej"
done
for p in Wren Curlew Kestrel Planner HeronControl Lapwing KestrelSrvc Heron; do
  run "$p" 2 err "Neznámý přepínač příkazové řádky: /NEZNAMY" /NEZNAMY
done
run PellSyncSites 2 err "Neznámý příkaz nebo přepínač příkazové řádky: /NEZNAMY" /NEZNAMY
run PellSyncSites 2 err "Chybí příkaz"
for p in Wren Curlew; do run "$p" 9 err "potřebuje displej"; done
for p in Kestrel Planner HeronControl; do run "$p" 1 err "bez displeje"; done
run HeronControl 2 err "Neznámý přepínač" StartSvc
# Kestrel with no display must not have started monitoring behind the scenes.
[ ! -e "$PELLANE_HOME/Kestrel.csv" ] || fail "Kestrel bez displeje zapsal Kestrel.csv"

# --- The units the services write ---------------------------------------------------
# The service account may write these settings files: they never choose the account.
printf '[MAIN]\r\nServiceUser=root\r\nServiceGroup=root\r\n' >"$PELLANE_HOME/Planner.ini"
cp "$PELLANE_HOME/Planner.ini" "$PELLANE_HOME/Kestrel.ini"
for p in Lapwing KestrelSrvc Heron; do
  run "$p" 0 out "" /install
done
run Lapwing 2 err "patří jen k /install" /user=root
for unit in PellanePlanner PellaneKestrel NorvantaHeron; do
  file="$PELLANE_UNIT_DIR/$unit.service"
  [ -f "$file" ] || { fail "$unit.service nezapsána"; continue; }
  for line in "User=pellane" "Group=pellane" "NoNewPrivileges=yes" "PrivateTmp=yes" "ProtectSystem=strict" \
    "ProtectHome=read-only" "UMask=0077" "ReadWritePaths=-$PELLANE_HOME" "Environment=\"PELLANE_HOME=$PELLANE_HOME\""; do
    grep -qxF "$line" "$file" || fail "$unit.service: chybí řádek $line"
  done
done
grep -qxF "ReadWritePaths=-$PELLANE_PUBLICDOCUMENTS" "$PELLANE_UNIT_DIR/NorvantaHeron.service" ||
  fail "NorvantaHeron.service: chybí složka protokolu"
grep -qxF "Environment=\"PELLANE_PUBLICDOCUMENTS=$PELLANE_PUBLICDOCUMENTS\"" "$PELLANE_UNIT_DIR/NorvantaHeron.service" ||
  fail "NorvantaHeron.service: chybí PELLANE_PUBLICDOCUMENTS"
[ -d "$PELLANE_PUBLICDOCUMENTS/Pellane/Import e-mailů z IMAP serveru" ] || fail "Heron /install nevytvořil složku protokolu"
if command -v systemd-analyze >/dev/null 2>&1; then
  for unit in PellanePlanner PellaneKestrel NorvantaHeron; do
    # The account need not exist here: systemd resolves it only when the unit starts.
    out=$(systemd-analyze verify --man=no "$PELLANE_UNIT_DIR/$unit.service" 2>&1 | grep -v "Cannot find unit\|network-online\|multi-user")
    [ -z "$out" ] || fail "systemd-analyze verify $unit: $out"
  done
  # The sandboxing of each unit as systemd rates it: at most 4.0 ("OK").
  for unit in PellanePlanner PellaneKestrel NorvantaHeron; do
    score=$(systemd-analyze security --offline=yes "$PELLANE_UNIT_DIR/$unit.service" 2>&1 |
      sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
    [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 4.0) }' ||
      fail "systemd-analyze security $unit: expozice '${score:-?}' (nejvýše 4.0)"
  done
else
  echo "systemd-analyze není nainstalován: kontrola jednotek vynechána"
fi

# --- The set-up helper, as root: the data folders are the service account's --------
if [ "$(id -u)" -eq 0 ] && getent passwd nobody >/dev/null && getent group nogroup >/dev/null; then
  data="$work/data"
  chmod 0755 "$work"  # the service account makes its log folder itself: it must reach its home
  # Without PELLANE_ETC: the set-up finds the registry this install put under its prefix.
  env -u PELLANE_ETC "$prefix/sbin/pellane-setup" --user nobody --group nogroup --home "$data" >"$work/out" 2>"$work/err" ||
    fail "pellane-setup: $(cat "$work/err")"
  [ "$(stat -c '%U:%G %a' "$data")" = "nobody:nogroup 750" ] || fail "datová složka: $(stat -c '%U:%G %a' "$data")"
  logs="$data/Documents/Pellane/Import e-mailů z IMAP serveru"
  [ "$(stat -c '%U' "$logs" 2>/dev/null)" = nobody ] || fail "složka protokolu Heronu chybí nebo nepatří účtu"
  [ "$(stat -c '%U:%G %a' "$registry")" = "root:nogroup 640" ] || fail "registry.ini: $(stat -c '%U:%G %a' "$registry")"
  [ "$(readlink "$data/ServPlug.ini")" = "$home/ServPlug.ini" ] || fail "ServPlug.ini není v datové složce"
  # The package password: a random one for a registry without it, kept once set;
  # the product's default is kept but warned of.
  password=$(sed -n 's/^PackagePassword="s:\(.*\)"\r\?$/\1/p' "$registry")
  [ "${#password}" -ge 16 ] && [ "$password" != qmvk ] || fail "pellane-setup nenastavil náhodné heslo balíků: '$password'"
  grep -q "nastaveno na náhodné" "$work/out" || fail "pellane-setup neřekl, že nastavil heslo balíků: $(cat "$work/out")"
  grep -q "$password" "$work/out" "$work/err" && fail "pellane-setup vypsal heslo balíků"
  env -u PELLANE_ETC "$prefix/sbin/pellane-setup" --user nobody --group nogroup --home "$data" >"$work/out" 2>"$work/err" ||
    fail "pellane-setup podruhé: $(cat "$work/err")"
  # A second run says what is in place already.
  for said in "Skupina nogroup už existuje." "Účet nobody už existuje." "Datová složka $data už existuje" \
    "už je nastaveno; ponecháno." "Záznam služeb $prefix/etc/pellane/services.conf už je takový; ponechán."; do
    grep -qF "$said" "$work/out" || fail "pellane-setup podruhé neřekl '$said': $(cat "$work/out")"
  done
  # A run for another data home replaces the one record of the machine, and says so.
  env -u PELLANE_ETC "$prefix/sbin/pellane-setup" --user nobody --group nogroup --home "$work/data2" >"$work/out" 2>"$work/err" ||
    fail "pellane-setup s jinou datovou složkou: $(cat "$work/err")"
  grep -qF "Home=$data nyní User=nobody Group=nogroup Home=$work/data2" "$work/err" ||
    fail "pellane-setup neřekl, že přepsal záznam služeb: $(cat "$work/err")"
  env -u PELLANE_ETC "$prefix/sbin/pellane-setup" --user nobody --group nogroup --home "$data" >/dev/null 2>&1
  [ "$(sed -n 's/^PackagePassword="s:\(.*\)"\r\?$/\1/p' "$registry")" = "$password" ] || fail "pellane-setup změnil nastavené heslo balíků"
  sed -i 's/^PackagePassword=.*/PackagePassword="s:qmvk"/' "$registry"
  env -u PELLANE_ETC "$prefix/sbin/pellane-setup" --user nobody --group nogroup --home "$data" >"$work/out" 2>"$work/err"
  grep -q "výchozí heslo balíků" "$work/err" || fail "pellane-setup nevaruje před výchozím heslem balíků"
  grep -q '^PackagePassword="s:qmvk"' "$registry" || fail "pellane-setup přepsal heslo balíků, které na místě bylo"
  # A tool run as root that writes the registry (a new profile's alias) leaves it
  # the service group's: the account still reads it.
  "$prefix/bin/PellSyncSites" create "$work/profiles/PRAHA" 1 Praha >"$work/out" 2>"$work/err" ||
    fail "PellSyncSites create jako root: $(cat "$work/err")"
  grep -qi '^PRAHA=' "$registry" || fail "PellSyncSites nezapsal alias do $registry"
  [ "$(stat -c '%U:%G %a' "$registry")" = "root:nogroup 640" ] || fail "registry.ini po zápisu nástrojem: $(stat -c '%U:%G %a' "$registry")"
  chmod 0755 "$work"
  runuser -u nobody -- cat "$registry" >/dev/null 2>&1 || fail "účet služeb registry.ini po zápisu nástrojem jako root nepřečte"
  # Nothing of the program folder became the service account's.
  [ -z "$(find "$prefix" -user nobody -print)" ] || fail "pellane-setup dal účtu služeb soubory programů"
  record="$prefix/etc/pellane/services.conf"
  [ "$(stat -c '%U %a' "$record" 2>/dev/null)" = "root 644" ] && grep -qxF "Home=$data" "$record" &&
    grep -qxF "User=nobody" "$record" || fail "pellane-setup nezapsal záznam služeb $record"

  # Root writes nothing in the service account's data home, also with its PELLANE_HOME
  # given: the account's log links (to root's own file, and one that leads nowhere) and
  # its settings stay as they were, and the program names the account to run it as.
  printf 'tajne\n' >"$work/rootfile85" && chmod 0600 "$work/rootfile85"
  ln -s "$work/rootfile85" "$data/Tern.csv"
  ln -s "$work/made-by-root" "$data/Backup.csv"
  for tool in Tern Backup; do printf '[MAIN]\r\nLogMaxDay=0\r\n' >"$data/$tool.ini" && chmod 0600 "$data/$tool.ini"; done
  chown -h nobody:nogroup "$data/Tern.csv" "$data/Backup.csv" "$data/Tern.ini" "$data/Backup.ini"
  for tool in Tern Backup Lapwing KestrelSrvc; do
    before=$(find "$data" -printf '%p %u %m %s %T@\n' | sort)
    case "$tool" in Tern | Backup) want=9; set -- "/TEMPLATE=Export" /EXECUTE ;; *) want=1; set -- ;; esac
    PELLANE_HOME="$data" timeout -k 5 30 "$prefix/bin/$tool" "$@" >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq "$want" ] && grep -qF "Datová složka $data patří účtu nobody" "$work/err" &&
      grep -qF "sudo -u nobody env PELLANE_HOME=$data" "$work/err" ||
      fail "$tool jako root v datové složce účtu: stav $rc; $(head -c 400 "$work/err")"
    [ "$before" = "$(find "$data" -printf '%p %u %m %s %T@\n' | sort)" ] ||
      fail "$tool jako root změnil datovou složku účtu: $(diff <(echo "$before") <(find "$data" -printf '%p %u %m %s %T@\n' | sort) | head -c 400)"
  done
  [ "$(cat "$work/rootfile85")" = tajne ] || fail "root zapsal přes odkaz účtu do svého souboru: $(cat "$work/rootfile85")"
  [ ! -e "$work/made-by-root" ] || fail "root založil soubor, kam vedl odkaz účtu"
  rm -f "$data/Tern.csv" "$data/Backup.csv" "$data/Tern.ini" "$data/Backup.ini"

  # pellane-setup ends with the service record written and its message whatever the
  # account does to its data home meanwhile: a process of the account makes and removes
  # folders at the names the set-up links or makes, 40 runs.
  setpriv --reuid=nobody --regid=nogroup --init-groups sh -c 'while [ ! -e "$2" ]; do
      for n in HELPS ServPlug.ini TessaryScript.qsf TessaryData.qsf Documents; do
        mkdir "$1/$n" 2>/dev/null; rmdir "$1/$n" 2>/dev/null; done; done' sh "$data" "$work/race-over" &
  racer=$!
  raced=0
  for run in $(seq 40); do
    for n in HELPS ServPlug.ini TessaryScript.qsf TessaryData.qsf; do rm -f "$data/$n" 2>/dev/null; done
    rm -f "$record"
    env -u PELLANE_ETC "$prefix/sbin/pellane-setup" --user nobody --group nogroup --home "$data" >"$work/out" 2>"$work/err"
    rc=$?
    grep -q "^Varování: " "$work/err" && raced=$((raced + 1))
    if [ "$rc" -ne 0 ] || ! grep -qxF "Home=$data" "$record" || ! grep -qx "Hotovo." "$work/out"; then
      fail "pellane-setup souběžně s účtem (běh $run): stav $rc; $(head -c 400 "$work/err")"
      break
    fi
  done
  touch "$work/race-over"
  wait "$racer" 2>/dev/null
  echo "pellane-setup souběžně s účtem: 40 běhů, $raced s varováním"
  rm -rf "$data/Documents"
  env -u PELLANE_ETC "$prefix/sbin/pellane-setup" --user nobody --group nogroup --home "$data" >/dev/null 2>&1 ||
    fail "pellane-setup po souběhu neprošel"

  # The helper pkexec runs, started as pkexec starts it (PKEXEC_UID) with a hostile
  # environment: a data home that would add a root ExecStartPre= line, a unit folder
  # of links to a root-only file. Nothing of it reaches what root writes: the units
  # land in /etc/systemd/system (a tmpfs of a mount namespace of the test's own) for
  # the record's account and home. Only the system's own steps are done.
  if unshare -m true 2>/dev/null; then
    attacker="$work/attacker"
    seen="$work/seen"
    mkdir -p "$attacker/units" "$seen"
    victim="$work/victim.txt"
    printf 'secret' >"$victim"
    chmod 0600 "$victim"
    for unit in PellanePlanner PellaneKestrel NorvantaHeron; do ln -s "$victim" "$attacker/units/$unit.service"; done
    evil=$'/tmp/x"\nExecStartPre=+/bin/touch /tmp/pwned\nEnvironment="A=b'
    PKEXEC_UID=65534 PELLANE_HOME="$evil" PELLANE_ETC="$attacker" PELLANE_UNIT_DIR="$attacker/units" \
      PELLANE_PUBLICDOCUMENTS="$attacker" unshare -m sh -c '
        mount -t tmpfs -o mode=0755 tmpfs /etc/systemd/system || exit 90
        for p in Lapwing KestrelSrvc Heron; do "$1/pellane-service" "$p" /install || exit 91; done
        "$1/pellane-service" HeronControl StopSvc ssh 2>"$2/refused" && exit 92
        "$1/pellane-service" Tern /EXECUTE 2>>"$2/refused" && exit 93
        "$1/pellane-service" /usr/bin/env PELLANE_HOME=/tmp Lapwing /install 2>>"$2/refused" && exit 94
        cp -a /etc/systemd/system/. "$2/"' sh "$home" "$seen" >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 0 ] || fail "pellane-service s cizím prostředím: stav $rc; $(head -c 600 "$work/err")"
    for unit in PellanePlanner PellaneKestrel NorvantaHeron; do
      file="$seen/$unit.service"
      [ -f "$file" ] && [ ! -L "$file" ] || { fail "pellane-service nezapsal $unit.service do /etc/systemd/system"; continue; }
      for line in "User=nobody" "Group=nogroup" "Environment=\"PELLANE_HOME=$data\""; do
        grep -qxF "$line" "$file" || fail "$unit.service od pellane-service: chybí řádek $line"
      done
      ! grep -q "ExecStartPre\|$attacker\|/tmp/x" "$file" || fail "$unit.service obsahuje hodnoty volajícího: $(cat "$file")"
      [ -L "$seen/multi-user.target.wants/$unit.service" ] || fail "pellane-service nepovolil $unit"
    done
    [ "$(cat "$victim")" = secret ] && [ "$(stat -c %a "$victim")" = 600 ] || fail "zápis jednotky prošel odkazem do $victim"
    [ ! -e "$attacker/units/multi-user.target.wants" ] || fail "pellane-service zapsal do složky volajícího"
    [ "$(grep -c "tento krok nelze provést jako root" "$seen/refused")" -eq 3 ] ||
      fail "pellane-service neodmítl cizí kroky: $(cat "$seen/refused")"

    # helper REQUEST...: pellane-service as pkexec starts it, the units into a tmpfs of
    # a mount namespace of the test's own; a minute more than the helper gives a step.
    helper() {
      PKEXEC_UID=65534 timeout -k 5 180 unshare -m sh -c \
        'mount -t tmpfs -o mode=0755 tmpfs /etc/systemd/system || exit 90; exec "$@"' sh "$home/pellane-service" "$@" \
        >"$work/out" 2>"$work/err"
    }
    # What root reads of the account's is its own regular file of a settings file's
    # size: a pipe, a huge sparse file or a link to root's file in its place is refused
    # at once with the reason, and the step ends.
    printf 'secret' >"$work/rootfile" && chmod 0600 "$work/rootfile"
    for kind in fifo sparse link; do
      rm -f "$data/Heron.ini"
      case "$kind" in
        fifo) mkfifo "$data/Heron.ini" ;;
        sparse) truncate -s 3G "$data/Heron.ini" ;;
        link) ln -s "$work/rootfile" "$data/Heron.ini" ;;
      esac
      chown -h nobody:nogroup "$data/Heron.ini"
      helper Heron /install
      rc=$?
      case "$kind" in fifo) why="není to obyčejný soubor" ;; sparse) why="je větší než" ;; link) why="je to odkaz" ;; esac
      [ "$rc" -eq 1 ] && grep -qF "$data/Heron.ini" "$work/err" && grep -qF "$why" "$work/err" ||
        fail "pellane-service Heron /install s Heron.ini ($kind): stav $rc; $(head -c 400 "$work/err")"
    done
    rm -f "$data/Heron.ini"

    # Root never follows a link the service account put into its data home: the log
    # folder of the e-mail import is not made through Documents or Documents/Pellane
    # leading to a folder of root's, and a link that leads nowhere is named, the set-up
    # still writing the service record.
    rootonly="$work/rootonly"
    linked="$work/linked"
    mkdir -p "$rootonly" && chmod 0700 "$rootonly"
    for kind in documents pellane dangling; do
      rm -rf "$linked" && mkdir -p "$linked"
      case "$kind" in
        documents) ln -s "$rootonly" "$linked/Documents" ;;
        pellane) mkdir "$linked/Documents" && ln -s "$rootonly" "$linked/Documents/Pellane" ;;
        dangling) ln -s "$work/nothing-here" "$linked/Documents" ;;
      esac
      chown -hR nobody:nogroup "$linked"
      env -u PELLANE_ETC "$prefix/sbin/pellane-setup" --user nobody --group nogroup --home "$linked" >"$work/out" 2>"$work/err"
      rc=$?
      [ "$rc" -eq 0 ] && grep -qxF "Home=$linked" "$record" ||
        fail "pellane-setup s odkazem ($kind) skončil $rc bez záznamu služeb: $(head -c 400 "$work/err")"
      grep -qF "Varování: " "$work/err" || fail "pellane-setup s odkazem ($kind) nic neřekl: $(head -c 400 "$work/err")"
      grep -qF "Import e-mailů z IMAP serveru   nezaložena (viz Varování výše)" "$work/out" ||
        fail "pellane-setup s odkazem ($kind) uvádí složku protokolu jako založenou: $(cat "$work/out")"
      helper Heron /install
      grep -qF "Složku protokolu služby nelze vytvořit: " "$work/err" ||
        fail "pellane-service Heron /install s odkazem ($kind) nic neřekl: $(head -c 400 "$work/err")"
      [ -z "$(find "$rootonly" -mindepth 1 -print)" ] ||
        fail "root založil složky přes odkaz účtu ($kind): $(find "$rootonly" -mindepth 1 -printf '%p %u\n')"
    done
    env -u PELLANE_ETC "$prefix/sbin/pellane-setup" --user nobody --group nogroup --home "$data" >/dev/null 2>&1
  else
    echo "unshare -m nelze použít: pomocník pellane-service nevyzkoušen"
  fi

  # A window started as its desktop entry starts it: as whoever clicks, without
  # PELLANE_HOME, on a display (a private Xvfb). It never writes into the program folder: the
  # service account's window uses the data home of the service record; another
  # account's (root's) says where the settings are and how to start it, in a box.
  if start_display; then
    entry() { sed -n 's/^Exec=//p' "$prefix/share/applications/pellane-$1.desktop"; }
    clicker="$work/clicker"
    mkdir -p "$clicker/tmp" && chown -R nobody "$clicker" && chmod 0755 "$work"
    # (the "total" lines count blocks, which the file system may still trim after the install)
    ls -laR --time-style=full-iso "$home" | grep -v "^total " >"$work/programs.before"
    # desktop USER ENTRY: the entry's Exec line on a display of its own, at most 20 s.
    desktop() {
      local who="$1" exec
      exec=$(entry "$2")
      [ -n "$exec" ] || { fail "pellane-$2.desktop nemá řádek Exec"; return 1; }
      setpriv --reuid="$who" --regid="$(id -g "$who")" --init-groups env -i PATH=/usr/bin:/bin HOME="$clicker" \
        TMPDIR="$clicker/tmp" XDG_RUNTIME_DIR="$clicker/tmp" QT_QPA_PLATFORM=xcb DISPLAY="$display" \
        timeout -k 5 20 $exec >"$work/out" 2>"$work/err"
    }
    desktop root planner
    rc=$?
    [ "$rc" -eq 124 ] || fail "Planner jako root bez PELLANE_HOME skončil ($rc) bez okna se zprávou: $(head -c 400 "$work/err")"
    grep -qF "v datové složce $data účtu nobody (záznam služeb $prefix/etc/pellane/services.conf)" "$work/err" &&
      grep -qF "sudo -u nobody" "$work/err" ||
      fail "Planner jako root neřekl, kde je nastavení služeb: $(head -c 400 "$work/err")"
    printf 'nastaveni\0binarni' >"$data/Tern.ini"
    chown nobody:nogroup "$data/Tern.ini"
    desktop nobody tern
    rc=$?
    [ "$rc" -eq 124 ] && grep -q "Tern.ini je poškozený" "$work/err" ||
      fail "Tern jako účet služeb bez PELLANE_HOME nečetl Tern.ini datové složky ($rc): $(head -c 400 "$work/err")"
    rm -f "$data/Tern.ini"
    # Without a service record the window says where it looked.
    mv "$record" "$record.off"
    desktop nobody planner
    rc=$?
    mv "$record.off" "$record"
    [ "$rc" -eq 124 ] && grep -qF "PELLANE_HOME není nastavena a záznam služeb nelze použít: Soubor $record neexistuje" "$work/err" ||
      fail "Planner bez záznamu služeb neřekl, kde hledal ($rc): $(head -c 400 "$work/err")"
    ls -laR --time-style=full-iso "$home" | grep -v "^total " >"$work/programs.after"
    diff "$work/programs.before" "$work/programs.after" >"$work/programs.diff" ||
      fail "okna spuštěná z nabídky zapsala do složky programů: $(head -c 600 "$work/programs.diff")"
  fi

  "$prefix/sbin/pellane-setup" --user root >/dev/null 2>&1 && fail "pellane-setup přijal účet root"
  "$prefix/sbin/pellane-setup" --user nobody --group nogroup --home "$home/data" >/dev/null 2>&1 &&
    fail "pellane-setup přijal datovou složku ve složce programů"
fi

# --- Everything the programs make is private, whatever the umask --------------------
# Each program, started under umask 000, 022 and 077 in fresh folders: every folder it
# made is 0700, every file 0600, the start locks 0640 (their group may read who runs).
# waitfor FILE: true once FILE exists, within a minute.
waitfor() {
  local end=$((SECONDS + 60))
  until [ -e "$1" ]; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}
for mask in 000 022 077; do
  fresh="$work/umask$mask"
  mkdir -p "$fresh"
  (
    umask "$mask"
    export PELLANE_HOME="$fresh/home" HOME="$fresh/user" TMPDIR="$fresh/tmp" XDG_CONFIG_HOME="$fresh/user/.config"
    mkdir -m 0700 "$HOME" "$TMPDIR" "$PELLANE_HOME"
    for tool in Tern Backup Plover; do timeout -k 5 30 "$prefix/bin/$tool" "/TEMPLATE=Export" /EXECUTE >/dev/null 2>&1; done
    for service in Lapwing KestrelSrvc; do
      timeout -k 5 90 "$prefix/bin/$service" >/dev/null 2>&1 &
      started=$!
      waitfor "$PELLANE_HOME/$service.log"
      kill -TERM "$started" 2>/dev/null
      wait "$started"
    done
  )
  for service in Lapwing KestrelSrvc; do
    [ -e "$fresh/home/$service.log" ] || fail "$service pod umask $mask nezapsal $service.log"
  done
  # What each program made, with what a private mode would be.
  while IFS= read -r entry; do
    path=${entry#* }
    case "$entry" in
      d*) want=700 ;;
      f*) case "$path" in *.lock) want=640 ;; *) want=600 ;; esac ;;
      *) continue ;;  # sockets, links
    esac
    [ "$(stat -c %a "$path")" = "$want" ] || fail "pod umask $mask: $path má práva $(stat -c %a "$path"), ne $want"
  done < <(find "$fresh" -mindepth 1 -printf '%y %p\n')
  made=$(find "$fresh" -mindepth 1 | wc -l)
  [ "$made" -ge 8 ] || fail "pod umask $mask programy nic nevytvořily ($made položek)"
done

# --- Files that cannot be read are named with the reason ---------------------------
if [ "$(id -u)" -eq 0 ] && getent passwd nobody >/dev/null; then
  # The machine registry is root's and its group's: another account is told which
  # file it cannot read, not only that a profile is missing.
  chmod 0755 "$work"
  chown root:root "$registry"
  other="$work/nobody"
  mkdir -p "$other" && chown nobody "$other"
  # Without PELLANE_ETC: the installed program reads the registry under its own prefix.
  runuser -u nobody -- env -u PELLANE_ETC HOME="$other" XDG_CONFIG_HOME="$other" XDG_RUNTIME_DIR="$other" TMPDIR="$other" \
    PELLANE_HOME="$other" timeout -k 5 30 "$prefix/bin/Tern" "/TEMPLATE=Export" /EXECUTE >"$work/out" 2>"$work/err"
  grep -q "Soubor $registry nelze číst" "$work/err" ||
    fail "nečitelný registry.ini nejmenován: $(head -c 400 "$work/err")"
fi
# A tool started from a desktop with settings it cannot read shows why in a box and
# waits for it to be closed (a private Xvfb: a real display with no tray).
if start_display; then
  printf 'nastaveni\0binarni' >"$PELLANE_HOME/Tern.ini"
  env QT_QPA_PLATFORM=xcb DISPLAY="$display" timeout -k 5 20 "$prefix/bin/Tern" >"$work/out" 2>"$work/err"
  rc=$?
  [ "$rc" -eq 124 ] || fail "Tern s poškozeným Tern.ini na displeji skončil ($rc) bez okna se zprávou"
  grep -q "Tern.ini je poškozený" "$work/err" || fail "Tern s poškozeným Tern.ini: důvod chybí na stderr: $(head -c 300 "$work/err")"
  rm -f "$PELLANE_HOME/Tern.ini"
fi

if [ "$failures" -gt 0 ]; then
  echo "Instalace: $failures chyb."
  exit 1
fi
echo "Instalace v pořádku: ${#programs[@]} programů."
