#!/usr/bin/env bash
# Two paired copies of skerrivale --serve, one in a network namespace of its own, a file under
# way between them on a link held to 80 Mbit/s. One copy is stopped (SIGSTOP) for 20 s, past
# the 15 s after which the other gives it up, then let go. Three rounds: the copy with the
# smaller id (the one that dials) stopped while it receives, the same while it sends, and the
# other copy stopped while it receives. Each round: within 5 s of being let go, both copies log
# a new session, and the file arrives whole.
# Skipped (77) where namespaces, a veth pair or a rate limit on it cannot be made.
#
#   pause_test.sh PROGRAM SK-PIPE
set -euo pipefail
app=$1 pipe=$2
source "$(dirname "$0")/common.sh"
need_namespaces
command -v tc >/dev/null || { echo "skipped: no tc here (Debian package iproute2)"; exit 77; }
command -v python3 >/dev/null || { echo "skipped: no python3 here to write the settings"; exit 77; }

# The second copy's namespace, held by a sleeping process and joined to ours by a veth pair;
# ended after the copies.
kept=()
trap 'end_pids; pids=("${kept[@]}"); cleanup' EXIT
export SKERRIVALE_DISCOVERY_TARGET=10.79.0.255:24800
peer_namespace sk-pause 10.79.0 kept
# Slow enough that the send is still under way when a copy stops, both ways.
tc qdisc add dev sk-pause root tbf rate 80mbit burst 64kb latency 50ms 2>/dev/null &&
  in_peer tc qdisc add dev eth0 root tbf rate 80mbit burst 64kb latency 50ms 2>/dev/null ||
  { echo "skipped: no rate limit can be put on the veth pair here (the kernel's sch_tbf)"; exit 77; }

# Each copy's settings: its identity, paired with the other.
a=$dir/a b=$dir/b
pair_copies "$a" Alder "$b" Birch

serve_pair "$a" "$b"
# A window on each copy's pipe, fed its requests from a FIFO of its own.
for c in "$a" "$b"; do
  mkfifo "$c/asks"
done
exec 3<>"$a/asks" 4<>"$b/asks"
"$pipe" "$a/sock" <&3 >"$a/views" 2>/dev/null &
pids+=("$!")
"$pipe" "$b/sock" <&4 >"$b/views" 2>/dev/null &
pids+=("$!")

show() { show_logs "$a" "$b"; }
sessions() { grep -c "INFO  skerrivale_core::net] connected to " "$1/err" || true; }
wait_tries=600 wait_for 'pair_connected "$a" "$b"' "the two copies did not connect"

# round WHAT PID-STOPPED RECEIVER FD-OF-SENDER ID-OF-RECEIVER NAME
round() {
  local what=$1 stopped=$2 to=$3 fd=$4 to_id=$5 name=$6
  head -c 48M /dev/urandom >"$dir/$name"
  local since
  since=$(wc -l <"$to/views")
  echo "{\"SendFiles\":{\"to\":\"$to_id\",\"paths\":[\"$dir/$name\"]}}" >&"$fd"
  wait_tries=400 wait_for "tail -n +$since '$to/views' | grep -F '\"clipboard\":\"Receiving from ' >/dev/null" \
    "$what: the file is not under way"
  sleep 1
  local before_a before_b
  before_a=$(sessions "$a") before_b=$(sessions "$b")
  kill -STOP "$stopped" 2>/dev/null || { show; fail "$what: the copy to stop has ended"; }
  sleep 20
  kill -CONT "$stopped"
  local started
  started=$(date +%s%N)
  for _ in $(seq 100); do
    [ "$(sessions "$a")" -gt "$before_a" ] && [ "$(sessions "$b")" -gt "$before_b" ] && break
    sleep 0.05
  done
  if [ "$(sessions "$a")" -le "$before_a" ] || [ "$(sessions "$b")" -le "$before_b" ]; then
    show
    fail "$what: no new session on both sides within 5 s of being let go"
  fi
  local took=$((($(date +%s%N) - started) / 1000000))
  local got
  for _ in $(seq 1200); do
    got=$(find "$to/cfg/received" -name "$name" -type f 2>/dev/null | head -n 1 || true)
    [ -n "$got" ] && cmp -s "$got" "$dir/$name" && break
    got=""
    sleep 0.05
  done
  [ -n "$got" ] || { show; fail "$what: the file did not arrive whole"; }
  printf '%s: back in %d.%03d s, the file whole\n' "$what" $((took / 1000)) $((took % 1000))
}

if [[ "$id_a" < "$id_b" ]]; then
  small=$pid_a large=$pid_b
  round "the dialler stopped while it receives" "$small" "$a" 4 "$id_a" one.bin
  round "the dialler stopped while it sends" "$small" "$b" 3 "$id_b" two.bin
  round "the other stopped while it receives" "$large" "$b" 3 "$id_b" three.bin
else
  small=$pid_b large=$pid_a
  round "the dialler stopped while it receives" "$small" "$b" 3 "$id_b" one.bin
  round "the dialler stopped while it sends" "$small" "$a" 4 "$id_a" two.bin
  round "the other stopped while it receives" "$large" "$a" 4 "$id_a" three.bin
fi
echo ok
