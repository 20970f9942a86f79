#!/usr/bin/env bash
# sk-codec settings: a document in, its indented form out; a bad one gives the
# reader's error and exit status 1.
set -u
codec="$1"
fail() { echo "FAIL: $*"; exit 1; }

out=$(printf '{"labs": true, "device_id": "x", "unknown": [1, {"a": null}]}' | "$codec" settings) || fail "a good document was refused"
case "$out" in
  '{
  "device_id": "x",'*'"labs": true,'*'"welcome_done": false
}') ;;
  *) fail "unexpected output: $out" ;;
esac
again=$(printf '%s' "$out" | "$codec" settings) || fail "its own output was refused"
[ "$again" = "$out" ] || fail "output changed on a second pass"

err=$(printf '' | "$codec" settings 2>&1 >/dev/null); status=$?
[ $status -eq 1 ] || fail "empty input exited with $status"
[ "$err" = "EOF while parsing a value at line 1 column 0" ] || fail "unexpected error: $err"

err=$(printf '{"labs":true,"labs":true}' | "$codec" settings 2>&1 >/dev/null); status=$?
[ $status -eq 1 ] && [ "$err" = 'duplicate field `labs` at line 1 column 19' ] || fail "duplicate: $status $err"
echo ok
