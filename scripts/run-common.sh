# Sourced by the run scripts: $here and $build, the build folder made when it is missing, and
# the check for a display to show a window on.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$here/build}
if [ ! -f "$build/build.ninja" ]; then
  "$here/scripts/setup.sh"
fi
source "$here/scripts/env.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

# need_display WINDOW SCRIPT: ends the run with a hint when there is nowhere to show WINDOW.
need_display() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    cat >&2 <<MSG
There is no display to show $1 on (neither DISPLAY nor WAYLAND_DISPLAY is set).
Start it without a screen:    QT_QPA_PLATFORM=offscreen $2
or on a virtual X server:     xvfb-run -a $2
MSG
    exit 1
  fi
}
