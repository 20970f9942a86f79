#!/usr/bin/env bash
# On this desktop no program can be given administrator rights, and the program says nothing
# of them: a first start opens on where the other computer is, in two steps, with no card about
# apps that run as administrator; with "run_elevated" set in the settings it starts without
# trying to start again as administrator, and the Settings page has no such switch, nor the
# lock-screen one whose service Windows asks an administrator to set up. The program
# as scripts/run starts it, its window on an Xvfb of its own, read back through SKERRIVALE_ITEMS.
# Skipped (77) where no Xvfb can be started.
#
#   admin_rights_test.sh PROGRAM
set -euo pipefail
app=$1
source "$(dirname "$0")/common.sh"
own_display

# The first start's settings, with run_elevated as given.
timeout 60 "$app" --report "$dir/first.zip" >/dev/null 2>"$dir/first.err" || { cat "$dir/first.err"; fail "first start"; }
run_elevated() {
  python3 - "$SKERRIVALE_CONFIG_DIR/config.json" "$1" <<'PY'
import json, sys
path = sys.argv[1]
with open(path) as f: c = json.load(f)
c["run_elevated"] = sys.argv[2] == "on"
with open(path, "w") as f: json.dump(c, f)
PY
}

# drawn TEXT: the window's last frame drew an item reading TEXT.
drawn() {
  python3 - "$dir/items" "$1" <<'PY' 2>/dev/null
import json, sys
d = json.load(open(sys.argv[1]))
sys.exit(0 if any(it["text"] == sys.argv[2] for it in d["items"]) else 1)
PY
}
# window NAME [VARIABLE=VALUE…]: the program starts with its window, its standard error in
# $dir/NAME.err; `win` is its id once it has drawn a frame.
window() {
  local name=$1
  shift
  rm -f "$dir/items"
  env DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1 SKERRIVALE_ITEMS="$dir/items" "$@" \
    "$app" >"$dir/$name.out" 2>"$dir/$name.err" &
  win=$!
  pids+=("$win")
  wait_tries=1200 wait_for "[ -s '$dir/items' ] || ! kill -0 $win 2>/dev/null" "the window drew nothing within 60 s"
  kill -0 "$win" 2>/dev/null || { cat "$dir/$name.err"; fail "$name: the program ended before its window drew"; }
}

run_elevated off
window first
wait_tries=400 wait_for "drawn 'Where is your other computer?'" "the first start did not open on where the other computer is"
drawn $'Setting up \xc2\xb7 step 1 of 2' || fail "the first start does not count two steps"
! drawn "Apps that run as administrator" || fail "the first start speaks of apps that run as administrator"
! drawn "Allow Skerrivale on this computer" || fail "the first start has a permissions step"
end_pids

run_elevated on
window settings SKERRIVALE_TAB=settings
wait_tries=400 wait_for "drawn 'Start when I sign in'" "the Settings page drew no Application section"
! drawn "Run as administrator" || fail "Settings offers to run as administrator"
! drawn "Running without administrator rights" || fail "Settings says how it runs as to administrator rights"
# Nor a lock-screen service, which this desktop does not have.
! drawn "Reach this PC when it is locked" || fail "Settings offers to reach this PC when it is locked"
! grep -q "administrator" "$dir/settings.err" ||
  fail "the start with run_elevated set spoke of administrator rights: $(grep administrator "$dir/settings.err")"
end_pids
echo ok
