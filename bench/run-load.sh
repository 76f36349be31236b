#!/usr/bin/env bash
# Runs tarn-load against a fresh board: 1, 50, 200 and 500 callers one step
# at a time, the peer session at 1, 50 and 200, then 400 callers mixed (half
# run k, w, g and logoff while the other half logs in), then 5,000 idle
# callers beside a newcomer; writes bench/RESULTS.md with the goals on top. Builds nothing: `make build`
# first (`make bench` does).
#
#   BUILD_DIR=build CALLERS="1 50 200 500" RESULTS=bench/RESULTS.md bench/run-load.sh
#
# LOGIN_GOAL (200) names the run of CALLERS measured beside as many bare
# password hashes, BURST_GOAL (500) the run whose connect step is the burst
# goal and whose k, w and g are the prompt goals; MIXED (400) and IDLE (5000) size the other two runs.
#
# Exit status: 0 when every run was made and the results written (failed
# sessions and goals not met are figures, reported in the file), 1 when the
# board would not start or the load generator could not run, 2 when a
# binary is missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/bench-lib.sh
. "$root/bench/bench-lib.sh"
build=${BUILD_DIR:-build}
[[ $build = /* ]] || build=$root/$build
# An empty CALLERS or PEER, MIXED=0 or IDLE=0 skips those runs (for a
# measurement of one of them); the goals they carry are then not measured.
callers=${CALLERS-1 50 200 500}
login_goal=${LOGIN_GOAL:-200}
burst_goal=${BURST_GOAL:-500}
mixed=${MIXED-400}
peer=${PEER-1 50 200}
idle=${IDLE-5000}
newcomers=9
# The idle run may not hang make bench, whatever the machine does.
idle_seconds=120
results=${RESULTS:-$root/bench/RESULTS.md}
tarn=$build/tarn
load=$build/bench/tarn-load
need_binaries run-load "$tarn" "$load"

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
# Max posts 9999 (with the default more prompt "< MORE >"), so the peer
# session's room keeps every post its ledger looks for; the board lays out
# the rest of the new data directory at its start.
printf '\x09\x00\x00\x00< MORE >\x00\x00\x0f\x27\x00\x00' >"$work/data/TarnSettingsFile"
# The idle run holds every caller at once: the default bound counts six
# descriptors a caller (what one through a front door takes), which on a
# limit of 20,000 would turn TCP callers away long before their two each
# run out. Without the idle run the largest other run sets the bound.
most=${idle:-0}
for n in $callers ${mixed:-0}; do
  if [ "$n" -gt "$most" ]; then most=$n; fi
done
"$tarn" --port 0 --headless --data-dir "$work/data" --max-callers $((most + newcomers + 100)) \
  2>"$work/board.log" &
board=$!
port=$(board_port "$work/board.log" "$board")
if [ -z "$port" ]; then
  echo "run-load: the board did not start:" >&2
  cat "$work/board.log" >&2
  exit 1
fi

board_limit=$(sed -n 's/^Max open files *\([0-9a-z]*\).*/\1/p' "/proc/$board/limits")
started=$(date -u '+%Y-%m-%d %H:%M UTC')

# Status 1: some sessions or steps failed, which the tables show.
run() {
  local what=$1
  shift
  echo "run-load: $what"
  local status=0
  "$@" || status=$?
  if [ "$status" -gt 1 ]; then
    echo "run-load: tarn-load stopped with status $status ($what)" >&2
    exit 1
  fi
  echo
}

common=(--host 127.0.0.1 --port "$port" --pid "$board" --goals "$work/goals.md")
first=yes
for n in $callers; do
  extra=() wanted=""
  # The board as it started, before any login: no password helper yet.
  if [ "$first" = yes ]; then wanted+=empty-memory,; fi
  first=no
  if [ "$n" = "$login_goal" ]; then extra+=(--hash-baseline "$n") wanted+=login,online-memory,; fi
  if [ "$n" = "$burst_goal" ]; then wanted+=connect,prompt,; fi
  if [ -n "$wanted" ]; then extra+=(--goal "${wanted%,}"); fi
  run "$n callers" "$load" "${common[@]}" --callers "$n" --create --baseline "${extra[@]}" \
    --markdown "$work/detail.md" --overview "$work/overview.md"
done
logging_in=$((${mixed:-0} - ${mixed:-0} / 2))
if [ "${mixed:-0}" != 0 ]; then
  run "$mixed callers, mixed" "$load" "${common[@]}" --callers "$mixed" --create --mixed \
    --baseline --echo-connections "$logging_in" --commit-baseline "$work" \
    --markdown "$work/mixed.md"
fi
# After the mixed run: the posts it leaves would weigh on that run's k and g,
# which count every room's unread posts.
for n in $peer; do
  run "$n callers, peer session" "$load" "${common[@]}" --callers "$n" --create --peer --baseline \
    --commit-baseline "$work" \
    --markdown "$work/peer.md"
done

idle_status=0
if [ "${idle:-0}" != 0 ]; then
  echo "run-load: $idle idle callers (at most $idle_seconds s)"
  timeout -k 5 "$idle_seconds" "$load" "${common[@]}" --idle "$idle" --prefix newcomer \
    --callers "$newcomers" --create --markdown "$work/idle.md" || idle_status=$?
  if [ "$idle_status" -gt 1 ]; then
    if [ "$idle_status" = 124 ] || [ "$idle_status" = 137 ]; then
      why="did not finish within $idle_seconds s"
    else
      why="tarn-load stopped with status $idle_status"
    fi
    printf '\nThe idle run %s.\n\n' "$why" >>"$work/idle.md"
    echo "| $idle idle callers at the first prompt | - | - | - | - | not measured: $why |" \
      >>"$work/goals.md"
  fi
  echo
fi

kill -TERM "$board"
board_status=0
wait "$board" || board_status=$?
board=""

accept_failures=$(grep -c 'accepting a caller failed' "$work/board.log" || true)
descriptor_errors=$(grep -ci 'too many open files' "$work/board.log" || true)
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
commit=$(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)
missing=""
for n in "$login_goal" "$burst_goal"; do
  case " $callers " in
    *" $n "*) ;;
    *) missing+=" $n" ;;
  esac
