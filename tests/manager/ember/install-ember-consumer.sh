#!/usr/bin/env bash
# Installs the npm Ember+ consumer the provider tests talk to into a folder of the build tree
# (never into the sources). Quick when it is already there.
# Usage: install-ember-consumer.sh <folder>
set -euo pipefail
dir=$1
version=3.0.8
pkg="$dir/node_modules/node-emberplus/package.json"
if [ -f "$pkg" ] && grep -q "\"version\": \"$version\"" "$pkg"; then
  exit 0
fi
command -v npm >/dev/null || { echo "npm is missing: run scripts/setup.sh" >&2; exit 1; }
mkdir -p "$dir"
cd "$dir"
[ -f package.json ] || npm init -y >/dev/null
npm install --no-audit --no-fund --loglevel=error "node-emberplus@$version" </dev/null
grep -q "\"version\": \"$version\"" "$pkg"
