#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent and quick when
# nothing is missing: it checks first and only calls apt when something lacks.
# BRENVA_APT_ETC: apt's configuration folder (default /etc/apt), where non-free is enabled.
set -euo pipefail
apt_etc=${BRENVA_APT_ETC:-/etc/apt}

packages=(
  # build
  cmake ninja-build g++ ccache pkg-config git
  qt6-base-dev qt6-multimedia-dev qt6-tools-dev qt6-l10n-tools libgl-dev libqt6svg6
  # the toolkit's own texts (standard buttons, calendar) in the languages the program speaks
  qt6-translations-l10n
  # codecs and protocols
  libopus-dev libfdk-aac-dev libtwolame-dev libmad0-dev
  libosip2-dev libc-ares-dev libsrt-openssl-dev libshout-dev
  libssl-dev zlib1g-dev libzip-dev libcurl4-openssl-dev libicu-dev
  # audio
  libjack-jackd2-dev libpulse-dev libasound2-dev librtmidi-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang clang-format libclang-rt-14-dev libfontconfig-dev
  libgstreamer1.0-dev
  libspandsp-dev libsoxr-dev
  # video path: the software decoder, the Intel decoder (Media SDK dispatcher, VA display) and
  # the senders of the video tests
  libavcodec-dev libavutil-dev libswscale-dev libmfx-dev libva-dev
  gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
  # real peers the tests talk to
  python3 openssl sox espeak-ng ffmpeg twolame mpg123 sndfile-programs sip-tester jackd2 pulseaudio
  pulseaudio-utils srt-tools icecast2 stun-server coturn kamailio kamailio-tls-modules iproute2 curl xvfb xauth
  dnsmasq-base multimon-ng baresip-core miniupnpd-nftables miniupnpc nftables xdg-utils vsftpd openssh-server
  dbus-daemon sound-theme-freedesktop fonts-dejavu-core xdotool procps
  # the manager's SNMP agent and OSC bridge, and the net-snmp and liblo tools that test them
  libsnmp-dev liblo-dev snmp snmptrapd liblo-tools
  # the manager service unit is checked with systemd-analyze verify
  systemd
  # the Ember+ consumer of the manager's tests comes from npm
  nodejs
)
# Debian packs npm apart from nodejs; a nodejs that brings its own npm needs no second one.
command -v npm >/dev/null 2>&1 || packages+=(npm)

# Prints the sources file whose entries lack Debian's non-free component (fdk-aac lives there),
# nothing when none does. The deb822 file of Debian 12 goes first, then the one-line format.
nonfree_missing() {
  local f=$apt_etc/sources.list.d/debian.sources
  if [ -f "$f" ]; then
    grep -E '^Components:' "$f" | grep -qvE '(^|[[:space:]])non-free([[:space:]]|$)' && echo "$f"
    return 0
  fi
  f=$apt_etc/sources.list
  if [ -f "$f" ]; then
    grep -E '^deb[[:space:]]' "$f" | grep -qvE '[[:space:]]non-free([[:space:]]|$)' && echo "$f"
  fi
  return 0
}

enable_nonfree() {
  local f=$1
  if [[ "$f" == *.sources ]]; then
    sed -i -E '/^Components:/{/(^|[[:space:]])non-free([[:space:]]|$)/!s/[[:space:]]*$/ non-free/}' "$f"
  else
    sed -i -E '/^deb[[:space:]]/{/[[:space:]]non-free([[:space:]]|$)/!s/[[:space:]]*$/ non-free/}' "$f"
  fi
}

# One dpkg query for all of them keeps the no-op run quick.
# dpkg-query exits 1 when it has never heard of a package: that is an answer, not an error.
installed=$({ dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true; } | awk '/ install ok installed$/ {print $1}')
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done

sources=$(nonfree_missing)
if [ -n "$sources" ]; then
  echo "setup: Debian's non-free component is not enabled in $sources"
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: missing ${#missing[@]} of ${#packages[@]} packages: ${missing[*]}"
fi
if [ "${#missing[@]}" -gt 0 ] || [ -n "$sources" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "setup: run as root to install them" >&2
    exit 1
  fi
  if [ -n "$sources" ]; then
    enable_nonfree "$sources"
    echo "setup: enabled non-free in $sources"
  fi
  export DEBIAN_FRONTEND=noninteractive
  echo "setup: apt-get update"
  apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    echo "setup: installed ${#missing[@]} packages"
  fi
fi
# The icecast2 package may start its own server on install; the tests run their own instances
# on their own ports, so only the packaged service is stopped, and only when just installed.
for p in "${missing[@]}"; do
  if [ "$p" = icecast2 ] && command -v service >/dev/null 2>&1; then
    service icecast2 stop >/dev/null 2>&1 || true
  fi
done
exit 0