done

# The section measured by hand at the end of the file (the thread checks'
# cost, with and without them) is not this script's: it is kept as it stands.
if [ -f "$results" ]; then sed -n '/^## Cost of the thread checks/,$p' "$results" >"$work/kept.md"; fi

# A run on fewer processors than the machine has (under taskset, say) is a
# second view of the same goals: it writes only its own Goals section, named
# by its processor count, and leaves the rest of the file to the run on the
# whole machine, which in turn keeps every such section as it stands.
processors=$(nproc)
all_processors=$(nproc --all)
restricted_heading="## Goals on $processors processors"
if [ "$processors" -lt "$all_processors" ]; then
  {
    echo "$restricted_heading"
    echo
    echo "The same goals with the board and tarn-load on $processors of the machine's"
    echo "$all_processors processors ($(taskset -pc $$ 2>/dev/null | sed 's/.*: //' || echo "?")), measured"
    echo "$started, ${build_type:-unknown} build of $commit:"
    echo
    if [ -f "$work/goals.md" ]; then cat "$work/goals.md"; fi
    echo
  } >"$work/restricted.md"
  if [ -f "$results" ] && grep -qxF "$restricted_heading" "$results"; then
    # Replaces the section of the same count, up to the next heading of its level.
    awk -v heading="$restricted_heading" -v section="$work/restricted.md" '
      $0 == heading { while ((getline line < section) > 0) print line; skipping = 1; next }
      skipping && /^## / { skipping = 0 }
      !skipping { print }' "$results" >"$work/results.md"
  elif [ -f "$results" ] && grep -qx '## How the runs are made' "$results"; then
    awk -v section="$work/restricted.md" '
      $0 == "## How the runs are made" { while ((getline line < section) > 0) print line }
      { print }' "$results" >"$work/results.md"
  else
    cat "$work/restricted.md" >"$work/results.md"
  fi
  cp "$work/results.md" "$results"
  echo "run-load: wrote the goals on $processors processors into $results"
  exit 0
fi
# Every "## Goals on N processors" section of an earlier restricted run.
if [ -f "$results" ]; then
  awk '/^## Goals on [0-9]+ processors$/ { keeping = 1; print; next }
       keeping && /^## / { keeping = 0 }
       keeping { print }' "$results" >"$work/restricted.md"
fi

