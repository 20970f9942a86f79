#!/usr/bin/env bash
# skerrivale --serve ended with SIGTERM run after run while it is busy: its window
# (skerrivale --connect on an Xvfb) watches a paired peer's screen and a 256 MiB file is
# on its way to that peer. Once the peer shows the file under way the core gets SIGTERM,
# then the window, which returns from main with its threads still running. Every run
# ends with 0 from both, the core's stopping line, no new crash record of the core, the
# window or the peer, and no sanitizer line from any of them. The peer, a second --serve
# in a network namespace of its own with a display of its own, runs through all the runs.
# Skipped (77) where namespaces or an Xvfb cannot be made.
#
#   stop_busy_test.sh PROGRAM SK-PIPE [RUNS]
set -euo pipefail
app=$1 pipe=$2 runs=${3:-3}
source "$(dirname "$0")/common.sh"
need_namespaces
command -v Xvfb >/dev/null || { echo "skipped: no Xvfb here (Debian package xvfb)"; exit 77; }
command -v python3 >/dev/null || { echo "skipped: no python3 here to write the settings"; exit 77; }

# What stays for every run: the displays and the peer's namespace, ended last, and the peer.
# A program whose X server goes first ends through Xlib's exit, not its own stop.
displays=() kept=()
trap 'end_pids; pids=("${displays[@]}"); cleanup' EXIT
# Nothing here reaches a desktop session (common.sh gave the bus address).
unset XDG_RUNTIME_DIR WAYLAND_DISPLAY
# Announcements go to the one link between the two, inside namespaces of this test's own.
export SKERRIVALE_DISCOVERY_TARGET=10.78.0.255:24800

named_display display_a displays
named_display display_b displays

# The peer's namespace, held by a sleeping process and joined to ours by a veth pair.
peer_namespace sk-peer 10.78.0 displays

# Each copy's settings: its identity, paired with the other; the window's own.
a=$dir/a b=$dir/b w=$dir/w
mkdir -p "$w/home"
pair_copies "$a" Alder "$b" Birch

# The file on its way; sparse, so it takes no room on this disk.
truncate -s 256M "$dir/big.bin"

# The peer, for every run.
nsenter -t "$holder" -n env DISPLAY="$display_b" SKERRIVALE_CONFIG_DIR="$b/cfg" HOME="$b/home" "$app" --serve "$b/sock" 2>"$b/err" &
peer=$!
kept=("$peer")
pids=("$peer")
wait_for "[ -S '$b/sock' ]" "the peer made no socket"

# sanitized FILE: whether FILE holds a sanitizer's line.
sanitized() { grep -qE 'ERROR: AddressSanitizer|runtime error:' "$1"; }
records() { find "$1/cfg/cache/crashes" -maxdepth 1 -type f 2>/dev/null | wc -l; }
core_has_peer() { latest_holds "$a/views" "\"connected\":{\"$id_b\""; }
peer_shows_screen() { latest_holds "$b/views" "\"mirroring\":[[\"$id_a\""; }
peer_let_go() { latest_holds "$b/views" '"connected":{}'; }
window_decodes() { grep -qF "skerrivale_platform::decode] decoding " "$w/err"; }
# Among the Views since the peer let go of the last run's core. grep reads all of it: one
# that left at the first match (-q) would cut off tail while it still writes, and under
# pipefail tail's SIGPIPE fails the check even though the line is there.
peer_receives() { tail -n "+$since" "$b/views" | grep -F '"clipboard":"Receiving from Alder: ' >/dev/null; }
# A process reaped is no longer one to end.
forget() {
  local left=() p
  for p in "${pids[@]}"; do [ "$p" = "$1" ] || left+=("$p"); done
  pids=("${left[@]}")
}
# A hang guard, not a speed limit: true once the process has gone.
gone_within() {
  local pid=$1 tenths=$2
  for _ in $(seq "$tenths"); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}
show() { for f in "$@"; do echo "----- $f"; tail -n 40 "$f"; done; }
# wait_or_show TRIES CONDITION WHY: wait_for, and on failure what the core, the window and
# the peer last said on standard error, and the peer's last View.
wait_or_show() {
  for _ in $(seq "$1"); do eval "$2" && return 0; sleep 0.05; done
  show "$a/err" "$w/err" "$b/err"
  echo "----- the peer's last View"
  tail -n 1 "$b/views" | cut -c1-6000
  fail "$3"
}
# ends_cleanly PID WHAT LOG: SIGTERM to PID, which must end with 0.
ends_cleanly() {
  local code=0
  kill -TERM "$1"
  gone_within "$1" 300 || { show "$3"; fail "$2 did not end"; }
  wait "$1" || code=$?
  forget "$1"
  [ "$code" = 0 ] || { show "$3"; fail "$2 ended with $code"; }
}
mkfifo "$dir/asks"
exec 3<>"$dir/asks"

