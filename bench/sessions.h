#pragma once
// What the session benches share: a computer with its endpoint and net state on a loop, and the
// session task.

#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include "bench/loopback.h"
#include "core/net/sessions/session.h"
#include "core/net/test_records.h"
#include "core/net/sessions/transport.h"
#include "core/net/tunnels/tunnel.h"

namespace sk::bench {

// One computer: its endpoint, options, net state and the runtime's two channels.
struct Computer {
  Computer(Loop& l, std::string name) : loop(l) {
    Binding b;
    b.alpns = net::alpn_for_generation();
    const auto key = b.key;
    endpoint = bind_on(loop, std::move(b));
    auto r = net::testing::make_records(endpoint, key, std::move(name));
    opts = std::move(r.opts);
    net = std::move(r.net);
    events = std::move(r.events);
    lane = std::move(r.lane);
  }
  ~Computer() {
    on_thread(loop, [this] {
      endpoint.close();
      endpoint = quic::Endpoint();
    });
  }
  void pair_with(const Computer& o) {
    opts.paired->write([&](net::PairedMap& m) { m[o.endpoint.id()] = Paired{net::copy_device(*o.opts.device).name}; });
  }
  // Takes events until the first one of kind T.
  template <typename T>
  T wait_for() {
    for (;;) {
      auto e = events.recv();
      if (!e) std::abort();
      if (auto* t = std::get_if<T>(&*e)) return std::move(*t);
    }
  }
  Loop& loop;
  quic::Endpoint endpoint;
  net::EndpointOptions opts;
  net::SharedNet net;
  kit::Receiver<net::NetEvent> events;
  kit::Receiver<net::testing::Lane> lane;
};

inline asio::awaitable<void> session(quic::Connection conn, bool dialled, net::EndpointOptions opts,
                                     net::SharedNet net) {
  std::optional<net::StrangerTicket> no_ticket;
  net::HandshakeSlotGuard slot(net);
  (void)co_await net::run_connection_session(std::move(conn), dialled, std::move(opts), std::move(net),
                                             std::move(slot), std::move(no_ticket));
}

// A tunnel ends on its server's endpoint thread, still holding a socket made on that computer's
// workers: their loop may go only once none of its tunnels is left and that thread (`endpoint`)
// is done with the last one.
inline void wait_for_tunnels_to_end(Computer& server, Loop& endpoint) {
  for (int i = 0; i < 2000 && !(net::copy_tunnel_table(*server.net).empty() && net::copy_routes(*server.net).empty()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  on_thread(endpoint, [] {});
}

}  // namespace sk::bench
