#!/usr/bin/env bash
# Runs the layering check on a fixture tree and compares its exit status and
# everything it prints with the fixture's expected.txt.
#   run-check.sh CHECK FIXTURE STATUS [--default-root]
# With --default-root the fixture is copied next to a copy of CHECK placed in
# <copy>/.ci/, which is run with no argument from another directory, so the
# root it finds by itself is the one checked.
set -uo pipefail
check=$1 fixture=$2 status=$3 mode=${4:-}

if [[ $mode == --default-root ]]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  cp -R "$fixture/." "$tmp/tree"
  mkdir "$tmp/tree/.ci"
  cp "$check" "$tmp/tree/.ci/check-layers"
  out=$(cd / && "$tmp/tree/.ci/check-layers" 2>&1)
else
  out=$("$check" "$fixture" 2>&1)
fi
got=$?

fail=0
if [[ $got != "$status" ]]; then
  echo "exit status $got, expected $status"
  fail=1
fi
if ! diff -u "$fixture/expected.txt" <(printf '%s\n' "$out"); then
  echo "output differs from $fixture/expected.txt"
  fail=1
fi
exit $fail
