#!/usr/bin/env bash
# The relay program: refuses bad arguments, prints its URL, turns a plain HTTP request away and
# stops on SIGTERM.
set -u
relay="$1"
fail() { echo "FAIL: $*"; exit 1; }

"$relay" >/dev/null 2>&1; [ $? -eq 2 ] || fail "no arguments should exit 2"
"$relay" --listen 127.0.0.1:0 --rate-limit abc >/dev/null 2>&1; [ $? -eq 2 ] || fail "a bad rate should exit 2"
"$relay" --listen nowhere:1 >/dev/null 2>&1; [ $? -eq 1 ] || fail "a bad address should exit 1"

out=$(mktemp)
trap 'rm -f "$out"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null' EXIT
"$relay" --listen 127.0.0.1:0 >"$out" 2>/dev/null &
pid=$!
for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.05; done
url=$(head -n1 "$out")
[[ "$url" =~ ^http://127\.0\.0\.1:([0-9]+)$ ]] || fail "unexpected url '$url'"
port="${BASH_REMATCH[1]}"

exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "cannot connect"
printf 'GET / HTTP/1.1\r\nHost: x\r\n\r\n' >&3
reply=$(timeout 5 head -n1 <&3)
exec 3>&-
[[ "$reply" == "HTTP/1.1 426"* ]] || fail "a request without the upgrade got '$reply'"

kill -TERM "$pid"
wait "$pid"; rc=$?
pid=
[ $rc -eq 0 ] || fail "SIGTERM should stop it cleanly, got $rc"
echo ok
