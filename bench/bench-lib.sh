# Sourced by the bench scripts.

# board_port LOG PID: waits up to 10 s for the
# board of process PID to log its listening port in LOG, and prints it;
# prints nothing when the board ended or did not listen in time.
board_port() {
  local port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$1")
    if [ -n "$port" ] || ! kill -0 "$2" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "$port"
}

# need_binaries SCRIPT BINARY...: exits with status 2, naming the first
# binary missing, unless all are built.
need_binaries() {
  local script=$1 binary
  shift
  for binary in "$@"; do
    if [ ! -x "$binary" ]; then
      echo "$script: $binary is missing; run 'make build' first" >&2
      exit 2
    fi
  done
}
