#!/usr/bin/env bash
# The manual page against the program: every option `tarn --help` lists has
# an item of its own in the page (a .TP heading, roff escapes such as \-\-
# read as the characters they stand for), and the page renders without a
# single roff warning.
# Usage: man-page-test.sh TARN_BINARY MAN_PAGE
set -euo pipefail
tarn=$1 page=$2

if ! command -v groff >/dev/null; then
  echo "groff is not installed (package groff-base): skipped"
  exit 77
fi

failed=0
help=$("$tarn" --help)
mapfile -t options < <(grep -oE -- '(^|[[:space:][])--[a-z][a-z0-9-]*' <<<"$help" |
  grep -oE -- '--[a-z][a-z0-9-]*' | sort -u)
if [ ${#options[@]} -lt 2 ]; then
  echo "found no options in tarn --help:"
  echo "$help"
  exit 1
fi

# The line after each .TP, its escapes and font changes undone.
headings=$(awk 'item { print; item = 0 } /^\.TP/ { item = 1 }' "$page" |
  sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\&//g' -e 's/"//g')
for option in "${options[@]}"; do
  if ! grep -qE -- "(^|[[:space:],])${option}([[:space:],]|\$)" <<<"$headings"; then
    echo "tarn --help lists $option, which $page has no item for"
    failed=1
  fi
done

warnings=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warns about $page:"
  echo "$warnings"
  failed=1
fi

[ $failed -eq 0 ] && echo "${#options[@]} options of tarn --help documented in $page"
exit $failed
