#!/usr/bin/env bash
# skerrivale and sk-pipe as a user runs them: a core serving its pipe, windows on
# it, a second copy, Ctrl+C. Runs in a network namespace of its own when it can.
set -euo pipefail
app=$1 pipe=$2
source "$(dirname "$0")/common.sh"

sock=$dir/sk-a
serve_core "$app"

# A window gets the hello and a first View unasked, and its SetConfig comes back in a View.
echo '{"SetConfig":[{"device_id":"d1"},{"device_id":"d1","device_name":"Otter"}]}' |
  "$pipe" --until '"device_name":"Otter"' --timeout 10 "$sock" >"$dir/p1.out" || fail "sk-pipe did not see Otter"
[ "$(wc -l <"$dir/p1.out")" -ge 2 ] || fail "no first View before the change"

# Two more windows at once, their input held open.
mkfifo "$dir/in"
exec 3<>"$dir/in"
"$pipe" --timeout 30 "$sock" <&3 >"$dir/p2.out" &
p2=$!
"$pipe" --timeout 30 "$sock" <&3 >"$dir/p3.out" &
p3=$!
pids+=("$p2" "$p3")
wait_for "[ -s '$dir/p2.out' ] && [ -s '$dir/p3.out' ]" "the second and third windows got no View"

# A later windowless copy ends at once. A later window copy is a thin window on the core, which
# without a display does not open: it says so and how to go without a window, and prints no View.
"$app" --headless 2>"$dir/later.err" || fail "a later --headless copy did not exit 0"
grep -q "Skerrivale is already running without a window, serving on $sock" "$dir/later.err" ||
  fail "no line about the running core"
set +e
timeout 30 "$app" </dev/null >"$dir/thin.out" 2>"$dir/thin.err"
thin_code=$?
set -e
[ "$thin_code" = 1 ] || fail "a window copy without a display ended with $thin_code, not 1"
grep -q '^Error: no display answers here, so the window cannot open; .*--headless.*--serve' "$dir/thin.err" ||
  fail "a window copy without a display did not say why: $(cat "$dir/thin.err")"
[ ! -s "$dir/thin.out" ] || fail "a window copy without a display printed: $(head -c 300 "$dir/thin.out")"

# The wrong build and no core at all.
set +e
"$pipe" --hello '{"ipc":2,"app_version":"0.1.13"}' --timeout 5 "$sock" </dev/null >/dev/null 2>&1
[ $? = 0 ] || fail "a window of another build was not let go"
"$pipe" --timeout 5 "$dir/none" >/dev/null 2>&1
[ $? = 1 ] || fail "no core was not exit 1"
SKERRIVALE_CONFIG_DIR=$dir/other "$app" --serve "$sock" 2>"$dir/second.err"
[ $? = 1 ] || fail "a second core on the same name did not exit 1"
"$app" --report "$dir/no-such-folder/r.zip" 2>/dev/null
[ $? = 1 ] || fail "a report that cannot be written did not exit 1"
set -e
grep -q "could not serve the core: the core's pipe $sock is taken" "$dir/second.err" || fail "no is-taken line"
grep -q "that window's connection ended: a window of another build (Build); not serving it" "$dir/core.err" ||
  fail "the window of another build was not refused"

# Ctrl+C ends the core with 0, and its windows with it.
kill -INT "$core"
wait "$core" || fail "the core did not exit 0"
wait "$p2" || fail "a window did not end with 0"
wait "$p3" || fail "a window did not end with 0"
grep -q "INFO  skerrivale] stopping" "$dir/core.err" || fail "no stopping line"

# The start line heads the fresh log and stands in the previous one.
log=$dir/cfg/cache/skerrivale.log
head -1 "$log" | grep -q 'Skerrivale 0.1.13 starting as "' || fail "the log does not begin with the start line"
grep -q 'Skerrivale 0.1.13 starting as "' "$dir/cfg/cache/skerrivale.previous.log" || fail "no start line before the rotation"
echo ok
