// The counts of tunnels served here: internet sharing per computer, port forwards per port and
// computer. Events go out after the lock is released.

#include "core/net/tunnels/tunnel.h"

#include <utility>

namespace sk::tunnel {

void flow_table_update(net::NetState& net, const std::string& id) {
  const bool first = net.sharing_flows.with([&](auto& flows) { return flows[id]++ == 0; });
  if (first) net::post(net, net::event::RoutingThrough{id, true});
}

void flow_table_remove(net::NetState& net, const std::string& id) {
  const bool last = net.sharing_flows.with([&](auto& flows) {
    auto it = flows.find(id);
    if (it == flows.end()) return false;
    if (it->second > 1) {
      --it->second;
      return false;
    }
    flows.erase(it);
    return true;
  });
  if (last) net::post(net, net::event::RoutingThrough{id, false});
}

void record_flow(net::NetState& net, std::uint16_t port, const std::string& id) {
  net.forward_flows.with([&](auto& flows) { ++flows[port][id]; });
  // Counted as it opens: one that closes before the next look still counts.
  net.forwards_opened.with([&](auto& opened) { ++opened[id]; });
}

void forget_flow(net::NetState& net, std::uint16_t port, const std::string& id) {
  net.forward_flows.with([&](auto& flows) {
    auto p = flows.find(port);
    if (p == flows.end()) return;
    auto c = p->second.find(id);
    if (c == p->second.end()) return;
    if (--c->second == 0) p->second.erase(c);
    if (p->second.empty()) flows.erase(p);
  });
}

}  // namespace sk::tunnel

namespace sk::net {

std::map<std::string, std::uint64_t> copy_routes(NetState& net) {
  return net.sharing_flows.with([](const auto& flows) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& [id, n] : flows)
      if (n > 0) out.emplace(id, n);
    return out;
  });
}

std::map<std::uint16_t, std::map<std::string, std::uint64_t>> copy_tunnel_table(NetState& net) {
  return net.forward_flows.with([](const auto& flows) { return flows; });
}

std::map<std::string, std::uint64_t> take_forwards_opened(NetState& net) {
  return net.forwards_opened.with([](auto& opened) { return std::exchange(opened, {}); });
}

}  // namespace sk::net
