#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent and quick when
# nothing is missing: it checks first and only calls apt when something lacks.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ ccache pkg-config git
  qt6-base-dev qt6-multimedia-dev qt6-tools-dev qt6-l10n-tools libgl-dev
  # codecs and protocols
  libopus-dev libfdk-aac-dev libtwolame-dev libmad0-dev
  libosip2-dev libc-ares-dev libsrt-openssl-dev libshout-dev
  libssl-dev zlib1g-dev libzip-dev
  # audio
  libjack-jackd2-dev libpulse-dev libasound2-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang clang-format libclang-rt-14-dev
  libspandsp-dev libsoxr-dev
  # real peers the tests talk to
  python3 openssl sox ffmpeg twolame mpg123 sndfile-programs sip-tester jackd2 pulseaudio
  pulseaudio-utils srt-tools icecast2 stun-server coturn kamailio kamailio-tls-modules iproute2 curl xvfb xauth
  dnsmasq-base multimon-ng baresip-core
)

need_nonfree() {
  local f=/etc/apt/sources.list.d/debian.sources
  if [ ! -f "$f" ] && [ -f /etc/apt/sources.list ]; then
    # One-line format: "deb URI suite components..."
    f=/etc/apt/sources.list
    if grep -E '^deb ' "$f" | grep -qvE '[[:space:]]non-free([[:space:]]|$)'; then
      sed -i -E '/^deb /{/[[:space:]]non-free([[:space:]]|$)/!s/$/ non-free/}' "$f"
      return 1
    fi
    return 0
  fi
  [ -f "$f" ] || return 0
  # Add non-free to each Components line that lacks it (fdk-aac lives there).
  if grep -E '^Components:' "$f" | grep -qvE '(^|[[:space:]])non-free([[:space:]]|$)'; then
    sed -i -E '/^Components:/{/(^|[[:space:]])non-free([[:space:]]|$)/!s/$/ non-free/}' "$f"
    return 1
  fi
  return 0
}

# One dpkg query for all of them keeps the no-op run quick.
# dpkg-query exits 1 when it has never heard of a package: that is an answer, not an error.
installed=$({ dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true; } | awk '/ install ok installed$/ {print $1}')
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done

updated=0
if ! need_nonfree; then updated=1; fi
if [ "${#missing[@]}" -gt 0 ] || [ "$updated" = 1 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "setup: missing packages: ${missing[*]} (run as root to install)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi
# Server packages may start their daemon on install; the tests run their own instances.
for svc in icecast2; do
  pkill -x "$svc" 2>/dev/null || true
done
exit 0
