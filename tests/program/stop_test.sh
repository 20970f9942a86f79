#!/usr/bin/env bash
# skerrivale --serve started and ended with SIGTERM again and again, a window on its pipe
# each time: every run ends with 0, its window with it, and no sanitizer says anything.
# Runs in a network namespace of its own when it can.
set -euo pipefail
app=$1 pipe=$2 runs=${3:-50}
end_signal=KILL wait_tries=200
source "$(dirname "$0")/common.sh"
# A hang guard, not a speed limit: true once the process has gone.
gone_within() {
  local pid=$1 tenths=$2
  for _ in $(seq "$tenths"); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

sock=$dir/sk-a
mkfifo "$dir/in"
exec 3<>"$dir/in"
for run in $(seq "$runs"); do
  "$app" --serve "$sock" 2>"$dir/core.err" &
  core=$!
  pids=("$core")
  wait_for "[ -S '$sock' ]" "run $run: the core made no socket"
  # Its shell empties the file only once it runs: the last run's View must not count meanwhile.
  rm -f "$dir/window.out"
  "$pipe" --timeout 60 "$sock" <&3 >"$dir/window.out" &
  window=$!
  pids+=("$window")
  wait_for "[ -s '$dir/window.out' ]" "run $run: the window got no View"
  wait_for "grep -q 'endpoint .* listening on udp/' '$dir/core.err'" "run $run: the endpoint did not start"

  kill -TERM "$core"
  gone_within "$core" 300 || fail "run $run: the core did not end"
  code=0
  wait "$core" || code=$?
  [ "$code" = 0 ] || { cat "$dir/core.err"; fail "run $run: the core ended with $code"; }
  gone_within "$window" 300 || fail "run $run: the window did not end with its core"
  wait "$window" || true
  if grep -qE 'ERROR: [A-Za-z]+Sanitizer|runtime error:' "$dir/core.err"; then
    cat "$dir/core.err"
    fail "run $run: a sanitizer report"
  fi
  grep -q "INFO  skerrivale] stopping" "$dir/core.err" || fail "run $run: no stopping line"
  if grep -q "did not stop within" "$dir/core.err"; then
    cat "$dir/core.err"
    fail "run $run: the core was left running"
  fi
  rm -f "$sock"
done
echo ok
