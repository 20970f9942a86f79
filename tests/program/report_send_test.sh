#!/usr/bin/env bash
# skerrivale --serve sending to the report service stand-in on loopback: a SendReport
# goes Sending, then Sent with the short id; a StopReport while the service reads slowly
# gives Stopped; with "Send crash reports" on, the records a run left are sent at the next
# start and removed. Runs in a network namespace of its own when it can.
set -euo pipefail
app=$1 pipe=$2 service=$3
command -v python3 >/dev/null || { echo "skipped: no python3 here to read the service's list"; exit 77; }
source "$(dirname "$0")/common.sh"
sock=$dir/sk-a
cache=$dir/cfg/cache

"$service" >"$dir/service.out" 2>/dev/null &
pids+=("$!")
wait_for "[ -s '$dir/service.out' ]" "the service printed no URL"
url=$(head -n1 "$dir/service.out")
[[ "$url" =~ ^http://127\.0\.0\.1:[0-9]+$ ]] || fail "unexpected service URL '$url'"
export SKERRIVALE_REPORT_URL=$url/sendReport

reports() { python3 -c 'import json,sys,urllib.request; print(len(json.load(urllib.request.urlopen(sys.argv[1]+"/_test/reports"))))' "$url"; }
# The n-th report's report.txt, read from the body the service kept.
report_text() {
  python3 - "$url" "$1" <<'PY'
import base64, io, json, sys, urllib.request, zipfile
got = json.load(urllib.request.urlopen(sys.argv[1] + "/_test/reports?bodies=1"))
body = base64.b64decode(got[int(sys.argv[2]) - 1]["body"])
print(zipfile.ZipFile(io.BytesIO(body)).read("report.txt").decode())
PY
}

stop_core() {
  kill -TERM "$core"
  wait "$core" || fail "the core did not end with 0"
  exec 3>&-
  rm -f "$sock"
}
# The report field of the last View.
last_report() { latest_view "$dir/view.out" | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)["status"].get("report")))'; }

start_core "$app" 60
# The service holds the first report a moment: a send quicker than the next View would skip Sending.
python3 -c 'import sys,urllib.request; urllib.request.urlopen(urllib.request.Request(sys.argv[1]+"/_test/slow", data=b"{\"pause_ms\":300}"))' "$url"
echo '{"SendReport":{"words":"it froze","about":null,"reply_to":null}}' >&3
wait_for "grep -q '\"Sent\":\"R1\"' '$dir/view.out'" "the report was not Sent as R1"
# Sending starts at 0 of 0; the size may already be known by the first View that shows it.
grep -q '"Sending":{"sent":0,"total":[0-9]*}' "$dir/view.out" || fail "no Sending before Sent"
grep -q 'a report was sent, as R1' "$dir/core.err" || fail "no sent line"
[ "$(report_text 1 | head -n1)" != "" ] || fail "the service got no report.txt"

# A service that reads on slowly: a second SendReport takes the first one's place, and
# StopReport stops the one going out.
python3 -c 'import sys,urllib.request; urllib.request.urlopen(urllib.request.Request(sys.argv[1]+"/_test/slow", data=b"{\"pause_ms\":600000}"))' "$url"
echo '{"SendReport":{"words":"again","about":null,"reply_to":null}}' >&3
wait_for "[ \"\$(reports)\" = 2 ]" "the second report never reached the service"
echo '{"SendReport":{"words":"and again","about":null,"reply_to":null}}' >&3
wait_for "[ \"\$(reports)\" = 3 ]" "the third report never reached the service"
wait_for "latest_holds '$dir/view.out' '\"report_seq\":3'" "report_seq did not rise with each SendReport"
echo '"StopReport"' >&3
wait_for "[ \"\$(last_report)\" = '\"Stopped\"' ]" "the report was not Stopped"
grep -q 'sending a report was stopped' "$dir/core.err" || fail "no stopped line"
[ "$(grep -c 'a report was sent, as' "$dir/core.err")" = 1 ] || fail "a stopped report was counted as sent"
python3 -c 'import sys,urllib.request; urllib.request.urlopen(urllib.request.Request(sys.argv[1]+"/_test/slow", data=b"{\"pause_ms\":0}"))' "$url"

# From now on crash records go out by themselves.
echo '{"SendCrashes":{"always":true}}' >&3
wait_for "grep -q '\"crash_reports\":true' '$dir/view.out'" "Send crash reports was not turned on"
stop_core

mkdir -p "$cache/crashes"
for at in 1741000200000 1741000100000; do
  cat >"$cache/crashes/$at-1.json" <<JSON
{"at_ms": $at, "version": "0.1.13", "os": "Linux (x86_64)", "thread": "skerrivale-runtime",
 "location": null, "message": "boom $at", "backtrace": ""}
JSON
done
start_core "$app" 60
wait_for "grep -q '\"crashes_sent\":\"R4\"' '$dir/view.out'" "the waiting crashes were not sent as R4"
text=$(report_text 4)
[ "$(head -n1 <<<"$text")" = "Crash report, sent by itself because Send crash reports is on." ] ||
  fail "the crash report begins: $(head -n1 <<<"$text")"
grep -q "^1741000100000 0.1.13 on Linux (x86_64): thread 'skerrivale-runtime' panicked: boom 1741000100000$" <<<"$text" ||
  fail "no line for the older record: $text"
grep -q '2 crash(es) were sent, as R4' "$dir/core.err" || fail "no crashes-sent line"
wait_for "latest_holds '$dir/view.out' '\"crashes_waiting\":0'" "the sent records are still counted"
[ -z "$(ls "$cache/crashes")" ] || fail "the sent records were not removed"
stop_core
echo ok
