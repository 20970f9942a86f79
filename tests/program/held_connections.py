# A relay that takes every TCP connection, holds it and never says a word, writing down each
# connection's start and end, one line each ("open N FROM SECONDS", "gone N FROM SECONDS"). The
# time is when the kernel last heard from that connection (its handshake, its end) on the
# monotonic clock: on a busy machine this script may wake late, the kernel's note does not.
#
#   held_connections.py listen ADDRESS PORT    the relay, "listening" once it is
#   held_connections.py check LOG FROM...      whether each try of each FROM in the relay's LOG
#                                              was let go before the next, which came only after
#                                              the wait of 1 s, then twice the last, up to 30 s
import socket, struct, sys, threading, time


def listen(address, port):
    srv = socket.create_server((address, int(port)))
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


def check(log, peers):
    tries = {}
    for line in open(log):
        w = line.split()
        if w[0] in ("open", "gone"):
            tries.setdefault(w[2], {}).setdefault(int(w[1]), {})[w[0]] = float(w[3])
    ok = True
    for peer in peers:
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
    return ok


if sys.argv[1] == "listen":
    listen(sys.argv[2], sys.argv[3])
else:
    sys.exit(0 if check(sys.argv[2], sys.argv[3:]) else 1)
