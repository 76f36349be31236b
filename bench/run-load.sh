#!/usr/bin/env bash
# Runs tarn-load against a fresh board at 1, 50, 200 and 500 callers and
# writes bench/RESULTS.md. Builds nothing: `make build` first (`make bench`
# does).
#
#   BUILD_DIR=build CALLERS="1 50 200 500" RESULTS=bench/RESULTS.md bench/run-load.sh
#
# Exit status: 0 when every run was made and the results written (failed
# sessions are figures, reported in the file), 1 when the board would not
# start or the load generator could not run, 2 when a binary is missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
[[ $build = /* ]] || build=$root/$build
callers=${CALLERS:-1 50 200 500}
results=${RESULTS:-$root/bench/RESULTS.md}
tarn=$build/tarn
load=$build/bench/tarn-load
for binary in "$tarn" "$load"; do
  if [ ! -x "$binary" ]; then
    echo "run-load: $binary is missing; run 'make build' first" >&2
    exit 2
  fi
done

work=$(mktemp -d)
board=""
cleanup() {
  if [ -n "$board" ] && kill -0 "$board" 2>/dev/null; then
    kill -TERM "$board"
    wait "$board" || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The board holds a few descriptors per caller: both processes get the soft
# limit raised to the hard one, whatever the board does itself.
soft_given=$(ulimit -Sn)
ulimit -Sn "$(ulimit -Hn)" 2>/dev/null || true
soft_used=$(ulimit -Sn)

mkdir "$work/data"
"$tarn" --port 0 --headless --data-dir "$work/data" 2>"$work/board.log" &
board=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$work/board.log")
  if [ -n "$port" ] || ! kill -0 "$board" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "run-load: the board did not start:" >&2
  cat "$work/board.log" >&2
  exit 1
fi

board_limit=$(sed -n 's/^Max open files *\([0-9a-z]*\).*/\1/p' "/proc/$board/limits")
started=$(date -u '+%Y-%m-%d %H:%M UTC')
for n in $callers; do
  echo "run-load: $n callers"
  status=0
  "$load" --host 127.0.0.1 --port "$port" --callers "$n" --pid "$board" --create --baseline \
    --markdown "$work/detail.md" --overview "$work/overview.md" || status=$?
  # 1: some sessions or steps failed, which the tables show.
  if [ "$status" -gt 1 ]; then
    echo "run-load: tarn-load stopped with status $status at $n callers" >&2
    exit 1
  fi
  echo
done

kill -TERM "$board"
board_status=0
wait "$board" || board_status=$?
board=""

accept_failures=$(grep -c 'accepting a caller failed' "$work/board.log" || true)
descriptor_errors=$(grep -ci 'too many open files' "$work/board.log" || true)
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
commit=$(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)

{
  cat <<HEAD
# Load on the board (tarn-load)

These figures come from \`make bench\` (bench/run-load.sh) on $(hostname):
$started, $(nproc) processors (${cpu:-unknown}), Linux $(uname -r),
${build_type:-unknown} build of $commit. They are this machine's and this
build's; run \`make bench\` to measure again.

One fresh board (\`build/tarn --headless\`, a new data directory) takes runs
of $(echo $callers | sed 's/ /, /g') callers in turn. Before each run, untimed, the
accounts load0 .. load*N-1* are created (existing ones kept). In a run, all
callers are online together, and every step is released to all of them at
the same moment (a barrier before and after each step), timed per caller:

- **connect**: from the TCP connect until the first room prompt ("  Lobby> "),
  all callers at once; a caller without the prompt after 10 s has failed it.
- **reconnect**: only the callers that connect failed, connecting again one
  at a time; they stay in for the steps after it.
- **login**: \`l\`, name, password (and \`n\` at a catch-up question) until the
  room prompt; **known** (\`k\`), **who** (\`w\`) and **goto** (\`g\`) until the
  next room prompt; **logoff**: \`t\`, \`y\` until the board closes the connection.

p50 and p99 are nearest-rank percentiles over the callers; *wall ms* runs from
the release until the last caller was done; *server CPU ms* is the board's
user and system time over the step (/proc/PID/stat, clock-tick resolution);
*sessions/s* is the completed sessions over the sum of the steps' wall
times (a connect step that any caller failed lasts its whole 10 s). The floor, *bare echo*, is a thread-per-connection TCP server inside
tarn-load on loopback: the same number of connections each send a short line
and wait for its echo, all at once, one warm-up round then five pooled; *p99 /
echo p99* divides each step's p99 by it.

## Overview

HEAD
  cat "$work/overview.md"
  echo
  cat <<DESCRIPTORS
## Descriptors

- Soft limit of open descriptors given to bench/run-load.sh: $soft_given;
  the board and tarn-load were started with $soft_used (the hard limit), and
  the board ran with ${board_limit:-unknown}.
- The board's log: $accept_failures line(s) "accepting a caller failed",
  $descriptor_errors line(s) "Too many open files".
- The board's descriptors with every caller online: each run's table.
- The board's exit status after SIGTERM: $board_status.

## Runs

DESCRIPTORS
  cat "$work/detail.md"
} >"$results"
echo "run-load: wrote $results"
