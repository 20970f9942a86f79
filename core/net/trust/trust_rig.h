#pragma once
// A net state with a manual clock and the runtime's end of its event channel, for the trust
// tests that need no connection.

#include <gtest/gtest.h>

#include "core/net/options.h"
#include "core/net/state.h"
#include "core/quic/test_util.h"

namespace sk::net::testing {

// A valid computer id, the same for the same n.
inline std::string key_id(std::uint32_t n) {
  quic::SecretKey s{};
  s[0] = static_cast<std::uint8_t>(n);
  s[1] = static_cast<std::uint8_t>(n >> 8);
  return quic::key_to_hex(quic::public_key_of(s));
}

struct Rig {
  Rig() {
    auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
    events = std::move(rx);
    quic::SecretKey seed{};
    seed[0] = 0x80;
    seed[2] = 1;
    net = new_net_state(quic::public_key_of(seed), std::nullopt, std::move(tx), clock);
    DeviceInfo d;
    d.name = "Office PC";
    opts = make_endpoint_options({}, d);
  }
  std::vector<NetEvent> drain() {
    std::vector<NetEvent> out;
    while (auto e = events.try_recv()) out.push_back(*e.item);
    return out;
  }
  template <typename T>
  std::vector<T> drained() {
    std::vector<T> out;
    for (auto& e : drain())
      if (auto* t = std::get_if<T>(&e)) out.push_back(*t);
    return out;
  }
  ManualClock clock;
  kit::Receiver<NetEvent> events;
  SharedNet net;
  EndpointOptions opts;
};

}  // namespace sk::net::testing
