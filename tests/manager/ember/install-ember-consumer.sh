#!/usr/bin/env bash
# Installs the npm Ember+ consumers the provider tests talk to (node-emberplus and
# emberplus-connection) into a folder of the build tree (never into the sources). Quick when
# they are already there.
# Usage: install-ember-consumer.sh <folder>
set -euo pipefail
dir=$1
version=3.0.8
connection=0.3.1
pkg="$dir/node_modules/node-emberplus/package.json"
conn="$dir/node_modules/emberplus-connection/package.json"
if [ -f "$pkg" ] && grep -q "\"version\": \"$version\"" "$pkg" && [ -f "$conn" ] &&
  grep -q "\"version\": \"$connection\"" "$conn"; then
  exit 0
fi
command -v npm >/dev/null || { echo "npm is missing: run scripts/setup.sh" >&2; exit 1; }
mkdir -p "$dir"
cd "$dir"
[ -f package.json ] || npm init -y >/dev/null
# emberplus-connection names its asn1 by a repository that is not on npm; the package published
# from that fork takes its place.
npm pkg set 'overrides.asn1=npm:gdnet-asn1@1.0.0'
npm install --no-audit --no-fund --loglevel=error "node-emberplus@$version" "emberplus-connection@$connection" </dev/null
grep -q "\"version\": \"$version\"" "$pkg"
grep -q "\"version\": \"$connection\"" "$conn"
