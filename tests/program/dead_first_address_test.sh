#!/usr/bin/env bash
# skerrivale --serve with a relay in its settings whose name has two addresses: the first on a
# link where nothing answers (a veth pair with a made-up neighbour, so a SYN goes out and nothing
# comes back), sk-relay on the second. The name comes from a hosts file bound over the system's in
# the test's own mount namespace. The copy's relay comes up; it never did while each try began
# again at the dead address and ran out there.
# Skipped (77) where namespaces or a veth pair cannot be made.
#
#   dead_first_address_test.sh PROGRAM SK-PIPE SK-RELAY
set -euo pipefail
app=$1 pipe=$2 relay=$3
source "$(dirname "$0")/common.sh"
need_namespaces
command -v python3 >/dev/null || { echo "skipped: no python3 here to write the settings"; exit 77; }

ip addr add 10.98.0.1/32 dev lo
ip link add sk-dead type veth peer name sk-dead-far || { echo "skipped: no veth pair can be made here"; exit 77; }
# Without IPv6 the link sends nothing of its own: what it sends is the copy's.
echo 1 >/proc/sys/net/ipv6/conf/sk-dead/disable_ipv6
echo 1 >/proc/sys/net/ipv6/conf/sk-dead-far/disable_ipv6
ip addr add 169.254.99.1/24 dev sk-dead
ip link set sk-dead up
ip link set sk-dead-far up
ip neigh replace 169.254.99.2 lladdr 02:00:00:00:00:99 dev sk-dead nud permanent
printf '127.0.0.1 localhost\n169.254.99.2 relay.sk.test\n10.98.0.1 relay.sk.test\n' >"$dir/hosts"
mount --bind "$dir/hosts" /etc/hosts
# The system's order (RFC 6724: the smaller, link-local scope first) puts the dead address first.
first=$(python3 -c 'import socket; print(socket.getaddrinfo("relay.sk.test", 443, type=socket.SOCK_STREAM)[0][4][0])')
[ "$first" = 169.254.99.2 ] || fail "the dead address is not the first the system gives ($first)"
# Packets the dead link has sent: the name, eight columns received, then bytes and packets sent.
sent() { awk '{ sub(/^ +/, ""); split($0, f, /[: ]+/); if (f[1] == "sk-dead") print f[11] }' /proc/net/dev; }
sent_before=$(sent)

"$relay" --listen 10.98.0.1:0 >"$dir/relay.out" 2>"$dir/relay.err" &
pids+=("$!")
wait_for "[ -s '$dir/relay.out' ]" "the relay printed no URL"
port=$(sed -n 's|^http://10\.98\.0\.1:\([0-9]*\)$|\1|p' "$dir/relay.out")
[ -n "$port" ] || fail "the relay printed $(cat "$dir/relay.out")"

mkdir -p "$dir/home"
HOME=$dir/home timeout 60 "$app" --report "$dir/first.zip" >/dev/null 2>"$dir/first.err" ||
  { cat "$dir/first.err"; fail "the first start"; }
python3 - "$SKERRIVALE_CONFIG_DIR/config.json" "http://relay.sk.test:$port/" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d["relay_url"] = sys.argv[2]
d["welcome_done"] = True
json.dump(d, open(sys.argv[1], "w"), indent=2)
PY

sock=$dir/sock
HOME=$dir/home "$app" --serve "$sock" 2>"$dir/err" &
pids+=("$!")
wait_for "[ -S '$sock' ]" "the copy made no socket"
mkfifo "$dir/asks"
exec 3<>"$dir/asks"
"$pipe" "$sock" <&3 >"$dir/views" 2>/dev/null &
pids+=("$!")
trap 'rc=$?; [ "$rc" = 0 ] || { grep -vF "\"" "$dir/err" | tail -n 25; }; cleanup; exit "$rc"' EXIT
# Each try has 10 s; a minute is for a loaded machine, not for the dead address.
wait_tries=1200 wait_for "latest_holds '$dir/views' '\"relay\":[\"http://relay.sk.test:$port'" \
  "the copy did not say which relay it uses"
wait_tries=1200 wait_for "latest_view '$dir/views' | grep -qE '\"relay\":\\[\"http://relay\\.sk\\.test:$port/?\",true\\]'" \
  "the copy's relay did not come up"
[ "$(sent)" -gt "$sent_before" ] || fail "the copy never tried the dead address"
echo ok
