#pragma once
// What a computer needs beside its endpoint in tests and benchmarks: its options with a plain
// Linux device record, its net state, and the runtime's two channels.

#include <string>
#include <utility>

#include "core/net/options.h"
#include "core/net/state.h"
#include "core/quic/endpoint.h"

namespace sk::net::testing {

using Lane = std::pair<std::string, protocol::Message>;

struct Records {
  EndpointOptions opts;
  SharedNet net;
  kit::Receiver<NetEvent> events;
  kit::Receiver<Lane> lane;
};

inline Records make_records(const quic::Endpoint& endpoint, const quic::SecretKey& seed, std::string name,
                            Clock& clock = system_clock()) {
  DeviceInfo d;
  d.id = endpoint.id();
  d.name = std::move(name);
  d.os = Os::Linux;
  d.app_version = "1.0.0";
  d.compact_lanes = true;
  Records r;
  r.opts = make_endpoint_options(seed, d);
  auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
  r.events = std::move(rx);
  r.net = new_net_state(endpoint.public_key(), std::nullopt, std::move(tx), clock);
  // The runtime's road: input handled at once while nothing waits. What is handled goes to the
  // same channel as what waits in the lane, so a test reads one list, in the order delivered.
  auto [ltx, lrx] = kit::Channel<Lane>::unbounded();
  r.lane = std::move(lrx);
  kit::Sender<Lane> handled = ltx;
  set_input_lane(*r.net, std::move(ltx), [handled](Lane l) { (void)handled.send(std::move(l)); });
  return r;
}

}  // namespace sk::net::testing
