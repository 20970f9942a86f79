# Sourced by the program's scripts after `app` and `pipe` are set: a network namespace of
# their own when they can make one, a scratch folder `dir`, every process in `pids` ended
# on each way out (with `end_signal`, TERM unless set), and the program's environment.
# The namespace gets a folder of its own for X sockets too: Xvfb -displayfd takes the first
# number free in its own network namespace and writes no lock, so a server in another one
# can take the same number and replace or remove the socket in /tmp/.X11-unix that a
# program in a namespace other than its server's connects through. Its compiled keymaps get one
# too: each server writes its own as server-NUMBER.xkm in /var/lib/xkb, and two servers on one
# number in two namespaces would read and remove each other's.
if [ "${SK_IN_NETNS:-}" != 1 ] && [ "$(id -u)" = 0 ] && unshare -n -m true 2>/dev/null; then
  exec env SK_IN_NETNS=1 unshare -n -m --propagation private bash -c \
    'mkdir -p /tmp/.X11-unix /var/lib/xkb && mount -t tmpfs -o mode=1777 sk-x11 /tmp/.X11-unix &&
     mount -t tmpfs -o mode=0755 sk-xkb /var/lib/xkb && ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
dir=$(mktemp -d)
pids=()
# Ends every process in `pids`, killing one that has not ended within 5 s.
end_pids() {
  for p in "${pids[@]}"; do kill "-${end_signal:-TERM}" "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do
    for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  pids=()
}
cleanup() {
  # The folder goes only once they have ended: a core still ending writes into it.
  end_pids
  rm -rf "$dir"
}
trap cleanup EXIT
unset DISPLAY SKERRIVALE_LOG SKERRIVALE_HEADLESS
# A session bus address nobody listens on, rather than none: without one libdbus (under
# SDL) forks to start a bus, and a child forked from a threaded program under the address
# sanitizer can stay stuck for good on a lock another thread held.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/no-session-bus
export SKERRIVALE_CONFIG_DIR=$dir/cfg
# The core's endpoint announces itself; outside a namespace of our own only loopback hears it.
export SKERRIVALE_DISCOVERY_TARGET=127.255.255.255:24800
# The update check of a run past 30 s stays on this machine: nothing listens on port 9.
export SKERRIVALE_UPDATE_MANIFEST=${SKERRIVALE_UPDATE_MANIFEST:-http://127.0.0.1:9/version.json}
# Run as root the program is elevated: its protected folders go under the scratch folder.
mkdir -p "$dir/programdata"
export SKERRIVALE_PROGRAM_DATA=${SKERRIVALE_PROGRAM_DATA:-$dir/programdata}
fail() { echo "FAIL: $*"; exit 1; }
# latest_view FILE: the last whole line of FILE while another process writes it; a last line
# still without its newline is on its way and left out. Nothing before the first whole line.
# One read of the file's end, so that a line finished meanwhile is not taken for the one before.
latest_view() {
  local t
  t=$(tail -n 2 "$1" 2>/dev/null; echo .)
  t=${t%.}
  case $t in
    *$'\n') ;;
    *$'\n'*) t=${t%$'\n'*}$'\n' ;;
    *) return 0 ;;
  esac
  t=${t%$'\n'}
  printf '%s\n' "${t##*$'\n'}"
}
# latest_holds FILE TEXT: whether the latest whole View in FILE holds TEXT. (Not through a pipe
# into grep -q: one that ends early fails the pipeline under pipefail.)
latest_holds() { grep -qF "$2" <<<"$(latest_view "$1")"; }
# whole_lines FILE: the lines of FILE that have their newline, while another process adds to it.
whole_lines() { head -n "$(wc -l <"$1")" "$1"; }
# A condition tried every 50 ms, `wait_tries` times (100 unless set).
wait_for() { for _ in $(seq "${wait_tries:-100}"); do eval "$1" && return 0; sleep 0.05; done; fail "$2"; }
# serve_core PROGRAM: PROGRAM serves the pipe `sock`, its standard error in $dir/core.err;
# `core` is its id, once the socket is there.
serve_core() {
  "$1" --serve "$sock" 2>"$dir/core.err" &
  core=$!
  pids+=("$core")
  wait_for "[ -S '$sock' ]" "the core made no socket"
}
# start_core PROGRAM SECONDS: serve_core, and sk-pipe, fed from descriptor 3, stays on the pipe
# for SECONDS as a window, its Views in $dir/view.out; `window` is its id, once it has shown a
# whole View.
start_core() {
  serve_core "$1"
  rm -f "$dir/in"
  mkfifo "$dir/in"
  exec 3<>"$dir/in"
  # The window's shell empties the file only once it runs: the last window's Views must not
  # stand in for this one's meanwhile.
  rm -f "$dir/view.out"
  "$pipe" --timeout "$2" "$sock" <&3 >"$dir/view.out" 2>/dev/null &
  window=$!
  pids+=("$window")
  wait_for "[ -n \"\$(latest_view '$dir/view.out')\" ]" "the window got no View"
}
# pair_copies A NAME-A B NAME-B: a first start in each of the folders A and B (settings in cfg/,
# home in home/) writes the copy's identity; then each is named and paired with the other, and
# `id_a` and `id_b` are their computer ids.
pair_copies() {
  local c
  for c in "$1" "$3"; do
    mkdir -p "$c/home"
    SKERRIVALE_CONFIG_DIR=$c/cfg HOME=$c/home timeout 60 "$app" --report "$c/first.zip" >/dev/null 2>"$c/first.err" ||
      { cat "$c/first.err"; fail "the first start in $c"; }
  done
  python3 - "$1/cfg/config.json" "$2" "$3/cfg/config.json" "$4" <<'PY'
import json, sys
paths, names = sys.argv[1::2], sys.argv[2::2]
docs = [json.load(open(p)) for p in paths]
for me, other in ((0, 1), (1, 0)):
    d = docs[me]
    d["device_name"] = names[me]
    d["welcome_done"] = True
    d["paired"] = {docs[other]["device_id"]: {"name": names[other]}}
for p, d in zip(paths, docs):
    with open(p, "w") as f:
        json.dump(d, f, indent=2)
PY
  id_a=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["device_id"])' "$1/cfg/config.json")
  id_b=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["device_id"])' "$3/cfg/config.json")
}
# need_namespaces: skips (77) unless this script runs in a namespace of its own and can make and
# enter others (peer_namespace).
need_namespaces() {
  [ "${SK_IN_NETNS:-}" = 1 ] && command -v ip >/dev/null && command -v nsenter >/dev/null ||
    { echo "skipped: network namespaces cannot be made here (needs root with CAP_NET_ADMIN, iproute2 and nsenter)"; exit 77; }
}
# peer_namespace LINK NET KEPT: a network namespace for a second copy, held by a sleeping
# process (`holder`, added at once to the array named KEPT, which the caller ends last), joined
# to ours by a veth pair: NET.1 on LINK here, NET.2 on eth0 there, a /24 each. `in_peer
# COMMAND…` runs there. Skips (77) where no veth pair can be made.
peer_namespace() {
  local -n kept_by=$3
  unshare -n sleep infinity &
  holder=$!
  kept_by+=("$holder")
  namespace_made() { [ "$(readlink "/proc/$holder/ns/net")" != "$(readlink /proc/self/ns/net)" ]; }
  wait_for namespace_made "no namespace for the second copy"
  ip link add "$1" type veth peer name eth0 netns "$holder" ||
    { echo "skipped: no veth pair can be made here"; exit 77; }
  ip addr add "$2.1/24" broadcast "$2.255" dev "$1"
  ip link set "$1" up
  in_peer ip link set lo up
  in_peer ip addr add "$2.2/24" broadcast "$2.255" dev eth0
  in_peer ip link set eth0 up
}
in_peer() { nsenter -t "$holder" -n "$@"; }
# named_display NAME KEPT: an Xvfb at 1920x1080 on a display number it picks itself, named in the
# variable NAME, its id added at once to the array named KEPT, which the caller ends after the
# programs. Skips (77) where none can be started.
named_display() {
  local -n kept_in=$2
  Xvfb -displayfd 4 -noreset -screen 0 1920x1080x24 -nolisten tcp 4>"$dir/$1.display" >"$dir/$1.xvfb.log" 2>&1 &
  kept_in+=("$!")
  for _ in $(seq 200); do [ -s "$dir/$1.display" ] && break; sleep 0.05; done
  [ -s "$dir/$1.display" ] || { echo "skipped: no Xvfb could be started here"; exit 77; }
  printf -v "$1" ':%s' "$(tr -d '\n' <"$dir/$1.display")"
}
# serve_pair A B: the copies pair_copies wrote serve their pipes, A's here and B's in the peer
# namespace, their standard error in A/err and B/err; `pid_a` and `pid_b` are their ids, once
# both have made their sockets.
serve_pair() {
  SKERRIVALE_CONFIG_DIR=$1/cfg HOME=$1/home "$app" --serve "$1/sock" 2>"$1/err" &
  pid_a=$!
  pids+=("$pid_a")
  # nsenter itself, not in_peer: the id of a function run in the background is its subshell's.
  nsenter -t "$holder" -n env SKERRIVALE_CONFIG_DIR="$2/cfg" HOME="$2/home" "$app" --serve "$2/sock" 2>"$2/err" &
  pid_b=$!
  pids+=("$pid_b")
  wait_for "[ -S '$1/sock' ] && [ -S '$2/sock' ]" "a copy made no socket"
}
# pair_connected A B: the latest View of each copy's window (A/views, B/views) has the other
# connected.
pair_connected() {
  latest_holds "$1/views" "\"connected\":{\"$id_b\"" && latest_holds "$2/views" "\"connected\":{\"$id_a\""
}
# show_logs FOLDER…: the last lines of each copy's log, Views left out, for a failure.
show_logs() {
  local c
  for c in "$@"; do
    echo "----- $c/err"
    grep -vF '"' "$c/err" | tail -n 25
  done
}
# own_display: an Xvfb of the script's own at 1600x1000, its name in `display` and its id in
# `xvfb`, with HOME and the configuration folders under the scratch folder; skipped (77) where
# there is no Xvfb, failed where the server does not come up. The X server goes after the
# program: one whose display goes first ends through another road.
own_display() {
  command -v Xvfb >/dev/null || { echo "skipped: no Xvfb here (Debian package xvfb)"; exit 77; }
  unset XDG_RUNTIME_DIR WAYLAND_DISPLAY
  export HOME=$dir/home XDG_CONFIG_HOME=$dir/xdg
  mkdir -p "$HOME"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  # Known to the trap before the wait: a server still starting when the script ends goes too.
  trap 'end_pids; pids=("$xvfb"); cleanup' EXIT
  for _ in $(seq 1200); do
    { [ -s "$dir/display" ] || ! kill -0 "$xvfb" 2>/dev/null; } && break
    sleep 0.05
  done
  if [ ! -s "$dir/display" ]; then
    cat "$dir/xvfb.log"
    kill -0 "$xvfb" 2>/dev/null || fail "Xvfb ended without coming up"
    fail "Xvfb did not come up within 60 s"
  fi
  display=:$(tr -d '\n' <"$dir/display")
}
