#!/usr/bin/env bash
# skerrivale.exe --serve under wine as a user runs it: a core on a named pipe, sk-pipe.exe
# as its windows (the hello, a first View, a change coming back), a window of another
# build and a second core on the same name turned away, then Ctrl+C ending the core with
# 0 and its windows with it. Runs in a network namespace of its own, so the core's
# endpoint reaches nothing; exit 77 (skipped) when wine or the namespace is missing.
set -uo pipefail
wine_run=$1 app=$2 pipe=$3
wine=${SK_WINE64:-/usr/lib/wine/wine64}
wineserver=${wine%/*}/wineserver
if [ ! -x "$wine" ] || [ ! -x "$wineserver" ]; then
  echo "skipped: wine64 is not installed at $wine"
  exit 77
fi
if [ "${SK_IN_NETNS:-}" != 1 ]; then
  if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    exec env SK_IN_NETNS=1 unshare -n bash -c 'ip link set lo up; exec bash "$0" "$@"' "$0" "$@"
  fi
  echo "skipped: no network namespace of its own for the core"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sk-program-wine.XXXXXX")
# Wine makes a program's sockets in its wine server, so the core stays in this namespace only
# with a server of its own: a prefix of this test's own, copied from the run's booted one when
# there is one (a copy is a new session; booting one takes far longer). wine-run makes it otherwise.
shared_prefix=${WINEPREFIX:-}
export WINEPREFIX=$work/prefix
if [ -n "$shared_prefix" ] && [ -e "$shared_prefix/.ready" ]; then
  # The run's other tests make and remove their files in the users' folders meanwhile: one that
  # went before cp reached it is theirs and not needed here. Any other error fails the copy.
  if ! copy_errors=$(cp -a "$shared_prefix" "$WINEPREFIX" 2>&1) &&
      ! awk -v users="$shared_prefix/drive_c/users/" \
        'index($0, users) == 0 || $0 !~ /: No such file or directory$/ { bad = 1 } END { exit bad }' <<<"$copy_errors"; then
    echo "FAIL: could not copy the wine prefix"
    echo "$copy_errors"
    rm -rf "$work"
    exit 1
  fi
fi
pids=()
cleanup() {
  exec 3>&- 2>/dev/null
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  "$wineserver" -k 2>/dev/null
  "$wineserver" -w 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" TERM INT

fail() { echo "FAIL: $*"; for f in "$work"/*.err; do [ -f "$f" ] && sed "s#^#  $(basename "$f") | #" "$f"; done; exit 1; }
# A hang guard, not a speed limit: the condition tried every 100 ms for up to a minute.
wait_for() { for _ in $(seq 600); do eval "$1" && return 0; sleep 0.1; done; fail "$2"; }
winpath() { echo "Z:${1//\//\\}"; }

mkdir -p "$work/cfg" "$work/programdata"
export SKERRIVALE_CONFIG_DIR=$(winpath "$work/cfg")
export SKERRIVALE_PROGRAM_DATA=$(winpath "$work/programdata")
export SKERRIVALE_DISCOVERY_TARGET=127.255.255.255:24800
export SKERRIVALE_UPDATE_MANIFEST=http://127.0.0.1:9/version.json
unset SKERRIVALE_HEADLESS SKERRIVALE_LOG DISPLAY
# The core must be wine's own process, as a user's is, so that Ctrl+C below reaches it: with
# scripts/test's report wine-run would hold it as its child, and the signal would stop at that
# shell, whose SIGINT a background job has ignored.
export SK_WINE_REPORT=0
name="\\\\.\\pipe\\skerrivale-wine-test-$$"

"$wine_run" "$app" --serve "$name" 2>"$work/core.err" </dev/null &
core=$!
pids+=("$core")
wait_for "grep -qF 'serving the core on $name' '$work/core.err'" "the core did not serve its pipe"

# A window gets the hello and a first View unasked, and its SetConfig comes back in a View.
echo '{"SetConfig":[{"device_id":"d1"},{"device_id":"d1","device_name":"Otter"}]}' |
  "$wine_run" "$pipe" --until '"device_name":"Otter"' --timeout 30 "$name" >"$work/p1.out" 2>"$work/p1.err" ||
  fail "sk-pipe did not see Otter"
[ "$(wc -l <"$work/p1.out")" -ge 2 ] || fail "no first View before the change"
grep -q $'\r' "$work/p1.out" && fail "a View line was rewritten with a carriage return"

# A window that stays, its input held open.
mkfifo "$work/in"
exec 3<>"$work/in"
"$wine_run" "$pipe" --timeout 60 "$name" <&3 >"$work/p2.out" 2>"$work/p2.err" &
p2=$!
pids+=("$p2")
wait_for "grep -q Otter '$work/p2.out'" "the staying window got no View with the change"

# A window of another build is let go; no core at all is exit 1; a second core on the name is refused.
"$wine_run" "$pipe" --hello '{"ipc":2,"app_version":"0.1.13"}' --timeout 30 "$name" </dev/null >/dev/null 2>&1
[ $? = 0 ] || fail "a window of another build was not let go"
wait_for "grep -qF 'a window of another build (Build); not serving it' '$work/core.err'" \
  "the window of another build was not refused"
"$wine_run" "$pipe" --timeout 30 "\\\\.\\pipe\\skerrivale-wine-test-none-$$" </dev/null >/dev/null 2>"$work/none.err"
[ $? = 1 ] || fail "no core was not exit 1"
mkdir -p "$work/other"
SKERRIVALE_CONFIG_DIR=$(winpath "$work/other") "$wine_run" "$app" --serve "$name" </dev/null 2>"$work/second.err"
[ $? = 1 ] || fail "a second core on the same name did not exit 1"
grep -qF "could not serve the core: the core's pipe $name is taken" "$work/second.err" || fail "no is-taken line"

# Ctrl+C ends the core with 0, and its window with it.
kill -INT "$core"
wait_for "! kill -0 $core 2>/dev/null" "the core did not end on Ctrl+C"
code=0
wait "$core" || code=$?
[ "$code" = 0 ] || fail "the core ended with $code"
wait_for "! kill -0 $p2 2>/dev/null" "the window did not end with its core"
wait "$p2" || fail "the window did not end with 0"
pids=()
grep -q "INFO  skerrivale] stopping" "$work/core.err" || fail "no stopping line"
grep -q "did not stop within" "$work/core.err" && fail "the core was left running"
grep -q 'Skerrivale 0.1.13 starting as "' "$work/core.err" || fail "no start line"
echo ok