{
  cat <<HEAD
# Load on the board (tarn-load)

These figures come from \`make bench\` (bench/run-load.sh) on $(hostname):
$started, $(nproc) processors (${cpu:-unknown}), Linux $(uname -r),
${build_type:-unknown} build of $commit. They are this machine's and this
build's; run \`make bench\` to measure again.

## Goals

Each figure is measured beside its floor in one run of tarn-load against the
same board; the ratio is figure / floor. A goal not met is a finding about the
board, not a fault of the measurement.

HEAD
  if [ -f "$work/goals.md" ]; then cat "$work/goals.md"; fi
  if [ -n "$missing" ]; then
    echo
    echo "CALLERS ($callers) had no run of$missing callers: those goals were not measured."
  fi
  cat <<HEAD2

- **Login**: the login step of the $login_goal-caller run below (all log in at
  once), beside $login_goal bare yescrypt hashes (libxcrypt at its default
  cost, as the board hashes) spread over one thread per processor, timed in
  the same tarn-load run once the callers have gone. The board checks each
  password on a pool of that many verifier threads, so the bare hashes are
  what the burst cannot beat.
- **Memory**: the PSS (smaps_rollup) of the board and its password helpers
  together, before the first run made its accounts (the board as it
  started, with no helper yet), and with the $login_goal callers of that run
  logged in and idle, beside the same board with one helper of its own
  program per processor, as it kept them from its start before helpers came
  on demand (started beside it for the reading, then ended).
- **Burst**: the connect step of the $burst_goal-caller run: every caller
  connects at the same moment and must see the room prompt that ends the
  welcome banner within 10 s; its p99 beside the bare echo at $burst_goal
  connections.
- **Prompt at $burst_goal active callers**: the same run's \`k\`, \`w\` and \`g\`,
  each sent by all $burst_goal callers at the same moment; the time to the
  next prompt, p99, beside the same bare echo.
- **Commands while others log in**: $mixed callers; the first
  $((mixed / 2)) log in beforehand, then run \`k\`, \`w\`, \`g\` and logoff one after
  another while the other $logging_in log in, all released together. Each
  command's p99 beside the bare echo at $logging_in connections (the
  count logging in), measured after the run. A goto is answered once the
  read time it stores in the room it leaves is on disk: beside \`g\` the
  Goals table also shows one bare group commit of that room's settings file
  (as the board's batch holds it, once for all the gotos) and \`g\`'s p99
  over it.
- **Idle callers**: $idle callers connect in batches of 500 (each batch all
  at once) and stay at the first prompt without a key. RSS is the board's
  VmRSS with them online. A newcomer (one of $newcomers accounts, one at a
  time) connects and logs in, first with nobody online, then beside the idle
  callers; the median of each is compared. The limit is 1.5x: that time is
  one password hash and a few file reads, which idle callers do not touch,
  so any work that grows with the callers online shows well above it, while
  a shared machine's jitter on a figure of one hash's time stays below. Then all idle
  callers close their connections at once and the board's /proc is read
  every 100 ms until its threads and descriptors are back to their values
  before the idle callers came, and once more 10 s after they left: by then
  the board, idle for a second, has given back what they took (its RSS within
  1.5x of its start; the peak is VmHWM).

HEAD2
  if [ -s "$work/restricted.md" ]; then cat "$work/restricted.md"; fi
  cat <<HEAD3
## How the runs are made

One fresh board (\`build/tarn --headless\`, a new data directory) takes runs
of $(echo $callers | sed 's/ /, /g') callers in turn, then the mixed run and the idle run.
Before each run, untimed, the accounts it uses are created (existing ones
kept). In a run, all callers are online together, and every step is released
to all of them at the same moment (a barrier before and after each step),
timed per caller:

- **connect**: from the TCP connect until the first room prompt ("  Lobby> "),
  all callers at once; a caller without the prompt after 10 s has failed it.
- **reconnect**: only the callers that connect failed, connecting again one
  at a time; they stay in for the steps after it.
- **login**: \`l\`, name, password (and \`n\` at a catch-up question) until the
  room prompt; **known** (\`k\`), **who** (\`w\`) and **goto** (\`g\`) until the
  next room prompt; **logoff**: \`t\`, \`y\` until the board closes the connection.

p50 and p99 are nearest-rank percentiles over the callers; *wall ms* runs from
the release until the last caller was done; *server CPU ms* is the user and
system time of the board and its password helpers over the release
(/proc/PID/stat: the live helpers' own, the reaped ones' in the board's;
clock-tick resolution; steps released together share it); *sessions/s* is the
completed sessions over the sum of the releases' wall times (a connect step
that any caller failed lasts its whole 10 s). The floor, *bare echo*, is a
thread-per-connection TCP server inside tarn-load on loopback: the same
number of connections each send a short line and wait for its echo, all at
once, one warm-up round then five pooled; *p99 / echo p99* divides each
step's p99 by it.

## Overview

HEAD3
  if [ -f "$work/overview.md" ]; then cat "$work/overview.md"; fi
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
  if [ -f "$work/detail.md" ]; then cat "$work/detail.md"; fi
  echo "## The peer session"
  echo
  cat <<PEER
Each caller logs in, goes to the room Peer, reads its three newest posts one
key at a time (each post fills a page, so each key at the more prompt shows
the next: *first*, *next* and *third post shown*), stops the listing, writes
one post of 21 lines in the editor and saves it (*post saved*: from Save to
the room prompt), and logs off. The room's first posts are made untimed
before the first run; its message count before and after each run is the
ledger: it must have grown by every post acknowledged. A save is answered
once the post and the caller's account (its post count) are on disk, two
durable writes one after the other; beside *post saved* the Goals table
shows one bare group commit of as many posts and accounts in plain system
calls on the board's file system, which is what the file system alone takes.

PEER
  if [ -f "$work/peer.md" ]; then cat "$work/peer.md"; fi
  echo "## Commands while others log in"
  echo
  if [ -f "$work/mixed.md" ]; then cat "$work/mixed.md"; fi
  echo "## Idle callers"
  echo
  if [ -f "$work/idle.md" ]; then cat "$work/idle.md"; fi
  if [ -s "$work/kept.md" ]; then
    echo
    cat "$work/kept.md"
  fi
} >"$results"
echo "run-load: wrote $results"
