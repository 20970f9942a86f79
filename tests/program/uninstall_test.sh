#!/usr/bin/env bash
# The Settings switch "Start when I sign in", clicked in a real window over a core
# serving its pipe, writes the login entry and tells the core; skerrivale
# --before-uninstall then takes the entry away and ends with 0, and ends with 0
# again when there is nothing left to take. Needs Xvfb and xdotool.
set -euo pipefail
app=$1 pipe=$2
command -v Xvfb >/dev/null || { echo "SKIP: no Xvfb here (Debian package xvfb)"; exit 0; }
command -v xdotool >/dev/null || { echo "SKIP: no xdotool here to click the switch"; exit 0; }
source "$(dirname "$0")/common.sh"
export HOME=$dir/home XDG_CONFIG_HOME=$dir/xdg
mkdir -p "$HOME"
# No session bus: libdbus would otherwise fork one from a program with threads.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/no-session-bus
entry=$XDG_CONFIG_HOME/autostart/skerrivale.desktop

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
pids+=("$!")
wait_for "[ -s '$dir/display' ]" "Xvfb did not start"
display=:$(tr -d '\n' <"$dir/display")

# A settings file whose first-start steps are done, so the page stands alone.
timeout 30 "$app" --report "$dir/first.zip" >/dev/null 2>"$dir/first.err" || { cat "$dir/first.err"; fail "first start"; }
python3 - "$SKERRIVALE_CONFIG_DIR/config.json" <<'PY'
import json, sys
path = sys.argv[1]
with open(path) as f: c = json.load(f)
c["welcome_done"] = True
with open(path, "w") as f: json.dump(c, f)
PY

sock=$dir/core.sock
serve_core "$app"
DISPLAY=$display LIBGL_ALWAYS_SOFTWARE=1 SKERRIVALE_TAB=settings SKERRIVALE_ITEMS=$dir/items \
  "$app" --connect "$sock" >"$dir/window.out" 2>"$dir/window.err" &
pids+=("$!")

# Where the window drew the switch: its middle on the screen, then its height in the
# window; empty until it did.
switch_at() {
  python3 - "$dir/items" <<'PY' 2>/dev/null
import json, sys
d = json.load(open(sys.argv[1]))
w = d["window"]
for it in d["items"]:
    if it["text"] == "Start when I sign in" and it["kind"] == "switch" and it["enabled"]:
        x0, y0, x1, y1 = it["rect"]
        print(round(w["x"] + (x0 + x1) / 2), round(w["y"] + (y0 + y1) / 2), round((y0 + y1) / 2))
        break
PY
}
wait_tries=400 wait_for "[ -n \"\$(switch_at)\" ]" "the window drew no \"Start when I sign in\" switch"
# The switch lies far down the page: the wheel brings it up, a notch a try.
in_view() {
  local x y inside
  read -r x y inside <<<"$(switch_at)"
  [ -n "$inside" ] || return 1
  if [ "$inside" -gt 400 ]; then DISPLAY=$display xdotool mousemove "$x" $((y - inside + 300)) click 5
  elif [ "$inside" -lt 60 ]; then DISPLAY=$display xdotool mousemove "$x" $((y - inside + 300)) click 4
  else return 0; fi
  return 1
}
wait_tries=200 wait_for in_view "the page did not scroll to the switch"
[ ! -e "$entry" ] || fail "a login entry before the click"
read -r x y _ <<<"$(switch_at)"
# The pointer's arrival, the press and the release each reach the window in a frame of their own.
DISPLAY=$display xdotool mousemove "$x" "$y"
sleep 0.2
DISPLAY=$display xdotool mousedown 1
sleep 0.2
DISPLAY=$display xdotool mouseup 1
wait_tries=200 wait_for "[ -s '$entry' ]" "the switch wrote no login entry"
grep -q '^Exec=' "$entry" || fail "the entry starts nothing: $(cat "$entry")"
grep -qF "$(readlink -f "$app")" "$entry" || fail "the entry does not start this copy: $(cat "$entry")"
# The window sent the new setting to the core, which shows it to every window.
"$pipe" --until '"autostart":true' --timeout 10 "$sock" </dev/null >/dev/null ||
  fail "the core did not take the switch's setting"

# The windows and the core go; the uninstaller's step comes.
end_pids
timeout 30 "$app" --before-uninstall >"$dir/un.out" 2>"$dir/un.err" || { cat "$dir/un.err"; fail "--before-uninstall did not end with 0"; }
[ ! -e "$entry" ] || fail "the login entry is still there"
! grep -q "could not take Skerrivale out of the login items" "$dir/un.err" || fail "a failure was logged"
timeout 30 "$app" --before-uninstall >/dev/null 2>"$dir/again.err" || fail "a second --before-uninstall did not end with 0"
echo ok
