#!/usr/bin/env bash
# skerrivale --headless in a network namespace of its own, with a relay in its settings that takes
# each TCP connection and never says a word, and two paired computers whose settings write that
# relay other ways. Each try of the relay, whichever way a dial names it, is the one client's:
# from the relay's log, every try was let go before the next, which came only after its wait.
# Skipped (77) where no network namespace of its own can be made.
#
#   relay_written_other_ways_test.sh PROGRAM
set -euo pipefail
app=$1
source "$(dirname "$0")/common.sh"
need_namespaces

python3 -u "$(dirname "$0")/held_connections.py" listen 127.0.0.1 4433 >"$dir/relay.log" 2>"$dir/relay.err" &
pids+=("$!")
wait_for "grep -q listening '$dir/relay.log'" "the relay did not listen"

# This computer's key is fixed so that its id is below both paired ones: the smaller id dials.
mkdir -p "$dir/cfg" "$dir/home"
echo 3458399363c8f2d133bac96ad2c1d7b36d32587281a2c86fa5b04df52b278f14 >"$dir/cfg/secret.key"
chmod 600 "$dir/cfg/secret.key"
cat >"$dir/cfg/config.json" <<'JSON'
{
  "relay_url": "http://127.0.0.1:4433",
  "paired": {
    "ff28ad42706616d423272f1df29f568acb62fea925e43ab51838f1252ab8c29e": {"name": "Larch", "relay": "http://127.0.0.1:4433/"},
    "ff1cc7c8b347a606281f1ba5c2d25aafa84a294ccae25e6335b6f8d71f38fe2d": {"name": "Rowan", "relay": "HTTP://127.0.0.1:4433/"}
  }
}
JSON
HOME=$dir/home SKERRIVALE_LOG=debug "$app" --headless 2>"$dir/err" &
program=$!
pids+=("$program")

show() {
  echo "----- relay"
  cat "$dir/relay.log"
  echo "----- program"
  cat "$dir/err"
}
opened() { grep -c "^open " "$dir/relay.log" || true; }
gone() { grep -c "^gone " "$dir/relay.log" || true; }
trap 'rc=$?; [ "$rc" = 0 ] || show; cleanup; exit "$rc"' EXIT
# The paired computers are dialled through the relay written their way.
wait_tries=1200 wait_for 'grep -q "outbound session to ff28ad4270" "$dir/err" && grep -q "outbound session to ff1cc7c8b3" "$dir/err"' \
  "the paired computers were not dialled"
# Three tries: two given up, and two waits between them.
wait_tries=1200 wait_for '[ "$(gone)" -ge 2 ] && [ "$(opened)" -ge 3 ]' "the relay was not tried again"
# The program ends and lets its last try go: then each try in the log has its end.
kill -TERM "$program"
wait_tries=1200 wait_for '[ "$(gone)" = "$(opened)" ]' "the relay still holds a try of a program that ended"
whole_lines "$dir/relay.log" >"$dir/tries"
python3 "$(dirname "$0")/held_connections.py" check "$dir/tries" 127.0.0.1 || fail "the relay was tried again too soon"
echo ok
