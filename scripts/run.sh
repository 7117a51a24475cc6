#!/usr/bin/env bash
# Builds what is missing and starts Brenva with its defaults (arguments go to the program).
# Usage: scripts/run.sh [station URI | settings file.brup ...]   (BUILD_DIR may be set)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
if [ ! -f "$build/build.ninja" ]; then
  "$here/scripts/setup.sh"
fi
source "$here/scripts/env.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
cmake --build "$build" --target brenva
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MSG'
There is no display to show Brenva's window on (neither DISPLAY nor WAYLAND_DISPLAY is set).
Start it without a screen:    QT_QPA_PLATFORM=offscreen scripts/run.sh
or on a virtual X server:     xvfb-run -a scripts/run.sh
MSG
  exit 1
fi
exec "$build/brenva" "$@"
