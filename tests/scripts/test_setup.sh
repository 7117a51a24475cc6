#!/usr/bin/env bash
# Runs scripts/setup.sh against stand-ins for dpkg-query, apt-get, id and service on the PATH
# and a fixture apt folder, so that nothing on the machine is asked or changed.
# Usage: test_setup.sh <path of setup.sh>
set -uo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

mkdir -p "$work/bin"
# dpkg-query -W -f=... pkg...: what the real one prints for installed packages; for a package
# it has never known, a complaint on stderr and exit status 1 at the end.
cat >"$work/bin/dpkg-query" <<'STAND_IN'
#!/usr/bin/env bash
echo "dpkg-query $*" >>"$STAND_IN_LOG"
rc=0
for a in "$@"; do
  case "$a" in -*) continue ;; esac
  if [ "$STAND_IN_INSTALLED" = all ] || grep -qxF "$a" "$STAND_IN_INSTALLED"; then
    echo "$a install ok installed"
  else
    echo "dpkg-query: no packages found matching $a" >&2
    rc=1
  fi
done
exit $rc
STAND_IN
for tool in apt-get service; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"$STAND_IN_LOG"\n' "$tool" >"$work/bin/$tool"
done
printf '#!/usr/bin/env bash\necho "$STAND_IN_UID"\n' >"$work/bin/id"
# An npm on the PATH, so that the list is the same on every machine.
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/bin/npm"
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH"
for tool in dpkg-query apt-get id service; do
  if [ "$(command -v "$tool")" != "$work/bin/$tool" ]; then
    echo "stand-in for $tool is not first on the PATH; not running setup.sh" >&2
    exit 1
  fi
done

# Every package the script names, read from its list.
mapfile -t all_packages < <(sed -n '/^packages=(/,/^)/p' "$setup" | sed -e '1d;$d' -e 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d')
[ "${#all_packages[@]}" -gt 20 ] || { echo "could not read the package list" >&2; exit 1; }

# run <name> <installed list file or "all"> <uid>: runs setup.sh; its output in $out, status in $rc.
run() {
  case_name=$1
  export STAND_IN_INSTALLED=$2 STAND_IN_UID=$3 STAND_IN_LOG="$work/$1.log" BRENVA_APT_ETC="$work/$1.apt"
  : >"$STAND_IN_LOG"
  out=$(timeout 30 bash "$setup" 2>&1)
  rc=$?
}
calls() { grep -c "^$1" "$STAND_IN_LOG"; }
installed_args() { grep '^apt-get install' "$STAND_IN_LOG" | tr ' ' '\n' | grep -v '^-' | sed '1,2d'; }

# A fresh Debian 12: dpkg has never heard of any of them; the deb822 sources carry only
# non-free-firmware, which is not non-free.
mkdir -p "$work/fresh.apt/sources.list.d"
cat >"$work/fresh.apt/sources.list.d/debian.sources" <<'FIXTURE'
Types: deb
URIs: file:///srv/mirror/debian
Suites: bookworm bookworm-updates
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: file:///srv/mirror/debian-security
Suites: bookworm-security
Components: main non-free non-free-firmware
FIXTURE
: >"$work/none"
run fresh "$work/none" 0
[ "$rc" = 0 ] || fail "exit status $rc: $out"
grep -q "missing ${#all_packages[@]} of ${#all_packages[@]} packages" <<<"$out" || fail "missing packages not reported: $out"
grep -q "installing" <<<"$out" || fail "installation not reported"
[ "$(calls 'apt-get update')" = 1 ] || fail "apt-get update not called once"
[ "$(installed_args | sort | tr '\n' ' ')" = "$(printf '%s\n' "${all_packages[@]}" | sort | tr '\n' ' ')" ] \
  || fail "not every package installed: $(installed_args | tr '\n' ' ')"
[ "$(grep -c '^Components: main non-free-firmware non-free$' "$work/fresh.apt/sources.list.d/debian.sources")" = 1 ] \
  || fail "non-free not added to the first entry"
[ "$(grep -c '^Components: main non-free non-free-firmware$' "$work/fresh.apt/sources.list.d/debian.sources")" = 1 ] \
  || fail "an entry that had non-free was changed"
[ "$(calls 'service icecast2 stop')" = 1 ] || fail "the just-installed icecast2 service not stopped"

# Some installed, one-line sources: only the others are installed; the line without non-free
# gets it, the one with it and deb-src lines stay as they are.
mkdir -p "$work/some.apt"
cat >"$work/some.apt/sources.list" <<'FIXTURE'
# a comment naming main
deb file:///srv/mirror/debian bookworm main
deb-src file:///srv/mirror/debian bookworm main
deb file:///srv/mirror/debian-security bookworm-security main non-free
FIXTURE
printf '%s\n' cmake icecast2 libopus-dev "${all_packages[@]: -1}" >"$work/some.list"
run some "$work/some.list" 0
[ "$rc" = 0 ] || fail "exit status $rc: $out"
[ "$(installed_args | wc -l)" = $((${#all_packages[@]} - 4)) ] || fail "wrong number installed: $(installed_args | wc -l)"
for p in cmake icecast2 libopus-dev; do
  installed_args | grep -qxF "$p" && fail "$p installed again"
done
diff <(printf '%s\n' '# a comment naming main' 'deb file:///srv/mirror/debian bookworm main non-free' \
  'deb-src file:///srv/mirror/debian bookworm main' \
  'deb file:///srv/mirror/debian-security bookworm-security main non-free') "$work/some.apt/sources.list" >/dev/null \
  || fail "one-line sources: $(cat "$work/some.apt/sources.list")"
[ "$(calls service)" = 0 ] || fail "an icecast2 installed before was stopped"

# All installed and non-free enabled: nothing to do, apt never called, sources untouched.
mkdir -p "$work/done.apt/sources.list.d"
printf 'Types: deb\nURIs: file:///srv/mirror/debian\nSuites: bookworm\nComponents: main non-free\n' \
  >"$work/done.apt/sources.list.d/debian.sources"
before=$(md5sum <"$work/done.apt/sources.list.d/debian.sources")
run done all 1000
[ "$rc" = 0 ] || fail "exit status $rc: $out"
[ "$(calls apt-get)" = 0 ] || fail "apt-get called"
[ -z "$out" ] || fail "output when nothing is missing: $out"
[ "$(md5sum <"$work/done.apt/sources.list.d/debian.sources")" = "$before" ] || fail "sources changed"

# Missing packages without root: said so, nothing installed and no file changed.
mkdir -p "$work/user.apt/sources.list.d"
printf 'Types: deb\nURIs: file:///srv/mirror/debian\nSuites: bookworm\nComponents: main\n' \
  >"$work/user.apt/sources.list.d/debian.sources"
before=$(md5sum <"$work/user.apt/sources.list.d/debian.sources")
printf '%s\n' cmake >"$work/user.list"
run user "$work/user.list" 1000
[ "$rc" = 1 ] || fail "exit status $rc"
grep -q "missing $((${#all_packages[@]} - 1)) of" <<<"$out" || fail "missing packages not reported: $out"
grep -q "run as root" <<<"$out" || fail "no hint to run as root"
[ "$(calls apt-get)" = 0 ] || fail "apt-get called"
[ "$(md5sum <"$work/user.apt/sources.list.d/debian.sources")" = "$before" ] || fail "sources changed without root"

[ "$failures" = 0 ] || exit 1
echo "setup.sh: 4 cases passed"
