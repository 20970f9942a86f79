#!/usr/bin/env bash
# Settings on this desktop offers no control that cannot act here: with Labs on, neither
# "Install the display driver" (no driver of ours to install), the switch that points the
# system's proxy setting at the local proxy (this system has none to write), nor "Install
# updates by itself" (no installer for the program here), while the reasons and the proxy's
# address stay; the built-in Ctrl+Alt+F12 row says what Linux does with that chord; and "Open
# config folder" with nothing to open a folder, and "Send files…" with no file chooser, say why
# under what asked. The
# program as scripts/run starts it, its window on an Xvfb of its own, read back through
# SKERRIVALE_ITEMS. Skipped (77) where there is no Xvfb, or after the checks that need no
# clicks where there is no xdotool.
#
#   desktop_controls_test.sh PROGRAM
set -euo pipefail
app=$1
source "$(dirname "$0")/common.sh"
own_display

# The first start's settings, then Labs on and the first-start steps done.
timeout 60 "$app" --report "$dir/first.zip" >/dev/null 2>"$dir/first.err" || { cat "$dir/first.err"; fail "first start"; }
python3 - "$SKERRIVALE_CONFIG_DIR/config.json" <<'PY'
import json, sys
path = sys.argv[1]
with open(path) as f: c = json.load(f)
c["labs"] = True
c["welcome_done"] = True
with open(path, "w") as f: json.dump(c, f)
PY

# drawn TEXT: the window's last frame drew an item reading TEXT; drawn_start TEXT: one beginning so.
drawn() {
  python3 - "$dir/items" "$1" "${2:-}" <<'PY' 2>/dev/null
import json, sys
d = json.load(open(sys.argv[1]))
start = sys.argv[3] == "start"
sys.exit(0 if any(it["text"].startswith(sys.argv[2]) if start else it["text"] == sys.argv[2]
                  for it in d["items"]) else 1)
PY
}
drawn_start() { drawn "$1" start; }

env DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1 SKERRIVALE_ITEMS="$dir/items" SKERRIVALE_TAB=settings \
  "$app" >"$dir/settings.out" 2>"$dir/settings.err" &
win=$!
pids+=("$win")
wait_tries=1200 wait_for "drawn 'Start when I sign in' || ! kill -0 $win 2>/dev/null" \
  "the Settings page drew no Application section within 60 s"
kill -0 "$win" 2>/dev/null || { cat "$dir/settings.err"; fail "the program ended before its window drew"; }
wait_tries=400 wait_for "drawn 'Internet connection'" "Settings with Labs on drew no Internet connection section"
# The reason stays where the button was.
wait_tries=400 wait_for "drawn 'This computer has no display driver for extra screens.'" \
  "the Screen sharing section did not say why no screens can be made here"

! drawn "Install the display driver" || fail "Settings offers to install a display driver this desktop has none of"
! drawn "Point this computer's own proxy setting at it" || fail "Settings offers to write a proxy setting this desktop lacks"
! drawn "Install updates by itself" || fail "Settings offers updates that install themselves, with no installer here"
# What stays: how programs use the route, and the built-in chord's word.
drawn_start "Programs can be given 127.0.0.1:" ||
  fail "the proxy's address is not given to programs"
drawn "Be a screen for the next computer" || fail "no built-in Ctrl+Alt+F12 row"
drawn_start "Ctrl+Alt+F12: Linux switches to a text console with it, and away from the desktop." ||
  fail "the built-in Ctrl+Alt+F12 row does not say that Linux switches to a text console with it"
end_pids

# at TEXT [BESIDE]: the screen point of the first item reading TEXT whose middle is in sight (inside
# the window's 680 points, under its top bar), or of the first one level with the item reading BESIDE;
# fails where there is none.
at() {
  python3 - "$dir/items" "$1" "${2:-}" <<'PY' 2>/dev/null
import json, sys
d = json.load(open(sys.argv[1]))
w, items = d["window"], d["items"]
level = [it["rect"] for it in items if it["text"] == sys.argv[3]]
for it in items:
    x0, y0, x1, y1 = it["rect"]
    if not 60 < (y0 + y1) / 2 < 640:
        continue
    if it["text"] == sys.argv[2] and (not sys.argv[3] or (level and level[0][1] <= (y0 + y1) / 2 <= level[0][3])):
        print(round(w["x"] + (x0 + x1) / 2), round(w["y"] + (y0 + y1) / 2))
        sys.exit(0)
sys.exit(1)
PY
}
# click_on TEXT [BESIDE]: a click at `at`'s point, left in `x` and `y`; fails the test where there
# is no such item in sight, rather than click at 0,0. The pointer's arrival, the press and the
# release each reach the window in a frame of their own.
click_on() {
  local found
  found=$(at "$@") || fail "the window's last frame has no \"$1\" in sight to click"
  read -r x y <<<"$found"
  DISPLAY=$display xdotool mousemove "$x" "$y"
  sleep 0.2
  DISPLAY=$display xdotool mousedown 1
  sleep 0.2
  DISPLAY=$display xdotool mouseup 1
}

# With nothing on its PATH to open a folder with, "Open config folder" says why under its row. The
# page is held far enough down that the row is in sight (Application lies below the sections above).
command -v xdotool >/dev/null ||
  { echo "skipped: no xdotool here (Debian package xdotool) to click \"Open config folder\" and \"Send files…\""; exit 77; }
mkdir -p "$dir/nothing-on-path"
rm -f "$dir/items"
env DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1 SKERRIVALE_ITEMS="$dir/items" SKERRIVALE_TAB=settings \
  SKERRIVALE_SCROLL=3900 PATH="$dir/nothing-on-path" "$app" >"$dir/folder.out" 2>"$dir/folder.err" &
pids+=("$!")
wait_tries=1200 wait_for "at 'Open config folder' >/dev/null" "the window drew no \"Open config folder\" in sight"
click_on 'Open config folder'
wait_tries=400 wait_for "drawn_start 'Could not open the config folder: '" \
  "\"Open config folder\" with nothing to open it said nothing (clicked at $x $y)"
grep -q "could not open the config folder" "$dir/folder.err" || fail "the failure was not logged"
end_pids

# "Send files…" for a demonstration computer, with no session bus for the file chooser: why it
# could not open shows on that computer's card.
rm -f "$dir/items"
env DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1 SKERRIVALE_ITEMS="$dir/items" SKERRIVALE_ROWS_DEMO=1 \
  "$app" >"$dir/send.out" 2>"$dir/send.err" &
pids+=("$!")
wait_tries=1200 wait_for "at More Studio >/dev/null" "the demonstration's Studio card has no More button"
click_on More Studio
# Its last character, U+2026, as the bytes the window writes: bash reads \u escapes in a UTF-8
# locale only.
send_entry=$'Send files\xe2\x80\xa6'
wait_tries=400 wait_for "at \"\$send_entry\" >/dev/null" "Studio's menu has no \"Send files…\""
click_on "$send_entry"
wait_tries=400 wait_for "drawn_start 'Could not choose files to send: '" "\"Send files…\" with no file chooser said nothing"
[ "$(python3 - "$dir/items" <<'PY'
import json, sys
items = json.load(open(sys.argv[1]))["items"]
y = lambda t: next(it["rect"][1] for it in items if it["text"].startswith(t))
print("under" if y("Studio") < y("Could not choose files to send: ") < y("Living room PC") else "elsewhere")
PY
)" = under ] || fail "why no files could be chosen is not on Studio's card"
end_pids
echo ok
