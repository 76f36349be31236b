#!/usr/bin/env bash
# make install DESTDIR=<scratch> PREFIX=/usr/local: exactly the files of
# installed-files under DESTDIR/usr/local and nothing anywhere else, a unit
# that starts /usr/local/bin/tarn, a board that runs from there, and a door
# built against the installed door library alone, found by pkg-config.
# Needs a built tree (make test); run from anywhere.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
here=tests/install
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
prefix=/usr/local
failed=0
fail() {
  echo "make install: $*"
  failed=1
}

if ! make --no-print-directory install BUILD_DIR="$build" DESTDIR="$root" PREFIX="$prefix" \
  >"$root.log" 2>&1; then
  cat "$root.log"
  rm -f "$root.log"
  exit 1
fi
rm -f "$root.log"

if ! diff -u "$here/installed-files" <(cd "$root" && find . ! -type d | sed "s|^\./${prefix#/}/||" |
  sort); then
  fail "the files under DESTDIR are not the ones expected (- expected, + installed)"
fi

unit=$root$prefix/lib/systemd/system/tarn.service
grep -qx "ExecStart=$prefix/bin/tarn --headless --telnet --data-dir /var/lib/tarn \$TARN_OPTIONS" "$unit" ||
  fail "the unit does not start $prefix/bin/tarn: $(grep ExecStart= "$unit")"

version=$("$root$prefix/bin/tarn" --version) || fail "the installed board does not run"
[[ $version == "tarn "* ]] || fail "tarn --version says \"$version\""

# Copied out of the source tree, so that nothing but the installed headers
# can be found.
door=$root/door
mkdir "$door"
cp doors/guess/guess.cpp "$door/"
if ! flags=$(PKG_CONFIG_PATH=$root$prefix/lib/pkgconfig pkg-config --cflags --libs tarndoor); then
  fail "pkg-config does not find tarndoor"
elif ! (cd "$door" && c++ -std=c++20 -o guess guess.cpp $flags); then
  fail "a door does not build against the installed door library ($flags)"
fi

[ $failed -eq 0 ] && echo "make install: $(wc -l <"$here/installed-files") files under $prefix, a door builds against them"
exit $failed
