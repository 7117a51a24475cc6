#!/usr/bin/env bash
# Installs the build into a scratch folder and checks that the manager, its service program,
# its user unit, its desktop entry and its icon land where a desktop and systemd look for them.
# Usage: install-check.sh <build folder>
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /usr/local >"$root/install.log" 2>&1 || { cat "$root/install.log"; exit 1; }
fail=0
for f in bin/brenva-manager bin/brenva-manager-service lib/systemd/user/brenva-manager.service \
  share/applications/brenva-manager.desktop share/icons/hicolor/scalable/apps/brenva-manager.svg; do
  [ -e "$root/usr/local/$f" ] || { echo "missing: /usr/local/$f"; fail=1; }
done
[ -x "$root/usr/local/bin/brenva-manager" ] || { echo "brenva-manager is not executable"; fail=1; }
unit="$root/usr/local/lib/systemd/user/brenva-manager.service"
grep -qx 'ExecStart="/usr/local/bin/brenva-manager-service"' "$unit" || { echo "unit runs something else:"; cat "$unit"; fail=1; }
grep -qx 'Exec=brenva-manager' "$root/usr/local/share/applications/brenva-manager.desktop" || { echo "desktop entry runs something else"; fail=1; }
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/local/share/applications/brenva-manager.desktop" || fail=1
fi
exit $fail
