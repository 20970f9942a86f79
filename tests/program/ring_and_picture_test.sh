#!/usr/bin/env bash
# Two paired copies of skerrivale --serve, each on an Xvfb of its own, Birch in a network
# namespace of its own, and a window (sk-pipe) on each core's pipe.
# A key pressed on Birch's display ends Alder's ring there: Birch's window stops naming Alder,
# and Alder's next ring is named again and ended again by a key.
# Alder watches Birch's screen, drives it through the picture and lets go; Alder's pointer
# pushed against its right edge then crosses to Birch, as it did before the picture was driven.
# Skipped (77) where namespaces, an Xvfb or xdotool are not to be had.
#
#   ring_and_picture_test.sh PROGRAM SK-PIPE
set -euo pipefail
app=$1 pipe=$2
command -v Xvfb >/dev/null || { echo "skipped: no Xvfb here (Debian package xvfb)"; exit 77; }
command -v xdotool >/dev/null || { echo "skipped: no xdotool here (Debian package xdotool)"; exit 77; }
source "$(dirname "$0")/common.sh"
need_namespaces
command -v python3 >/dev/null || { echo "skipped: no python3 here to write the settings"; exit 77; }
unset XDG_RUNTIME_DIR WAYLAND_DISPLAY

# The displays and Birch's namespace go last, after the programs.
kept=()
trap 'end_pids; pids=("${kept[@]}"); cleanup' EXIT
export SKERRIVALE_DISCOVERY_TARGET=10.86.0.255:24800

named_display display_a kept
named_display display_b kept
peer_namespace sk-ring 10.86.0 kept

a=$dir/a b=$dir/b
pair_copies "$a" Alder "$b" Birch
DISPLAY=$display_a SKERRIVALE_CONFIG_DIR=$a/cfg HOME=$a/home "$app" --serve "$a/sock" 2>"$a/err" &
pids+=("$!")
nsenter -t "$holder" -n env DISPLAY="$display_b" SKERRIVALE_CONFIG_DIR="$b/cfg" HOME="$b/home" \
  "$app" --serve "$b/sock" 2>"$b/err" &
pids+=("$!")
wait_for "[ -S '$a/sock' ] && [ -S '$b/sock' ]" "a copy made no socket"
mkfifo "$a/asks" "$b/asks"
exec 3<>"$a/asks" 4<>"$b/asks"
"$pipe" "$a/sock" <&3 >"$a/views" 2>/dev/null &
pids+=("$!")
"$pipe" "$b/sock" <&4 >"$b/views" 2>/dev/null &
pids+=("$!")

# latest_is FILE EXPRESSION: whether the Python EXPRESSION holds for the latest whole View v in FILE.
latest_is() {
  latest_view "$1" | python3 -c 'import json, sys; v = json.load(sys.stdin); sys.exit(not eval(sys.argv[1]))' "$2" 2>/dev/null
}
show() {
  show_logs "$a" "$b"
  echo "----- Alder's engine and layout"
  latest_view "$a/views" | python3 -c 'import json, sys; v = json.load(sys.stdin)
print(v["engine"]["mode"], v["engine"]["controlled_by"], v["config"]["layout"])' || true
  echo "----- Birch's ringer and driver"
  latest_view "$b/views" | python3 -c 'import json, sys; v = json.load(sys.stdin)
print(v["status"]["rung_by"], v["engine"]["controlled_by"])' || true
}
# wait_or_show TRIES CONDITION WHY: wait_for, and what both copies said when it fails.
wait_or_show() {
  for _ in $(seq "$1"); do eval "$2" && return 0; sleep 0.05; done
  show
  fail "$3"
}
wait_or_show 1200 'pair_connected "$a" "$b"' "the two copies did not connect"

# The ring: Birch's window names Alder while Alder rings it.
rung() { latest_is "$b/views" 'v["status"]["rung_by"] == "Alder"'; }
unrung() { latest_is "$b/views" 'v["status"]["rung_by"] is None'; }
wait_or_show 200 unrung "Birch's window names a ringer before any ring"
for round in first second; do
  echo "{\"RingPeer\":{\"id\":\"$id_b\",\"on\":true}}" >&3
  wait_or_show 200 rung "the $round ring: Birch's window does not name Alder"
  DISPLAY=$display_b xdotool key shift
  # Well inside the ring's own 30 s: it is the key that ends it.
  wait_or_show 200 unrung "the $round ring: Birch's window still names Alder after a key was pressed on Birch"
done
echo "a key on Birch ends each ring"

# remote_on_b: Alder's own pointer is on Birch through the layout.
remote_on_b() { latest_is "$a/views" "v['engine']['mode'] != 'Local' and v['engine']['mode']['Remote']['target'] == '$id_b'"; }
home_on_a() { latest_is "$a/views" "v['engine']['mode'] == 'Local'"; }
# push WHAT: Alder's pointer is put near its right edge and pushed against it, a few pixels at a
# time as a hand does, until it is on Birch or 10 s have gone by.
push() {
  DISPLAY=$display_a xdotool mousemove 1900 540
  for _ in $(seq 200); do
    remote_on_b && return 0
    DISPLAY=$display_a xdotool mousemove_relative 5 0
    sleep 0.05
  done
  remote_on_b || { show; fail "$1: Alder's pointer pushed against its right edge did not cross to Birch"; }
}
# Birch right of Alder.
echo "{\"MoveDevice\":{\"id\":\"$id_b\",\"to\":{\"x\":1920,\"y\":0}}}" >&3
b_right() { latest_is "$a/views" "v['config']['layout']['positions']['$id_b'] == {'x': 1920, 'y': 0}"; }
wait_or_show 200 b_right "Alder did not place Birch at its right"
push "before any watching"
echo '"ReturnHome"' >&3
wait_or_show 200 home_on_a "Alder's pointer did not come home"

# Alder watches Birch's screen and drives it through the picture, then lets go.
echo "{\"Watch\":{\"peer\":\"$id_b\",\"monitor\":0}}" >&3
watching_b() { latest_is "$a/views" "(v['status']['watching'] or {}).get('peer') == '$id_b' and v['status']['watching']['plan'] is not None"; }
wait_or_show 600 watching_b "Alder does not show Birch's screen"
driven_by_a() { latest_is "$b/views" "v['engine']['controlled_by'] == '$id_a'"; }
echo '{"WatchPointer":{"fx":0.25,"fy":0.5,"fullscreen":false}}' >&3
echo '{"WatchPointer":{"fx":0.5,"fy":0.5,"fullscreen":false}}' >&3
wait_or_show 200 driven_by_a "Birch is not driven through Alder's picture"
echo '"StopDriving"' >&3
wait_or_show 200 '! driven_by_a' "Birch is still driven after Alder let go of the picture"
remote_on_b && { show; fail "Alder's pointer went to Birch through the picture"; }
push "after the picture was driven"
echo "after driving the picture, the pointer crosses"
echo ok
