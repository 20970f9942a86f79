#!/usr/bin/env bash
# The layout map's menu for a connected computer, in the program's own window over a core
# that is connected to a second copy: a right-click on Birch opens it at the pointer and
# only as wide as its entries; "Ring", pressed, moved a little and let go over Birch,
# rings Birch and neither selects nor moves it; and with Birch selected, a click on
# "Fit to view" over the empty canvas keeps the selection. The window is on an Xvfb of its
# own, read back through SKERRIVALE_ITEMS, and clicked with xdotool.
# Skipped (77) where namespaces, an Xvfb or xdotool are not to be had.
#
#   map_menu_test.sh PROGRAM
set -euo pipefail
app=$1 pipe=unused
command -v Xvfb >/dev/null || { echo "skipped: no Xvfb here (Debian package xvfb)"; exit 77; }
command -v xdotool >/dev/null || { echo "skipped: no xdotool here (Debian package xdotool)"; exit 77; }
source "$(dirname "$0")/common.sh"
need_namespaces
unset XDG_RUNTIME_DIR WAYLAND_DISPLAY
kept=()
trap 'end_pids; pids=("${kept[@]}"); cleanup' EXIT
export SKERRIVALE_DISCOVERY_TARGET=10.84.0.255:24800
peer_namespace sk-menu 10.84.0 kept
a=$dir/a b=$dir/b
pair_copies "$a" Alder "$b" Birch
nsenter -t "$holder" -n env SKERRIVALE_CONFIG_DIR="$b/cfg" HOME="$b/home" "$app" --serve "$b/sock" 2>"$b/err" &
pids+=("$!")

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
# The X server goes after the program and before the namespace.
kept=("$!" "${kept[@]}")
wait_for "[ -s '$dir/display' ]" "no Xvfb could be started here"
display=:$(tr -d '\n' <"$dir/display")
env DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1 SKERRIVALE_CONFIG_DIR="$a/cfg" HOME="$a/home" \
  SKERRIVALE_ITEMS="$dir/items" SKERRIVALE_WINDOW=1600x1000 "$app" >"$a/out" 2>"$a/err" &
pids+=("$!")

# item TEXT KIND: the item's left, top, right and bottom on the screen, in pixels, and
# whether it is drawn selected; fails when the last frame has no such item.
item() {
  python3 - "$dir/items" "$1" "$2" <<'PY' 2>/dev/null
import json, sys
d = json.load(open(sys.argv[1]))
w = d["window"]
for it in d["items"]:
    if it["text"] == sys.argv[2] and it["kind"] == sys.argv[3]:
        r = it["rect"]
        print(round(w["x"] + r[0]), round(w["y"] + r[1]), round(w["x"] + r[2]), round(w["y"] + r[3]),
              "selected" if it["selected"] else "plain")
        sys.exit(0)
sys.exit(1)
PY
}
# read_item TEXT KIND NAME…: item's fields into the variables NAME…; fails the test where the
# last frame has no such item, rather than leave them empty for a click at 0,0.
read_item() {
  local found
  found=$(item "$1" "$2") || fail "the window's last frame has no $2 \"$1\""
  read -r "${@:3}" <<<"$found"
}
# The menu's entries and separators: the leftmost left edge, the widest width, and how many.
menu_extent() {
  python3 - "$dir/items" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
w = d["window"]
rs = [it["rect"] for it in d["items"] if it["kind"] in ("menu item", "separator")]
print(round(w["x"] + min(r[0] for r in rs)), round(max(r[2] - r[0] for r in rs)), len(rs))
PY
}
xdo() { DISPLAY=$display xdotool "$@"; }
# The pointer's arrival, the press, its moves and the release each reach the window in a frame of
# their own.
step() { xdo "$@"; sleep 0.3; }

wait_tries=1200 wait_for "item Birch custom >/dev/null" "the layout map drew no Birch"
wait_tries=600 wait_for "grep -q 'connected to Birch' '$a/err'" "the copies did not connect"

read_item Birch custom x0 y0 x1 y1 _
px=$(((3 * x0 + x1) / 4)) py=$(((y0 + y1) / 2))
step mousemove "$px" "$py"
step click 3
wait_tries=200 wait_for "item Ring 'menu item' >/dev/null" "a right-click on Birch opened no menu with Ring"
read -r left widest count <<<"$(menu_extent)"
ppp=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["window"]["pixels_per_point"])' "$dir/items")
# Entries sit 6 points inside the menu's box, whose corner is the pointer.
python3 -c 'import sys; l, p, s = map(float, sys.argv[1:]); sys.exit(abs(l - 6 * s - p) > 2)' "$left" "$px" "$ppp" ||
  fail "the menu's entries begin at $left, not its margin right of the pointer at $px"
[ "$widest" -lt 300 ] || fail "the menu is $widest pixels wide, across the window rather than as wide as its entries"
[ "$count" -ge 3 ] || fail "the menu holds $count entries and separators, not Send pointer, Ring and one between"

read_item Ring 'menu item' r0 s0 r1 s1 _
rx=$(((r0 + r1) / 2)) ry=$(((s0 + s1) / 2))
[ "$rx" -gt "$x0" ] && [ "$((rx + 10))" -lt "$x1" ] && [ "$ry" -gt "$y0" ] && [ "$ry" -lt "$y1" ] ||
  fail "Ring at $rx,$ry is not over Birch ($x0,$y0 to $x1,$y1): the test shows nothing"
step mousemove "$rx" "$ry"
step mousedown 1
step mousemove "$((rx + 10))" "$ry"
step mouseup 1
wait_tries=200 wait_for "! item Ring 'menu item' >/dev/null" "choosing Ring left its menu open"
sleep 0.5
read_item Birch custom n0 m0 n1 m1 look
[ "$look" = plain ] || fail "choosing Ring in the menu over Birch selected Birch"
[ "$n0 $m0 $n1 $m1" = "$x0 $y0 $x1 $y1" ] || fail "Birch moved from $x0,$y0 to $n0,$m0 under its menu"
# Ringing, its menu offers to stop.
step mousemove "$px" "$py"
step click 3
wait_tries=200 wait_for "item 'Stop ringing' 'menu item' >/dev/null" "Ring did not ring Birch"
step key Escape

# Birch selected by a click on it, then Fit to view over the empty canvas.
step mousemove "$px" "$((py + 20))"
step click 1
wait_tries=100 wait_for "[ \"\$(item Birch custom | cut -d' ' -f5)\" = selected ]" "a click on Birch did not select it"
# Its label, U+26F6, as the bytes the window writes: bash reads \u escapes in a UTF-8 locale only.
read_item $'\xe2\x9b\xb6' 'icon button' f0 g0 f1 g1 _
step mousemove "$(((f0 + f1) / 2))" "$(((g0 + g1) / 2))"
step click 1
sleep 0.5
read_item Birch custom _ _ _ _ look
[ "$look" = selected ] || fail "a click on Fit to view cleared the selection"
echo ok
