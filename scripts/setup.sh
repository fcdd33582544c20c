#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the programs and the tests need;
# with --fuzz also clang and its libFuzzer and sanitizer runtime (scripts/fuzz.sh).
# Safe to run again: apt only adds what is missing.
set -euo pipefail
pkgs=(
  g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-qpa-plugins libqt6svg6
  # Qt's own Czech texts of the standard buttons and dialogs.
  qt6-translations-l10n
  libsqlite3-dev libpq-dev postgresql
  libssl-dev libgmime-3.0-dev libzip-dev zlib1g-dev libicu-dev openssl
  # libetpan-dev (IMAP) depends on the GnuTLS build of libcurl's development files,
  # which Debian cannot install beside the OpenSSL build; the libcurl API is the same.
  libcurl4-gnutls-dev libetpan-dev libgnutls28-dev
  zip unzip xvfb locales
  # HeronControl runs its service steps as root through pkexec.
  pkexec
  python3-aiosmtpd python3-pyftpdlib python3-openssl dovecot-imapd dovecot-pop3d
  # The cost tests count instructions with callgrind.
  valgrind
  # Repair's tests compare with SQLite's own recovery where the shell can run it.
  sqlite3
)
if [ "${1:-}" = "--fuzz" ]; then
  pkgs+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# A Czech locale lets the tests prove that no format depends on the host locale.
if ! locale -a 2>/dev/null | grep -qi '^cs_CZ.utf8$'; then
  $SUDO sed -i 's/^# *cs_CZ.UTF-8 UTF-8/cs_CZ.UTF-8 UTF-8/' /etc/locale.gen || true
  $SUDO locale-gen >/dev/null 2>&1 || true
fi
