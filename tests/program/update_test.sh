#!/usr/bin/env bash
# skerrivale --serve renewing itself from the release stand-in on loopback: with "Install
# updates by itself" off, a check finds 0.1.14 and offers it; InstallUpdate downloads it,
# checks it, starts the test installer with the serve arguments, notes the attempt and
# quits 0 for it although a window stays attached. Then a copy without an uninstaller
# beside it (a portable copy) shows the SKERRIVALE_UPDATE_DEMO offer as blocked and turns
# its InstallUpdate down; and the installed copy, installing by itself, fetches the
# release ahead and holds it Ready. Runs in a network namespace of its own when it can.
set -euo pipefail
app=$1 pipe=$2 server=$3 installer=$4 seed=$5
command -v python3 >/dev/null || { echo "skipped: no python3 here to read the views"; exit 77; }
source "$(dirname "$0")/common.sh"
sock=$dir/sk-a
cache=$dir/cfg/cache

# An installed copy: the uninstaller lies beside the program.
mkdir "$dir/app"
ln "$app" "$dir/app/skerrivale" 2>/dev/null || cp "$app" "$dir/app/skerrivale"
: >"$dir/app/unins000.exe"
export SK_TEST_INSTALLER_RECORD=$dir/installer.args
# Run as root, a copy keeps its installers where only root may write: this test's folder, not the machine's.
mkdir "$dir/program-data"
export SKERRIVALE_PROGRAM_DATA=$dir/program-data

