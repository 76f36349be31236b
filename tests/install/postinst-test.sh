#!/usr/bin/env bash
# The package's postinst over a data directory the board laid out (under
# DPKG_ROOT, as dpkg --root runs it): each written text replaces the first
# start's placeholder or fills a missing topic, a text the sysop edited and
# a placeholder with no written text stay as they are, nothing else is left
# behind; a board that never started gets nothing and the script succeeds.
# Usage: postinst-test.sh TARN POSTINST TEXTS
set -euo pipefail
tarn=$1 postinst=$2 texts=$3
root=$(mktemp -d)
board=
trap '[ -z "$board" ] || kill -KILL "$board" 2>/dev/null; rm -rf "$root"' EXIT
failed=0
fail() {
  echo "postinst: $*"
  failed=1
}

DPKG_ROOT=$root sh "$postinst" configure || fail "exits $? with no data directory"
[ ! -e "$root/var/lib/tarn" ] || fail "made a data directory for a board that never started"

data=$root/var/lib/tarn
"$tarn" --headless --port 0 --data-dir "$data" 2>"$root/board.log" &
board=$!
for _ in $(seq 200); do
  grep -q '^tarn: listening on port' "$root/board.log" && break
  kill -0 "$board" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$board"
wait "$board" || fail "the board that laid out the data directory ended with status $?"
board=
placeholder=$(cat -v "$data/help/about")
mkdir -p "$root/usr/share/tarn"
cp -r "$texts" "$root/usr/share/tarn/texts"
printf 'The sysop wrote this.\r\n' >"$data/banners/welcome"
before=$(cd "$data" && find . | sort)

DPKG_ROOT=$root sh "$postinst" configure || fail "exits $?"

for file in banners/goodbye help/help help/rooms help/doors; do
  cmp -s "$texts/$file" "$data/$file" || fail "$file is not the written text"
done
[ "$(cat -v "$data/banners/welcome")" = 'The sysop wrote this.^M' ] || fail "overwrote the sysop's welcome"
[ "$(cat -v "$data/help/about")" = "$placeholder" ] || fail "changed help/about, which has no written text"
after=$(cd "$data" && find . | sort)
added=$(comm -13 <(echo "$before") <(echo "$after"))
expected=$(cd "$texts" && find help -type f | sed 's|^|./|' | grep -vx './help/help' | sort)
[ "$added" = "$expected" ] || fail "added $(printf %q "$added"), not the missing topics"

[ $failed -eq 0 ] && echo "postinst: the written texts went over the placeholders only"
exit $failed
