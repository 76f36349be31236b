#!/usr/bin/env bash
# The systemd unit: systemd-analyze verify accepts it without a word (it also
# checks that the program it starts and its manual page are there), its
# hardening scores no worse than the exposure given (in tenths: 20 is 2.0),
# and its sandbox still allows what the board and its doors do: the system
# calls below, Unix and IP sockets, writable and executable memory. Nothing
# is started.
# Usage: unit-test.sh UNIT_FILE [MAX_EXPOSURE]
set -euo pipefail
unit=$1 max_exposure=${2:-20}

if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is not installed (package systemd): skipped"
  exit 77
fi
failed=0

if ! out=$(systemd-analyze verify "$unit" 2>&1) || [ -n "$out" ]; then
  echo "systemd-analyze verify $unit:"
  echo "$out"
  failed=1
fi

if ! out=$(systemd-analyze security --offline=yes --threshold="$max_exposure" "$unit" 2>&1); then
  echo "$out" | grep -E 'Overall|threshold' || echo "$out"
  echo "the unit's exposure is above $max_exposure tenths"
  failed=1
fi

# The set of system calls a filter group stands for, groups within it
# expanded.
expand() {
  local name
  while read -r name; do
    case $name in
      '' | '#'*) ;;
      @*) [ "$name" = "$1" ] || expand "$name" ;;
      *) echo "$name" ;;
    esac
  done < <(systemd-analyze syscall-filter "$1" 2>/dev/null | tail -n +2)
}
# What the unit allows: its first list of names or groups, less the ones of
# any line starting with ~.
allowed=$(mktemp)
trap 'rm -f "$allowed"' EXIT
filters=$(sed -n 's/^SystemCallFilter=//p' "$unit")
if [ -n "$filters" ]; then
  while read -r line; do
    deny=0
    [[ $line == '~'* ]] && deny=1 && line=${line#\~}
    for entry in $line; do
      if [[ $entry == @* ]]; then expand "$entry"; else echo "$entry"; fi
    done | sort -u >"$allowed.new"
    if [ $deny -eq 1 ]; then
      comm -23 "$allowed" "$allowed.new" >"$allowed.tmp" && mv "$allowed.tmp" "$allowed"
    else
      sort -u "$allowed" "$allowed.new" -o "$allowed"
    fi
    rm -f "$allowed.new"
  done <<<"$filters"
  # The helpers and doors are spawned (clone3, vfork, execve, close_range),
  # the helpers lower their priority (SCHED_IDLE), the board raises its
  # descriptor limit and waits for signals, stdio doors run on a
  # pseudo-terminal (ioctl), the front doors hand over socket pairs.
  for call in clone3 vfork execve close_range sched_setscheduler prlimit64 setrlimit \
    rt_sigtimedwait ioctl socketpair sendmsg recvmsg accept4 getrandom; do
    if ! grep -qx "$call" "$allowed"; then
      echo "SystemCallFilter= forbids $call, which the board uses"
      failed=1
    fi
  done
fi

families=$(sed -n 's/^RestrictAddressFamilies=//p' "$unit")
for family in AF_UNIX AF_INET AF_INET6; do
  if [ -n "$families" ] && ! grep -qw "$family" <<<"$families"; then
    echo "RestrictAddressFamilies= forbids $family, which the board uses"
    failed=1
  fi
done
if grep -qE '^MemoryDenyWriteExecute=(yes|true|on|1)' "$unit"; then
  echo "MemoryDenyWriteExecute= would stop doors that compile code as they run"
  failed=1
fi

[ $failed -eq 0 ] && echo "$unit: verified, exposure at most $max_exposure tenths, the board's calls allowed"
exit $failed
