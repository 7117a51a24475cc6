#!/usr/bin/env bash
# Fails when a C or C++ source differs from the repository's .clang-format.
# Usage: scripts/check-format.sh [--fix]
# A few clang-format processes share the files between them (one process per file took minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t listed < <(git ls-files -co --exclude-standard '*.c' '*.cpp' '*.h' '*.hpp')
else
  mapfile -t listed < <(find . -path ./build -prune -o \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print)
fi
files=()
for f in "${listed[@]}"; do
  [ -f "$f" ] && files+=("$f")
done
[ "${#files[@]}" -gt 0 ] || { echo "0 sources formatted"; exit 0; }
jobs=$(nproc 2>/dev/null || echo 4)
[ "$jobs" -le 4 ] || jobs=4
per=$(((${#files[@]} + jobs - 1) / jobs))
if [ "${1:-}" = --fix ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n "$per" -P "$jobs" clang-format -i
  exit 0
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
# Each violation is reported as "file:line:col: error: ..."; a process that fails without one
# (clang-format missing or crashing) still fails the check.
status=0
printf '%s\0' "${files[@]}" | xargs -0 -n "$per" -P "$jobs" clang-format --dry-run --Werror 2>"$report" >/dev/null || status=$?
mapfile -t bad < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' "$report" | sort -u)
if [ "${#bad[@]}" -gt 0 ]; then
  printf 'not formatted: %s\n' "${bad[@]}" >&2
  echo "run scripts/check-format.sh --fix" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  cat "$report" >&2
  echo "clang-format failed (status $status)" >&2
  exit 1
fi
echo "${#files[@]} sources formatted"
