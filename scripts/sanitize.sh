#!/usr/bin/env bash
# The sanitizer runs: an AddressSanitizer and UBSan build with the whole suite, then a
# ThreadSanitizer build with the unit and stress tests (the controller's among them). Tests
# that start outside servers run under the machine-wide lock, as the regular suite does.
# tsan-interop, run only when named, adds the controller tests against JACK, kamailio and
# baresip under ThreadSanitizer (they need the machine's outside servers and take minutes).
# Every named run is made even when one before it failed; the end lists each run's result and
# the status is that of the first failure.
# Usage: scripts/sanitize.sh [asan|tsan|tsan-interop]...   (asan and tsan when none is named)
#        BUILD_ROOT sets where build-asan/ and build-tsan/ go (default: the checkout); JOBS how
#        many compilers and tests run at once (default: one per processor; on a shared machine
#        fewer).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/env.sh"
root=${BUILD_ROOT:-$here}
lock=/tmp/brenva-interop.lock
jobs=${JOBS:-$(nproc)}
runs=("$@")
[ "${#runs[@]}" -gt 0 ] || runs=(asan tsan)

build() {
  local dir=$1
  shift
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" &&
    cmake --build "$dir" -j "$jobs"
}

# One run: its build and its tests; the status of the first step that failed.
one_run() {
  case "$1" in
  asan)
    build "$root/build-asan" -DBRENVA_ASAN=ON -DBRENVA_TSAN=OFF || return
    flock "$lock" ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" --timeout 900
    ;;
  tsan)
    build "$root/build-tsan" -DBRENVA_TSAN=ON -DBRENVA_ASAN=OFF || return
    # Debian's Qt is not instrumented. The multicast hub and the link server in threads of
    # their own are reached through Qt's queued calls only, whose ordering the sanitizer cannot
    # see. Window tests (gui), the screen-saver and the call-notification tests have no thread
    # of ours: the others are Qt Gui's pool, QtDBus's, Qt Multimedia's and GStreamer's.
    GTEST_FILTER=-MultiCast.HubInItsOwnThread:LinkSocketServer.* \
      ctest --test-dir "$root/build-tsan" --output-on-failure -L 'unit|stress' -LE gui \
      -E '^test_(app_screensaver|xplatform_notify)$' -j "$jobs" --timeout 900
    ;;
  tsan-interop)
    build "$root/build-tsan" -DBRENVA_TSAN=ON -DBRENVA_ASAN=OFF || return
    # Two at a time: each starts JACK servers of its own, and the machine holds only eight.
    flock "$lock" ctest --test-dir "$root/build-tsan" --output-on-failure -L interop \
      -R '^test_(clivelib|controller|netinterfaces)' -j 2 --timeout 900
    ;;
  esac
}

for run in "${runs[@]}"; do
  case "$run" in
  asan | tsan | tsan-interop) ;;
  *)
    echo "usage: $0 [asan|tsan|tsan-interop]..." >&2
    exit 2
    ;;
  esac
done

status=0
results=()
for run in "${runs[@]}"; do
  one_run "$run"
  rc=$?
  if [ "$rc" -eq 0 ]; then
    results+=("$run: clean")
  else
    results+=("$run: FAILED (status $rc)")
    [ "$status" -ne 0 ] || status=$rc
  fi
done
printf 'sanitize: %s\n' "${results[@]}"
exit "$status"