"$server" --seed "$seed" --installer "$installer" --version 0.1.14 >"$dir/server.out" 2>"$dir/server.err" &
pids+=("$!")
wait_for "[ -s '$dir/server.out' ]" "the stand-in printed no URL"
url=$(head -n1 "$dir/server.out")
[[ "$url" =~ ^http://127\.0\.0\.1:[0-9]+$ ]] || fail "unexpected stand-in URL '$url'"
export SKERRIVALE_UPDATE_MANIFEST=$url/version.json
# Slow pieces, so that the window sees the download under way.
python3 -c 'import sys,urllib.request; urllib.request.urlopen(urllib.request.Request(sys.argv[1]+"/_test/lie", data=b"{\"lie\":\"slow\",\"pause_ms\":200}"))' "$url"

update_of() { python3 -c 'import json,sys; print(json.dumps(json.loads(sys.stdin.readline())["status"].get("update"), ensure_ascii=False))'; }
last_update() { latest_view "$dir/view.out" | update_of; }

start_core "$dir/app/skerrivale" 120
echo '{"SetConfig":[{},{"install_updates":false}]}' >&3
wait_for "grep -q '\"install_updates\":false' '$dir/view.out'" "install_updates did not go off"
# The first check comes 30 s after the start.
wait_tries=900 wait_for "latest_holds '$dir/view.out' '\"Found\":{\"available\":{\"version\":\"0.1.14\"'" "0.1.14 was not found"
found=$(last_update)
[ "$(python3 -c 'import json,sys; f=json.loads(sys.argv[1])["Found"]; print(f["blocked"], f["by_hand"], f["available"]["artifact"]["url"])' "$found")" = \
  "None None $url/Skerrivale-Update.exe" ] || fail "not a plain offer: $found"
[ ! -e "$SK_TEST_INSTALLER_RECORD" ] || fail "the installer started unasked"

echo '{"InstallUpdate":{"version":"0.1.14"}}' >&3
wait_tries=600 wait_for "grep -q '\"Working\":\"Downloading 0.1.14…\"' '$dir/view.out'" "no Downloading 0.1.14… in a View"
wait_tries=1200 wait_for "grep -q '\"Working\":\"Installing…\"' '$dir/view.out'" "no Installing… in a View"
wait_for "[ -s '$SK_TEST_INSTALLER_RECORD' ]" "the installer was not started"
mapfile -t args <"$SK_TEST_INSTALLER_RECORD"
[ "${args[*]:1}" = "/SILENT /SUPPRESSMSGBOXES /NORESTART /RESTARTAPPLICATIONS /RELAUNCH=1 /RELAUNCHAS=serve /RELAUNCHSERVE=$sock" ] ||
  fail "the installer's arguments: ${args[*]}"
cmp -s "$(dirname "${args[0]}")/Skerrivale-Update.exe" "$installer" || fail "what was started is not the installer served"
[ "$(cat "$dir/cfg/update-attempt")" = 0.1.14 ] || fail "update-attempt holds '$(cat "$dir/cfg/update-attempt" 2>/dev/null)'"

# The window stays attached; the core still quits, after giving it 3 s to close.
wait "$core" || fail "the core did not exit 0 for the update"
grep -q 'quitting for the update; the installer starts Skerrivale again' "$dir/core.err" || fail "no quitting line"
grep -q '"quitting_for_update":true' "$dir/view.out" || fail "the window was not told of the quit"
[ "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["runs"][-1].get("how"))' "$cache/history.json")" = update ] ||
  fail "the run did not end as an update in history.json"
ranges=$(python3 -c 'import json,sys,urllib.request; print(" ".join(r["path"] for r in json.load(urllib.request.urlopen(sys.argv[1]+"/_test/requests"))))' "$url")
[[ "$ranges" == *"/version.json /version.json.sig"*"/Skerrivale-Update.exe"* ]] || fail "the stand-in saw: $ranges"
exec 3>&-
kill "$window" 2>/dev/null || true
rm -f "$sock"

# A portable copy (nothing beside the program in the build folder) with the demo offer: this system
# has no installer, so the offer says where the new version is without speaking of one.
# Nothing listens on port 9 here, so its check finds nothing.
SKERRIVALE_UPDATE_DEMO=9.9.9 SKERRIVALE_UPDATE_MANIFEST=http://127.0.0.1:9/version.json start_core "$app" 120
found=$(last_update)
[ "$(python3 -c 'import json,sys; f=json.loads(sys.argv[1])["Found"]; print(f["available"]["version"], f["available"]["artifact"]["size"], "|", f["blocked"])' "$found")" = \
  "9.9.9 0 | Download it from the download page and put it in place of this one." ] ||
  fail "not the blocked demo offer: $found"
echo '{"InstallUpdate":{"version":"9.9.9"}}' >&3
wait_for "grep -q 'asked to install 9.9.9, which is not what is on offer; nothing done' '$dir/core.err'" "the blocked offer was not turned down"
[ "$(last_update)" = "$found" ] || fail "the state changed: $(last_update)"
kill -TERM "$core"
wait "$core" || fail "the demo core did not end with 0"
exec 3>&-
kill "$window" 2>/dev/null || true
rm -f "$sock"

# The installed copy again, now installing by itself (the setting's default): its check
# fetches 0.1.14 before anyone asks, and the offer is Ready with the checked installer.
# (A new copy: the attempt noted above would make it wait to be asked for that release.)
rm -f "$SK_TEST_INSTALLER_RECORD" "$dir/cfg/update-attempt"
start_core "$dir/app/skerrivale" 120
echo '{"SetConfig":[{"install_updates":false},{"install_updates":true}]}' >&3
wait_for "grep -q '\"install_updates\":true' '$dir/view.out'" "install_updates did not come on"
ready_line() { whole_lines "$dir/view.out" | grep -F '"Ready":{"available":{"version":"0.1.14"' | tail -n1; }
ready_seen() { [ -n "$(ready_line)" ]; }
for _ in $(seq 1500); do ready_seen && break; sleep 0.05; done
ready_seen || fail "0.1.14 was not fetched ahead: $(last_update)"
ready=$(ready_line | update_of)
file=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["Ready"]["file"])' "$ready")
cmp -s "$file" "$installer" || fail "what was fetched ahead ($file) is not the installer served"
[ ! -e "$SK_TEST_INSTALLER_RECORD" ] || fail "the installer started before the computer was idle"
kill -TERM "$core"
wait "$core" || fail "the core that fetched ahead did not end with 0"
exec 3>&-
echo ok
