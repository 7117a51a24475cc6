#!/usr/bin/env bash
# Builds and runs every benchmark (not part of the test run). Extra arguments go to each
# benchmark program, e.g. --benchmark_filter=Opus.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
"$here/scripts/setup.sh"
source "$here/scripts/env.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build "$build"
for b in $(find "$build/bench" -type f -executable -name 'bench_*' | sort); do
  echo "== $(basename "$b")"
  "$b" "$@"
done
