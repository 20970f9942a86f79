#!/usr/bin/env bash
# The two programs together: the service prints its URL, sk-browse follows the authorisation
# page's redirect (back to the service's own request list) and prints the page, and the
# service stops on SIGTERM.
set -u
service="$1"
browse="$2"
fail() { echo "FAIL: $*"; exit 1; }

"$service" --bogus >/dev/null 2>&1; [ $? -eq 2 ] || fail "an unknown argument should exit 2"
"$service" --tls-cert /nonexistent >/dev/null 2>&1; [ $? -eq 1 ] || fail "a lone certificate should exit 1"
"$browse" >/dev/null 2>&1; [ $? -eq 2 ] || fail "sk-browse without a URL should exit 2"
"$browse" http://192.0.2.1/ >/dev/null 2>&1; [ $? -eq 1 ] || fail "sk-browse should refuse a remote address"

out=$(mktemp)
trap 'rm -f "$out"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null' EXIT
"$service" --client-id the-client >"$out" 2>/dev/null &
pid=$!
for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.05; done
url=$(head -n1 "$out")
[[ "$url" =~ ^http://127\.0\.0\.1:([0-9]+)$ ]] || fail "unexpected url '$url'"
port="${BASH_REMATCH[1]}"

back="http%3A%2F%2F127.0.0.1%3A$port%2F_test%2Frequests"
page=$("$browse" "$url/o/oauth2/v2/auth?client_id=the-client&redirect_uri=$back&response_type=code&scope=openid&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256&state=s1") \
  || fail "sk-browse should end on a 2xx page"
[[ "$page" == *'"path":"/o/oauth2/v2/auth?'*'"status":302'* ]] || fail "the page should list the redirect: $page"

"$browse" "$url/o/oauth2/v2/auth?client_id=someone-else" >/dev/null && fail "an error page should exit 1"

kill -TERM "$pid"
wait "$pid"; rc=$?
pid=
[ $rc -eq 0 ] || fail "SIGTERM should stop it cleanly, got $rc"
echo ok
