#!/usr/bin/env bash
# The Settings switch "Start when I sign in", clicked in a real window over a core
# serving its pipe, writes the login entry and tells the core; skerrivale
# --before-uninstall then takes the entry away and ends with 0, and ends with 0
# again when there is nothing left to take. Skipped (77) where there is no Xvfb or no xdotool.
set -euo pipefail
app=$1 pipe=$2
command -v Xvfb >/dev/null || { echo "skipped: no Xvfb here (Debian package xvfb)"; exit 77; }
command -v xdotool >/dev/null || { echo "skipped: no xdotool here (Debian package xdotool) to click the switch"; exit 77; }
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
# The switch lies far down the page: the wheel brings it up. The window shows a notch a frame or
# more after it comes and writes where it drew a frame late, so the switch read soon after a
# notch still stands where it was: one notch measures the step, the rest go at once, and the
# switch is waited for where they take it, so that none is still to come when it is clicked.
# switch_near INSIDE: the switch is drawn within a pixel of INSIDE in the window.
switch_near() {
  local inside
  read -r _ _ inside <<<"$(switch_at)"
  [ -n "$inside" ] && [ "$inside" -ge $(($1 - 1)) ] && [ "$inside" -le $(($1 + 1)) ]
}
bring_up_switch() {
  local x y inside before after button step n
  before=$(switch_at)
  read -r x y inside <<<"$before"
  [ "$inside" -gt 400 ] || [ "$inside" -lt 60 ] || return 0
  if [ "$inside" -gt 400 ]; then button=5; else button=4; fi
  DISPLAY=$display xdotool mousemove "$x" $((y - inside + 300)) click "$button"
  wait_tries=600 wait_for "[ \"\$(switch_at)\" != '$before' ]" "a notch of the wheel did not move the switch from $before"
  read -r _ _ after <<<"$(switch_at)"
  step=$((inside - after))
  [ "$step" != 0 ] || fail "a notch of the wheel did not move the switch"
  n=$(((after - 230) / step))
  [ "$n" -gt 0 ] || return 0
  DISPLAY=$display xdotool click --repeat "$n" --delay 20 "$button"
  wait_tries=600 wait_for "switch_near $((after - n * step))" "$n notches did not take the switch from $after to $((after - n * step))"
}
bring_up_switch
read -r _ _ inside <<<"$(switch_at)"
[ "$inside" -ge 60 ] && [ "$inside" -le 400 ] || fail "the page did not scroll to the switch: $(switch_at)"
[ ! -e "$entry" ] || fail "a login entry before the click"
read -r x y _ <<<"$(switch_at)"
# The pointer's arrival, the press and the release each reach the window in a frame of their own.
DISPLAY=$display xdotool mousemove "$x" "$y"
sleep 0.2
DISPLAY=$display xdotool mousedown 1
sleep 0.2
DISPLAY=$display xdotool mouseup 1
for _ in $(seq 200); do [ -s "$entry" ] && break; sleep 0.05; done
if [ ! -s "$entry" ]; then
  # Where the switch is drawn now and what the window logged say whether the click missed it.
  echo "clicked at $x $y; the switch now at: $(switch_at)"
  tail -n 30 "$dir/window.err"
  fail "the switch wrote no login entry"
fi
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
