#!/bin/bash
# The service as root with a simulated console (uid U) and desk, and the desktop
# program's link core at uid U: hellos, admission by desk, input reaching the
# helper, Ctrl+Alt+Del, strangers turned away, and a clean stop.
set -u
service=$1
client=$2
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root to run the service as the system account"; exit 77; }
command -v setpriv >/dev/null || { echo "SKIP: needs setpriv"; exit 77; }

U=65534
U2=65533
dir=$(mktemp -d /run/sk-service-e2e.XXXXXX)
chmod 755 "$dir"
pids=()
cleanup() {
  exec 3>&- 4>&- 5>&- 2>/dev/null
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do
    for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  [ -n "${helper:-}" ] && kill -0 "$helper" 2>/dev/null && kill -KILL "$helper" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$dir"/*.log "$dir"/base/skerrivale/logs/*.log "$dir"/injected; do [ -f "$f" ] && { echo "== $f"; cat "$f"; }; done
  exit 1
}
wait_for() { for _ in $(seq 200); do eval "$1" && return 0; sleep 0.05; done; fail "$2"; }

cp "$service" "$dir/skerrivale-service"
cp "$client" "$dir/skerrivale"
mkdir -m 755 "$dir/other"
cp "$client" "$dir/other/skerrivale"
unset SKERRIVALE_LOG
export SKERRIVALE_SERVICE_PIPE=$dir/pipe/service.sock
mkdir "$dir/base"
export SKERRIVALE_PROGRAM_DATA=$dir/base
export SKERRIVALE_SIM_CONSOLE_UID=$U
export SKERRIVALE_SIM_DESK=$dir/desk
export SKERRIVALE_SIM_INJECTED=$dir/injected
echo lock_screen >"$dir/desk"
slog=$dir/base/skerrivale/logs/service.log

"$dir/skerrivale-service" 2>"$dir/service-stderr.log" &
service_pid=$!
pids+=("$service_pid")
wait_for '[ -S "$SKERRIVALE_SERVICE_PIPE" ]' "the service made no socket"
[ "$(stat -c %a "$SKERRIVALE_SERVICE_PIPE")" = 666 ] || fail "the socket is not open to every account"
[ "$(stat -c %U:%a "$dir/pipe")" = root:755 ] || fail "the socket's folder is not root's alone"

# start_client NAME UID PROGRAM FD: the client reads its commands from a fifo.
start_client() {
  mkfifo -m 666 "$dir/$1.cmd"
  setpriv --reuid="$2" --regid="$2" --clear-groups "$3" <"$dir/$1.cmd" 2>"$dir/$1.log" &
  pids+=("$!")
  eval "exec $4>\"$dir/$1.cmd\""
}

start_client console $U "$dir/skerrivale" 3
wait_for 'grep -q "connected to the service, for the lock screen" "$dir/console.log"' "no hellos"
wait_for 'grep -q "the service says LockScreen is in front; this core.s input reaches it" "$dir/console.log"' \
  "no lock_screen desk line, admitted"
grep -q "connected: Client { console: true, ours: true, elevated: false }" "$slog" || fail "the client's facts"

echo key >&3
wait_for 'grep -qs "\"KeyB\"" "$dir/injected"' "the key never reached the injected log"

echo desktop >"$dir/desk"
wait_for 'grep -q "\"ReleaseAll\"" "$dir/injected"' "nothing let go when the desktop came to the front"
wait_for 'grep -q "the service says Desktop is in front; this core.s input does not reach it" "$dir/console.log"' \
  "no desktop desk line"
echo key >&3
wait_for 'grep -q "the service did not act on something: OwnDesktop" "$dir/console.log"' "no own_desktop refusal"
[ "$(grep -c KeyB "$dir/injected")" = 1 ] || fail "a key was played on the ordinary desktop"

echo sas >&3
wait_for 'grep -q "\"send_sas\"" "$dir/injected"' "Ctrl+Alt+Del was not pressed"

# The same program elsewhere is cut before a single line.
start_client elsewhere $U "$dir/other/skerrivale" 4
wait_for 'grep -q "a client: process [0-9]* is not $dir/skerrivale" "$slog"' "a copy elsewhere was let in"
# The right program at another account is a stranger.
start_client stranger $U2 "$dir/skerrivale" 5
wait_for 'grep -q "this core.s input does not reach it" "$dir/stranger.log"' "the stranger got no desk line"
echo key >&5
echo sas >&5
wait_for '[ "$(grep -c "the service did not act on something: Stranger" "$dir/stranger.log")" = 2 ]' \
  "the stranger was not refused twice"
[ "$(grep -c send_sas "$dir/injected")" = 1 ] || fail "Ctrl+Alt+Del was not pressed exactly once"

# Console changes one after another: each is followed, and one helper runs at the end.
first_helper=$(sed -n 's/.*the desk helper is process \([0-9]*\) in session.*/\1/p' "$slog" | head -1)
for i in 1 2 3 4 5; do
  kill -HUP "$service_pid"
  wait_for '[ "$(grep -c "the console changed hands; the helper follows" "$slog")" = $i ]' "console change $i was lost"
done
wait_for '[ "$(grep -c "the desk helper is process" "$slog")" -ge 2 ]' "the helper did not follow the console"
wait_for '! kill -0 "$first_helper" 2>/dev/null' "the first helper outlived its console"

helper=$(sed -n 's/.*the desk helper is process \([0-9]*\) in session.*/\1/p' "$slog" | tail -1)
[ -n "$helper" ] || fail "no helper was started"
# The service blocks its stop signals for sigwait; the helper it starts does not inherit
# that, so a plain kill ends it (SIGHUP, SIGINT and SIGTERM are 1, 2 and 15: mask 0x4003).
# The newest helper named in the log, once it runs.
wait_for 'running=$(sed -n "s/.*the desk helper is process \([0-9]*\) in session.*/\1/p" "$slog" | tail -1);
  blocked=$(sed -n "s/^SigBlk:[[:space:]]*//p" "/proc/$running/status" 2>/dev/null); [ -n "$blocked" ]' \
  "no helper is running"
[ $((0x$blocked & 0x4003)) = 0 ] || fail "the helper started with stop signals blocked ($blocked)"
kill -TERM "$service_pid"
wait "$service_pid"
rc=$?
[ "$rc" = 0 ] || fail "the service ended with $rc"
wait_for '! kill -0 "$helper" 2>/dev/null' "the helper outlived the service"
# The helper lets go of everything as its input closes, whatever is in front.
[ "$(grep -c ReleaseAll "$dir/injected")" -ge 3 ] || fail "the helpers did not let go as they ended"
wait_for 'grep -q "the service closed its pipe" "$dir/console.log"' "the client did not see the pipe close"
grep -q "stopped" "$slog" || fail "the service did not log its stop"
[ ! -s "$dir/service-stderr.log" ] || fail "the service wrote to standard error"
echo PASS
