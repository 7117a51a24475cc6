#!/usr/bin/env bash
# Builds what is missing and starts the instance manager with its defaults (arguments go to the
# manager, e.g. "-brma studio.brma"). The program it starts is built beside it.
# Usage: scripts/run-manager.sh [-brma configuration.brma]   (BUILD_DIR may be set)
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
cmake --build "$build" --target brenva brenva-manager brenva-manager-service
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MSG'
There is no display to show the manager's window on (neither DISPLAY nor WAYLAND_DISPLAY is set).
Start it without a screen:    QT_QPA_PLATFORM=offscreen scripts/run-manager.sh
or on a virtual X server:     xvfb-run -a scripts/run-manager.sh
MSG
  exit 1
fi
exec "$build/brenva-manager" "$@"