for run in $(seq "$runs"); do
  started=$(date +%s%N)
  crashes_before="$(records "$a") $(records "$w") $(records "$b")"
  rm -f "$a/sock"
  # A window on the peer's pipe, started again each run, so its file holds this run's Views.
  # Its shell empties the file only once it runs: the last run's Views must not count meanwhile.
  rm -f "$b/views" "$a/views"
  "$pipe" "$b/sock" </dev/null >"$b/views" 2>/dev/null &
  peer_views=$!
  pids=("${kept[@]}" "$peer_views")
  # The peer has let go of the last run's core: what it shows from here on is this run's.
  wait_tries=600 wait_for peer_let_go "run $run: the peer still lists the last run's core"
  since=$(wc -l <"$b/views")

  DISPLAY=$display_a SKERRIVALE_CONFIG_DIR=$a/cfg HOME=$a/home "$app" --serve "$a/sock" 2>"$a/err" &
  core=$!
  pids+=("$core")
  wait_for "[ -S '$a/sock' ]" "run $run: the core made no socket"
  # The window leaves leak checks off: the GL driver and libdbus keep allocations past exit.
  DISPLAY=$display_a SKERRIVALE_CONFIG_DIR=$w/cfg HOME=$w/home LIBGL_ALWAYS_SOFTWARE=1 SKERRIVALE_WATCH=Birch \
    ASAN_OPTIONS=detect_leaks=0 "$app" --connect "$a/sock" >"$w/out" 2>"$w/err" &
  window=$!
  pids+=("$window")
  # The file is asked for as a window asks, once the core has the peer.
  "$pipe" "$a/sock" <&3 >"$a/views" 2>/dev/null &
  asker=$!
  pids+=("$asker")
  # The peer may first dial where the last run's core was and wait out that dial (10 s) and
  # its back-off before it reaches this one.
  wait_or_show 1200 core_has_peer "run $run: the core did not connect to the peer"
  wait_or_show 600 peer_shows_screen "run $run: the peer is not showing its screen to the core's window"
  wait_or_show 600 window_decodes "run $run: the window did not start decoding the peer's screen"
  echo "{\"SendFiles\":{\"to\":\"$id_b\",\"paths\":[\"$dir/big.bin\"]}}" >&3
  for _ in $(seq 600); do peer_receives && break; sleep 0.05; done
  if ! peer_receives; then
    # What the asker heard back and what both ends logged of the send say where it stopped.
    tail -n 3 "$a/views" | cut -c1-3000
    grep -iE 'send|transfer|offer|file' "$a/err" "$b/err" | tail -n 30
    fail "run $run: the peer shows no file under way"
  fi

  ends_cleanly "$core" "run $run: the core" "$a/err"
  grep -q "INFO  skerrivale] stopping" "$a/err" || { show "$a/err"; fail "run $run: no stopping line"; }
  if grep -q "did not stop within" "$a/err"; then show "$a/err"; fail "run $run: the core was left running"; fi
  ends_cleanly "$window" "run $run: the window" "$w/err"
  for f in "$a/err" "$w/err" "$b/err"; do
    if sanitized "$f"; then cat "$f"; fail "run $run: a sanitizer report in $f"; fi
  done
  crashes_after="$(records "$a") $(records "$w") $(records "$b")"
  [ "$crashes_after" = "$crashes_before" ] ||
    fail "run $run: crash records (core, window, peer) went from $crashes_before to $crashes_after"
  for p in "$asker" "$peer_views"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  pids=("${kept[@]}")
  took=$((($(date +%s%N) - started) / 1000000))
  printf 'run %d: ok in %d.%03d s\n' "$run" $((took / 1000)) $((took % 1000))
done

# The peer, too, ends cleanly after all the runs.
ends_cleanly "$peer" "the peer" "$b/err"
if sanitized "$b/err"; then cat "$b/err"; fail "a sanitizer report from the peer"; fi
echo ok
