#!/usr/bin/env bash
# Builds what is missing (all that the install takes, the manager too) and starts Brenva with its
# defaults (arguments go to the program).
# Usage: scripts/run.sh [station URI | settings file.brup ...]   (BUILD_DIR may be set)
set -euo pipefail
source "$(dirname "$0")/run-common.sh"
cmake --build "$build" --target brenva_installable
need_display "Brenva's window" scripts/run.sh
exec "$build/brenva" "$@"
