#!/usr/bin/env bash
# Runs the whole test suite on two processors kept busy, as on a small,
# loaded machine: ctest and every board it starts pinned to CPUS (0,1), with
# a busy loop on each of them unless HOGS=0. No test's outcome may depend on
# how fast the machine is: this is where one that does shows. Builds nothing:
# `make build` first (`make test-two-cores` does).
#
#   BUILD_DIR=build CPUS=0,1 HOGS=2 tests/two-cores.sh [ctest arguments, e.g. -R Hostile]
#
# Exit status: ctest's. The wall time goes to the last line.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
[[ $build = /* ]] || build=$root/$build
cpus=${CPUS:-0,1}
hogs=${HOGS:-2}

pids=()
stop_hogs() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_hogs EXIT
for _ in $(seq "$hogs"); do
  taskset -c "$cpus" sh -c 'while :; do :; done' &
  pids+=($!)
done

start=$(date +%s)
status=0
taskset -c "$cpus" ctest --test-dir "$build" -j 2 --output-on-failure "$@" || status=$?
echo "two-cores: ctest on CPUs $cpus beside $hogs busy loop(s): status $status," \
  "$(($(date +%s) - start)) s"
exit "$status"
