#!/usr/bin/env bash
# The Debian package on this machine, as a sysop gets it: make package, then
# dpkg -i (apt-get -f for what it depends on). The installed files are those
# of installed-files under /usr; Depends: was computed; /usr/bin/tarn tells
# the package's version; man shows the installed page; systemd-analyze
# accepts the installed unit. The installed board, started headless on a
# free port with a scratch data directory, shows a caller its first screen
# and stops cleanly on SIGTERM. Then dpkg -r: nothing the package installed
# is left (nor the link `systemctl enable` made), and the data directory is.
#
# Installs and removes the package system-wide, so it is for CI (root) and
# machines like it. Needs a built tree (make test); run from anywhere.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
here=tests/install
if [ "$(id -u)" -ne 0 ]; then
  echo "package-test.sh installs a package system-wide: run it as root"
  exit 1
fi
scratch=$(mktemp -d)
board=
installed=0
cleanup() {
  [ -z "$board" ] || kill -KILL "$board" 2>/dev/null || true
  [ $installed -eq 0 ] || dpkg --purge tarn >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
failed=0
fail() {
  echo "package: $*"
  failed=1
}
# Runs a command with its output kept aside, shown only if it fails.
quiet() {
  if ! "$@" >"$scratch/out" 2>&1; then
    cat "$scratch/out"
    echo "package: failed: $*"
    exit 1
  fi
}

quiet make --no-print-directory package BUILD_DIR="$build"
deb=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$scratch/out")
[ -f "$deb" ] || { cat "$scratch/out"; echo "package: make package named no package"; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "tarn_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "the package is named $(basename "$deb")"
dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= ' ||
  fail "Depends: was not computed: $(dpkg-deb -f "$deb" Depends)"

installed=1
if ! dpkg -i "$deb" >"$scratch/out" 2>&1; then
  quiet apt-get install -f -y --no-install-recommends
fi
dpkg-query -W -f '${Status}' tarn | grep -qx 'install ok installed' || fail "dpkg -i left tarn unconfigured"
dpkg -L tarn | while read -r path; do [ -d "$path" ] || echo "$path"; done | sort >"$scratch/files"
diff -u <(sed 's|^|/usr/|' "$here/installed-files") "$scratch/files" ||
  fail "the package's files are not the ones expected (- expected, + installed)"

[ "$(/usr/bin/tarn --version)" = "tarn $version" ] ||
  fail "/usr/bin/tarn --version says \"$(/usr/bin/tarn --version)\" in package $version"
MANPAGER=cat MANWIDTH=80 man -l /usr/share/man/man1/tarn.1 2>&1 | grep -q 'tarn - multi-user bulletin board server' ||
  fail "man -l does not show the installed page"
[ "$(man -w tarn)" = /usr/share/man/man1/tarn.1 ] || fail "man does not find tarn(1)"
grep -q '^ExecStart=/usr/bin/tarn ' /usr/lib/systemd/system/tarn.service || fail "the unit does not start /usr/bin/tarn"
"$here/unit-test.sh" /usr/lib/systemd/system/tarn.service >"$scratch/out" 2>&1 ||
  { cat "$scratch/out"; fail "the installed unit does not pass"; }

# The installed board answers a caller with its first screen, up to the
# prompt "  Lobby> ", and stops cleanly on SIGTERM.
data=$scratch/data
/usr/bin/tarn --headless --port 0 --data-dir "$data" 2>"$scratch/board.log" &
board=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^tarn: listening on port \([0-9]*\),.*/\1/p' "$scratch/board.log")
  [ -n "$port" ] && break
  kill -0 "$board" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  cat "$scratch/board.log"
  fail "the installed board did not listen"
else
  screen=
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  IFS= read -r -t 10 -d '>' screen <&3 || true
  exec 3>&-
  for piece in 'banners/welcome' '(L)ogin (T)erminate (H)elp' '  Lobby'; do
    [[ $screen == *"$piece"* ]] || fail "the first screen lacks \"$piece\": $(printf %q "$screen")"
  done
  kill -TERM "$board"
  status=0
  wait "$board" || status=$?
  board=
  [ $status -eq 0 ] || fail "the board ended with status $status on SIGTERM"
  grep -qx 'tarn: stopped' "$scratch/board.log" || { cat "$scratch/board.log"; fail "the board's log does not end with \"stopped\""; }
fi

# Enabled as a sysop would (systemctl works on the files without a running
# systemd), then removed.
link=/etc/systemd/system/multi-user.target.wants/tarn.service
quiet systemctl enable tarn.service
[ -L "$link" ] || fail "systemctl enable made no $link"
quiet dpkg -r tarn
while read -r path; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "dpkg -r left $path"
done < <(cat "$scratch/files"; echo "$link")
for dir in /usr/include/tarn /usr/lib/tarn /usr/share/tarn /usr/share/doc/tarn; do
  [ ! -e "$dir" ] || fail "dpkg -r left $dir"
done
[ -f "$data/TarnSettingsFile" ] || fail "dpkg -r took the data directory"
quiet dpkg --purge tarn
installed=0

[ $failed -eq 0 ] && echo "package: $(basename "$deb") installed, run, stopped and removed cleanly"
exit $failed
