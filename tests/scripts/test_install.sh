#!/usr/bin/env bash
# The install in the README's order: a fresh build folder that only the run scripts built, then
# `cmake --install --prefix` into two folders of the test's own. Each prefix gets every program,
# the desktop entries and the manager's user unit, whose ExecStart names that prefix's service
# program; nothing goes outside the prefix.
# Usage: test_install.sh <source folder>   (JOBS: compilers at once, default 4)
set -uo pipefail
src=$1
work=$(mktemp -d /tmp/brenva-install.XXXXXX)
# The tree stands beside build/, at the same depth below the sources, so that ccache finds the
# suite's own objects (its paths are taken relative to the sources).
build=$(mktemp -d "$src/build-install.XXXXXX")
trap 'rm -rf "$work" "$build"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

source "$src/scripts/env.sh"
export CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-4}
# Configured as the run scripts configure it (they would run the package set-up first).
if ! cmake -S "$src" -B "$build" -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >"$work/configure.log" 2>&1; then
  cat "$work/configure.log" >&2
  echo "FAIL: the configure" >&2
  exit 1
fi

# Checks an install into prefix: every file there and the unit starting that prefix's program.
check_install() {
  local prefix=$1 f
  for f in bin/brenva bin/brenva-manager bin/brenva-manager-service share/applications/brenva.desktop \
    share/applications/brenva-manager.desktop share/icons/hicolor/scalable/apps/brenva.svg \
    share/icons/hicolor/scalable/apps/brenva-manager.svg share/brenva/translations/brenva_de.qm \
    lib/systemd/user/brenva-manager.service; do
    [ -f "$prefix/$f" ] || fail "$f missing in '$prefix'"
  done
  local unit=$prefix/lib/systemd/user/brenva-manager.service
  grep -qxF "ExecStart=\"$prefix/bin/brenva-manager-service\"" "$unit" 2>/dev/null ||
    fail "the unit in '$prefix' does not start the program there: $(grep ExecStart "$unit" 2>&1)"
  while IFS= read -r f; do
    case "$f" in
    "$prefix"/*) ;;
    *) fail "installed outside '$prefix': $f" ;;
    esac
  done <"$build/install_manifest.txt"
}

# Each run script builds, then stops where there is no display to show its window on; an
# install into a prefix of its own follows. The second script finds the programs gone (as after
# the first script alone on a fresh tree, with the objects cached).
for script in run-manager.sh run.sh; do
  if [ "$script" = run.sh ]; then
    find "$build" -type f \( -name brenva -o -name 'brenva-manager*' -o -name '*.qm' \) -delete
  fi
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM BUILD_DIR="$build" \
    "$src/scripts/$script" >"$work/$script.log" 2>&1 </dev/null
  rc=$?
  if [ "$rc" -ne 1 ] || ! grep -q "There is no display" "$work/$script.log"; then
    tail -n 40 "$work/$script.log" >&2
    fail "$script did not build and stop for want of a display (status $rc)"
    continue
  fi
  prefix="$work/after $script"
  if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "cmake --install --prefix '$prefix' after $script"
    continue
  fi
  check_install "$prefix"
done

[ "$failures" -eq 0 ] && echo "install after the run scripts: passed"
exit $((failures > 0))
