#!/usr/bin/env bash
# skerrivale --serve as a user runs it with "Find computers over Bluetooth" switched on, on a
# computer without a system bus: the window is told why Bluetooth is unavailable. Runs in a
# network namespace of its own when it can.
set -euo pipefail
app=$1 pipe=$2
source "$(dirname "$0")/common.sh"
# Nothing listens there, whatever this machine runs.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/no-system-bus
sock=$dir/sk-a

serve_core "$app"
# Switched on in the window; the endpoint takes the beacon when it starts, so at the next start.
echo '{"SetConfig":[{},{"bluetooth_discovery":true}]}' |
  "$pipe" --until '"bluetooth_discovery":true' --timeout 10 "$sock" >/dev/null || fail "the setting did not come back"
kill -INT "$core"
wait "$core" || fail "the core did not exit 0"
rm -f "$sock"

"$app" --serve "$sock" 2>"$dir/core2.err" &
core=$!
pids+=("$core")
wait_for "[ -S '$sock' ]" "the second core made no socket"
"$pipe" --until 'Bluetooth could not be started on this computer (' --timeout 30 "$sock" </dev/null >"$dir/view.out" ||
  fail "the window was not told that Bluetooth could not start"
grep -q '"Unavailable":"Bluetooth could not be started on this computer (connecting to the system bus: [^"]*)."' \
  "$dir/view.out" || { tail -c 2000 "$dir/view.out"; fail "not the Unavailable text"; }
grep -q "Bluetooth: nothing is being looked for: connecting to the system bus" "$dir/core2.err" ||
  fail "no warning in the log"
kill -INT "$core"
wait "$core" || fail "the second core did not exit 0"
echo ok
