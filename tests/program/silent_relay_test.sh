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

# The relay: every connection is taken and held, and its start and end are written down, one
# line each ("open N FROM SECONDS", "gone N FROM SECONDS"); copy A comes from 10.77.0.1, copy B
# from 10.77.0.2. The time is when the kernel last heard from that connection (its handshake, its
# end) on the monotonic clock: on a busy machine this script may wake late, the kernel's note
# does not.
python3 -u - 10.77.0.1 4433 >"$dir/relay.log" 2>"$dir/relay.err" <<'PY' &
import socket, struct, sys, threading, time
srv = socket.create_server((sys.argv[1], int(sys.argv[2])))
print("listening", flush=True)
said = threading.Lock()
def heard(c):
    try:
        info = c.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104)
        ago = struct.unpack_from("I", info, 56)[0] / 1000  # tcpi_last_ack_recv, in ms
    except OSError:
        ago = 0
    return "%.3f" % (time.monotonic() - ago)
def say(*words):
    with said:
        print(*words, flush=True)
def hold(c, i, peer):
    try:
        while c.recv(4096):
            pass
    except OSError:
        pass
    say("gone", i, peer, heard(c))
n = 0
while True:
    c, peer = srv.accept()
    n += 1
    say("open", n, peer[0], heard(c))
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
python3 - "$dir/tries" 10.77.0.1 10.77.0.2 <<'PY' || fail "a copy tried the relay again too soon"
import sys
tries = {}
for line in open(sys.argv[1]):
    w = line.split()
    if w[0] in ("open", "gone"):
        tries.setdefault(w[2], {}).setdefault(int(w[1]), {})[w[0]] = float(w[3])
ok = True
for peer in sys.argv[2:]:
    mine = [tries[peer][n] for n in sorted(tries.get(peer, {}))]
    wait = 1.0
    for i, (this, after) in enumerate(zip(mine, mine[1:]), 1):
        if "gone" not in this or this["gone"] > after["open"]:
            print(f"{peer}: try {i + 1} began while try {i} was held")
            ok = False
        elif after["open"] - this["gone"] < wait - 0.05:
            print(f"{peer}: try {i + 1} began {after['open'] - this['gone']:.3f} s after try {i} ended, not {wait:g} s")
            ok = False
        wait = min(wait * 2, 30)
sys.exit(0 if ok else 1)
PY
echo ok
