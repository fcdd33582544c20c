#!/usr/bin/env bash
# Screenshots of the tool window (every page), of the shared dialogs and of the
# export, import and direct synchronisation windows (Tern, Plover, Avocet) and of
# the control panel of the e-mail import (HeronControl) in a
# user's states.
# Also the wizard and controller base forms on their small demonstration descendants.
# Usage: scripts/screenshots.sh [output folder]   (default: build/screenshots)
# Builds the screenshot program, then runs it on a real X display from Xvfb when
# xvfb-run is installed, else on Qt's offscreen platform.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="${1:-$build/screenshots}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
ninja -C "$build" -j4 OspreyScreenshots SyncScreenshots HeronScreenshots LightScreenshots >/dev/null
mkdir -p "$out"
for program in "$build/bin/OspreyScreenshots" "$build/bin/SyncScreenshots" "$build/bin/HeronScreenshots" "$build/bin/LightScreenshots"; do
  if command -v xvfb-run >/dev/null 2>&1; then
    env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$program" "$out"
  else
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$program" "$out"
  fi
done
echo "Screenshots in $out"
