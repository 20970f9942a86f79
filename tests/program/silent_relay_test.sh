#!/usr/bin/env bash
# Two paired copies of skerrivale --serve on one link, one in a network namespace of its own,
# both with a relay in their settings that takes each TCP connection and never says a word.
# The two connect while the relay holds a try of each copy: neither waits for its try to end;
# then each copy gives a try up and tries the relay again, as it does a relay that refused it.
# The checks follow what the relay saw of each copy, however long the copies take.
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

# The relay: every connection is taken and held, and its start and end are written down, one
# line each ("open N FROM", "gone N FROM"); copy A comes from 10.77.0.1, copy B from 10.77.0.2.
python3 -u - 10.77.0.1 4433 >"$dir/relay.log" 2>"$dir/relay.err" <<'PY' &
import socket, sys, threading
srv = socket.create_server((sys.argv[1], int(sys.argv[2])))
print("listening", flush=True)
n = 0
def hold(c, i, peer):
    while c.recv(4096):
        pass
    print("gone", i, peer, flush=True)
while True:
    c, peer = srv.accept()
    n += 1
    print("open", n, peer[0], flush=True)
    threading.Thread(target=hold, args=(c, n, peer[0]), daemon=True).start()
PY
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
opened() { grep -c "^open [0-9]* $1\$" "$dir/relay.log" || true; }
gone() { grep -c "^gone [0-9]* $1\$" "$dir/relay.log" || true; }
# held FROM: the relay holds a try of that copy now.
held() { [ "$(opened "$1")" -gt "$(gone "$1")" ]; }
trap 'rc=$?; [ "$rc" = 0 ] || show; end_pids; pids=("${kept[@]}"); cleanup; exit "$rc"' EXIT
wait_tries=1200 wait_for 'pair_connected "$a" "$b"' "the two copies did not connect"
took=$((($(date +%s%N) - started) / 1000000))
# A copy that waited for its try to end would connect only between two tries: when the relay
# has just let one go and is not yet holding the next, which comes a second or more later.
for from in 10.77.0.1 10.77.0.2; do
  held "$from" || fail "the relay held no try of the copy at $from when the copies connected"
done
printf 'connected in %d.%03d s, the relay holding a try of each\n' $((took / 1000)) $((took % 1000))
# Each copy gives a try up at its limit and tries again after its back-off.
wait_tries=1200 wait_for '[ "$(gone 10.77.0.1)" -ge 1 ] && [ "$(opened 10.77.0.1)" -ge 2 ] &&
  [ "$(gone 10.77.0.2)" -ge 1 ] && [ "$(opened 10.77.0.2)" -ge 2 ]' \
  "the copies did not give a try of the relay up and try again"
pair_connected "$a" "$b" || fail "the copies parted while the relay was tried again"
echo ok
