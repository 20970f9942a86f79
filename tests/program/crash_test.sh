#!/usr/bin/env bash
# skerrivale --serve killed by SIGSEGV, then by SIGABRT: each run leaves one crash
# record, and the next start's View counts the two waiting. Then a run starts with five
# records waiting, lets them go (DiscardCrashes) and gets SIGSEGV, and another sends them
# to the report service stand-in and gets SIGSEGV: each leaves one new record. Runs in a
# network namespace of its own when it can.
set -euo pipefail
app=$1 pipe=$2 service=$3
source "$(dirname "$0")/common.sh"
crashes=$dir/cfg/cache/crashes
sock=$dir/sk-a

# Whatever the runs send stays on this machine.
"$service" >"$dir/service.out" 2>/dev/null &
pids+=("$!")
service_pid=$!
wait_for "[ -s '$dir/service.out' ]" "the report service stand-in printed no URL"
export SKERRIVALE_REPORT_URL=$(head -n1 "$dir/service.out")/sendReport

records() { find "$crashes" -maxdepth 1 -name '*.json' 2>/dev/null | wc -l; }

for sig in SEGV ABRT; do
  # The core's shell empties the log only once it runs: the last core's listening line must not
  # let the signal go before this one has its handlers.
  rm -f "$dir/core.err"
  "$app" --serve "$sock" 2>"$dir/core.err" &
  core=$!
  pids=("$service_pid" "$core")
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
pids=("$service_pid" "$core")
wait_for "[ -S '$sock' ]" "the third core made no socket"
mkfifo "$dir/in"
exec 3<>"$dir/in"
"$pipe" --until '"crashes_waiting":2' --timeout 20 "$sock" <&3 >"$dir/view.out" ||
  fail "the next start did not count 2 waiting crashes"
kill -TERM "$core"
wait "$core" || fail "the third core did not end with 0"
exec 3>&-
rm -f "$sock"

# records_go_then_segv WHAT REQUEST DONE: a core starts with five records waiting (as many as
# are kept), REQUEST takes them away, DONE in the latest View says they went; then SIGSEGV must
# leave one new record.
records_go_then_segv() {
  rm -rf "$crashes"
  mkdir -p "$crashes"
  for n in 1 2 3 4 5; do
    cat >"$crashes/174100000000$n-1.json" <<JSON
{"at_ms": 174100000000$n, "version": "0.1.13", "os": "Linux (x86_64)", "thread": "skerrivale-runtime",
 "location": null, "message": "boom $n", "backtrace": ""}
JSON
  done
  start_core "$app" 60
  wait_for "grep -q '\"crashes_waiting\":5' '$dir/view.out'" "$1: the five waiting records were not counted"
  echo "$2" >&3
  wait_tries=600 wait_for "latest_holds '$dir/view.out' '\"crashes_waiting\":0' && latest_holds '$dir/view.out' '$3'" \
    "$1: the waiting records did not go"
  [ "$(records)" = 0 ] || { ls -la "$crashes"; fail "$1: records are left"; }
  kill -SEGV "$core"
  code=0
  wait "$core" || code=$?
  [ "$code" != 0 ] || fail "$1: the core ended with 0"
  [ "$(records)" = 1 ] || { ls -la "$crashes" || true; fail "$1: not one new record after SIGSEGV"; }
  grep -q '"message": "signal 11 (SIGSEGV)"' "$crashes"/*.json || fail "$1: the new record is not the SIGSEGV"
  kill "$window" 2>/dev/null || true
  wait "$window" 2>/dev/null || true
  pids=("$service_pid")
  exec 3>&-
  rm -f "$sock"
}
records_go_then_segv "let go" '"DiscardCrashes"' '"crashes_waiting":0'
grep -q 'the waiting crashes were let go unsent' "$dir/core.err" || fail "no let-go line"
records_go_then_segv "sent" '{"SendCrashes":{"always":false}}' '"crashes_sent":"R1"'
grep -q '5 crash(es) were sent, as R1' "$dir/core.err" || fail "no crashes-sent line"
echo ok
