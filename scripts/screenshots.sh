#!/usr/bin/env bash
# Screenshots of every window of the system in a user's states: each module with
# windows builds a program named <Something>Screenshots that saves its pages.
# Usage: scripts/screenshots.sh [output folder]   (default: build/screenshots)
# Builds the screenshot programs, then runs each on a real X display from Xvfb when
# xvfb-run is installed, else on Qt's offscreen platform.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="${1:-$build/screenshots}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
# Every window module adds a program named <Something>Screenshots; take them all.
mapfile -t programs < <(ninja -C "$build" -t targets all | sed -n 's/^\([A-Z][A-Za-z0-9]*Screenshots\): phony$/\1/p' | sort -u)
ninja -C "$build" -j4 "${programs[@]}" >/dev/null
mkdir -p "$out"
for name in "${programs[@]}"; do
  program="$build/bin/$name"
  if command -v xvfb-run >/dev/null 2>&1; then
    env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$program" "$out"
  else
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$program" "$out"
  fi
done
echo "Screenshots in $out"
