#!/usr/bin/env bash
# Two paired copies of skerrivale --serve on one link, one in a network namespace of its own,
# both with a relay in their settings that takes each TCP connection and never says a word.
# The two connect while the relay still holds each copy's first try; then each copy gives
# that try up and tries the relay again, as it does a relay that refused it.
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
# line each ("open N FROM", "gone N").
python3 -u - 10.77.0.1 4433 >"$dir/relay.log" 2>"$dir/relay.err" <<'PY' &
import socket, sys, threading
srv = socket.create_server((sys.argv[1], int(sys.argv[2])))
print("listening", flush=True)
n = 0
def hold(c, i):
    while c.recv(4096):
        pass
    print("gone", i, flush=True)
while True:
    c, peer = srv.accept()
    n += 1
    print("open", n, peer[0], flush=True)
    threading.Thread(target=hold, args=(c, n), daemon=True).start()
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
opened() { grep -c '^open ' "$dir/relay.log" || true; }
gone() { grep -c '^gone ' "$dir/relay.log" || true; }
trap 'rc=$?; [ "$rc" = 0 ] || show; end_pids; pids=("${kept[@]}"); cleanup; exit "$rc"' EXIT
wait_tries=600 wait_for 'pair_connected "$a" "$b"' "the two copies did not connect"
took=$((($(date +%s%N) - started) / 1000000))
# Each copy's first try was held by the relay all that time: the relay did not keep them apart.
[ "$(gone)" = 0 ] || fail "a try of the relay had ended before the copies connected"
[ "$(opened)" -ge 1 ] || fail "no copy tried the relay"
printf 'connected in %d.%03d s, the relay still holding the first tries\n' $((took / 1000)) $((took % 1000))
# Each copy gives its first try up at its limit and tries again after its back-off.
wait_tries=600 wait_for "[ \"\$(gone)\" -ge 2 ] && [ \"\$(opened)\" -ge 4 ]" \
  "the copies did not give up their first tries of the relay and try again"
pair_connected "$a" "$b" || fail "the copies parted while the relay was tried again"
echo ok
