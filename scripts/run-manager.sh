#!/usr/bin/env bash
# Builds what is missing and starts the instance manager with its defaults (arguments go to the
# manager, e.g. "-brma studio.brma"). The program it starts is built beside it.
# Usage: scripts/run-manager.sh [-brma configuration.brma]   (BUILD_DIR may be set)
set -euo pipefail
source "$(dirname "$0")/run-common.sh"
cmake --build "$build" --target brenva_installable
need_display "the manager's window" scripts/run-manager.sh
exec "$build/brenva-manager" "$@"
