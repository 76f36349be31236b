#!/usr/bin/env bash
# Password checks in helper processes against checks in the board's own
# process: two fresh boards, one started as usual and one with
# --hash-in-process, take the same plain runs of tarn-load in turn (1, 50
# and 200 callers, ROUNDS times over), and the overview of each is written
# side by side. Server CPU per session counts the board and its helper
# processes (live and reaped); PSS the board and its live helpers. Builds
# nothing: `make build` first.
#
#   BUILD_DIR=build CALLERS="1 50 200" ROUNDS=2 PIN=0-2 RESULTS=/tmp/hashing.md \
#     bench/run-hashing.sh
#
# PIN, when set, runs both boards and tarn-load on those processors only
# (taskset -c), for a machine shared with other work.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/bench-lib.sh
. "$root/bench/bench-lib.sh"
build=${BUILD_DIR:-build}
[[ $build = /* ]] || build=$root/$build
callers=${CALLERS:-1 50 200}
rounds=${ROUNDS:-2}
results=${RESULTS:-/dev/stdout}
tarn=$build/tarn
load=$build/bench/tarn-load
need_binaries run-hashing "$tarn" "$load"
pin=()
if [ -n "${PIN:-}" ]; then pin=(taskset -c "$PIN"); fi

work=$(mktemp -d)
boards=()
cleanup() {
  for pid in "${boards[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid"
      wait "$pid" || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -Sn "$(ulimit -Hn)" 2>/dev/null || true

# Starts a board in $work/$1 with the options after it; sets port and pid.
start_board() {
  local name=$1
  shift
  mkdir "$work/$name"
  "${pin[@]}" "$tarn" --port 0 --headless --data-dir "$work/$name/data" "$@" \
    2>"$work/$name/board.log" &
  pid=$!
  boards+=("$pid")
  port=$(board_port "$work/$name/board.log" "$pid")
  if [ -z "$port" ]; then
    echo "run-hashing: the board did not start:" >&2
    cat "$work/$name/board.log" >&2
    exit 1
  fi
}

start_board helpers
helpers_port=$port helpers_pid=$pid
start_board inprocess --hash-in-process
inprocess_port=$port inprocess_pid=$pid

for round in $(seq "$rounds"); do
  for n in $callers; do
    for mode in helpers inprocess; do
      port_var=${mode}_port pid_var=${mode}_pid
      echo "run-hashing: round $round, $n callers, $mode" >&2
      status=0
      "${pin[@]}" "$load" --host 127.0.0.1 --port "${!port_var}" --pid "${!pid_var}" \
        --callers "$n" --create --overview "$work/$mode.md" >/dev/null || status=$?
      if [ "$status" -gt 1 ]; then
        echo "run-hashing: tarn-load stopped with status $status" >&2
        exit 1
      fi
    done
  done
done

{
  echo "# Password checks: helper processes against the board's own process"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) processors, pinned to ${PIN:-none};"
  echo "runs of $callers callers, $rounds rounds, each against both boards in turn."
  for mode in helpers inprocess; do
    echo
    if [ "$mode" = helpers ]; then echo "## Helper processes (the default)"; else
      echo "## In the board's process (--hash-in-process)"
    fi
    echo
    cat "$work/$mode.md"
  done
} >"$results"
