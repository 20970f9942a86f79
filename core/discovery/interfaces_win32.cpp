// This computer's network interfaces as Windows lists them.

#include "core/discovery/discovery.h"
#include "core/quic/adapters_win32.h"

namespace sk::discovery {

Result<std::vector<Interface>> list_interfaces() {
  auto listed = quic::adapters::list();
  if (!listed) return std::move(listed).error();
  std::vector<Interface> out;
  out.reserve(listed->size());
  for (const auto& a : *listed) {
    Interface i;
    i.index = a.index;
    i.name = a.name;
    i.description = a.description;
    i.friendly_name = a.friendly_name;
    // Windows keeps no broadcast flag: every IPv4 link but loopback and point to point has one.
    if (a.up) i.flags |= kIfUp;
    if (a.loopback()) i.flags |= kIfLoopback;
    if (!a.loopback() && !a.point_to_point()) i.flags |= kIfBroadcast;
    for (const auto& n : a.unicast) {
      if (n.addr.is_v4()) i.v4.push_back({n.addr.to_v4(), n.prefix});
      else i.v6.push_back({n.addr.to_v6(), n.prefix});
    }
    out.push_back(std::move(i));
  }
  return out;
}

}  // namespace sk::discovery
