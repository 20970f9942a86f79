#!/usr/bin/env bash
# skerrivale --serve killed by SIGSEGV, then by SIGABRT: each run leaves one crash
# record, and the next start's View counts the two waiting. Runs in a network
# namespace of its own when it can.
set -euo pipefail
app=$1 pipe=$2
source "$(dirname "$0")/common.sh"
crashes=$dir/cfg/cache/crashes
sock=$dir/sk-a

records() { find "$crashes" -maxdepth 1 -name '*.json' 2>/dev/null | wc -l; }

for sig in SEGV ABRT; do
  # The core's shell empties the log only once it runs: the last core's listening line must not
  # let the signal go before this one has its handlers.
  rm -f "$dir/core.err"
  "$app" --serve "$sock" 2>"$dir/core.err" &
  core=$!
  pids=("$core")
  wait_for "grep -q 'endpoint .* listening on udp/' '$dir/core.err'" "$sig: the endpoint did not start"
  before=$(records)
  kill "-$sig" "$core"
  code=0
  wait "$core" || code=$?
  [ "$code" != 0 ] || fail "$sig: the core ended with 0"
  [ "$(records)" = $((before + 1)) ] || { ls -la "$crashes" || true; fail "$sig: not one new record"; }
  rm -f "$sock"
done
grep -q '"message": "signal 11 (SIGSEGV)"' "$crashes"/*.json || fail "no SIGSEGV record"
grep -q '"message": "signal 6 (SIGABRT)"' "$crashes"/*.json || fail "no SIGABRT record"
grep -q '"os": "Linux (' "$crashes"/*.json || fail "no os text"

"$app" --serve "$sock" 2>"$dir/core.err" &
core=$!
pids=("$core")
wait_for "[ -S '$sock' ]" "the third core made no socket"
mkfifo "$dir/in"
exec 3<>"$dir/in"
"$pipe" --until '"crashes_waiting":2' --timeout 20 "$sock" <&3 >"$dir/view.out" ||
  fail "the next start did not count 2 waiting crashes"
echo ok
