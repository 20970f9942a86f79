#!/usr/bin/env bash
# Two paired copies of skerrivale --serve on one link, one in a network namespace of its own,
# both with a relay in their settings that takes each TCP connection and never says a word.
# The two connect, and stay connected while each copy gives a try of the relay up at its limit
# and tries again after its wait (1 s, then doubling), as it does a relay that refused it. The
# checks follow the relay's log of each copy's tries, whenever they fell.
# Skipped (77) where namespaces or a veth pair cannot be made.
#
#   silent_relay_test.sh PROGRAM SK-PIPE
set -euo pipefail
app=$1 pipe=$2
source "$(dirname "$0")/common.sh"
need_namespaces
command -v python3 >/dev/null || { echo "skipped: no python3 here to write the settings"; exit 77; }

kept=()
trap 'end_pids; pids=("${kept[@]}"); cleanup' EXIT
export SKERRIVALE_DISCOVERY_TARGET=10.77.0.255:24800
peer_namespace sk-silent 10.77.0 kept

# The relay: every connection is taken and held, and its start and end are written down; copy A
# comes from 10.77.0.1, copy B from 10.77.0.2.
python3 -u "$(dirname "$0")/held_connections.py" listen 10.77.0.1 4433 >"$dir/relay.log" 2>"$dir/relay.err" &
pids+=("$!")
wait_for "grep -q listening '$dir/relay.log'" "the relay did not listen"

a=$dir/a b=$dir/b
pair_copies "$a" Alder "$b" Birch
for c in "$a" "$b"; do
  python3 - "$c/cfg/config.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d["relay_url"] = "http://10.77.0.1:4433/"
json.dump(d, open(sys.argv[1], "w"), indent=2)
PY
done

serve_pair "$a" "$b"
started=$(date +%s%N)
mkfifo "$dir/asks"
exec 3<>"$dir/asks"
"$pipe" "$a/sock" <&3 >"$a/views" 2>/dev/null &
pids+=("$!")
"$pipe" "$b/sock" <&3 >"$b/views" 2>/dev/null &
pids+=("$!")

# On a failure, what the relay and the copies wrote.
show() {
  echo "----- relay"
  cat "$dir/relay.log"
  show_logs "$a" "$b"
}
# opened FROM, gone FROM: the tries of the copy at FROM that the relay took, and that ended.
opened() { grep -c "^open [0-9]* $1 " "$dir/relay.log" || true; }
gone() { grep -c "^gone [0-9]* $1 " "$dir/relay.log" || true; }
trap 'rc=$?; [ "$rc" = 0 ] || show; end_pids; pids=("${kept[@]}"); cleanup; exit "$rc"' EXIT
wait_tries=1200 wait_for 'pair_connected "$a" "$b"' "the two copies did not connect"
took=$((($(date +%s%N) - started) / 1000000))
printf 'connected in %d.%03d s\n' $((took / 1000)) $((took % 1000))
# Three tries of each copy: two given up, and two waits between them.
wait_tries=1200 wait_for '[ "$(gone 10.77.0.1)" -ge 2 ] && [ "$(opened 10.77.0.1)" -ge 3 ] &&
  [ "$(gone 10.77.0.2)" -ge 2 ] && [ "$(opened 10.77.0.2)" -ge 3 ]' \
  "the copies did not give tries of the relay up and try again"
pair_connected "$a" "$b" || fail "the copies parted while the relay was tried again"
# The copies end and let their last tries go: then each try in the log has its end, however late
# the relay wrote it down.
kill -TERM "$pid_a" "$pid_b"
wait_tries=1200 wait_for '[ "$(gone 10.77.0.1)" = "$(opened 10.77.0.1)" ] && [ "$(gone 10.77.0.2)" = "$(opened 10.77.0.2)" ]' \
  "the relay still holds a try of a copy that ended"
# Each try the relay held was let go by its copy before that copy's next, and the next came only
# after the wait: 1 s, then twice the last, up to 30 s. The times are the kernel's, to its tick.
whole_lines "$dir/relay.log" >"$dir/tries"
python3 "$(dirname "$0")/held_connections.py" check "$dir/tries" 10.77.0.1 10.77.0.2 ||
  fail "a copy tried the relay again too soon"
echo ok
