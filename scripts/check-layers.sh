#!/bin/sh
# Layers point one way: our includes follow the layers, and the library graph of a fresh
# configuration (cmake --graphviz) has no cycle. Usage: check-layers.sh [source dir]
set -eu
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d /tmp/brenva-layers.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
cmake -S "$src" -B "$work/build" -G Ninja -DBRENVA_TESTS=OFF -DBRENVA_BENCH=OFF \
  --graphviz="$work/graph.dot" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
python3 "$src/scripts/check-layers.py" "$src" --graphviz "$work/graph.dot"
