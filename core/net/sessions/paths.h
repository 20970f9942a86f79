#pragma once
// How a connection is reached now, from a fresh look at its selected path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>

#include "core/net/events.h"
#include "core/net/options.h"
#include "core/quic/connection.h"

namespace sk::net {

// The domain of the public default relays: the build setting SKERRIVALE_PUBLIC_RELAY_DOMAIN, empty
// by default. An empty domain makes no relay public.
std::string_view public_relay_domain();

// One phone-cable adapter: its interface index and networks.
struct CableNetwork {
  asio::ip::address addr;
  std::uint8_t prefix = 0;
  friend bool operator==(const CableNetwork&, const CableNetwork&) = default;
};
struct CableLink {
  std::uint32_t interface_index = 0;
  std::vector<CableNetwork> networks;
  friend bool operator==(const CableLink&, const CableLink&) = default;
};
using CableLinks = std::vector<CableLink>;

// The process-wide phone-cable list: written by the cable watch at every adapter scan, read by
// every path decision.
Locked<CableLinks>& phone_cable_list();

// The selected path of a list, if any.
const quic::PathInfo* selected_path(const std::vector<quic::PathInfo>& paths);

std::optional<Link> link_of_paths(const std::vector<quic::PathInfo>& paths, const std::vector<CableLink>& cables = {});
PathRoute route_of_paths(const std::vector<quic::PathInfo>& paths);
bool leaves_local_network_of(const std::vector<quic::PathInfo>& paths, const std::vector<CableLink>& cables = {});

// From any thread: the connection's paths are read on its executor, in place when this thread
// is inside it or finds its gate free, else after waiting for it; so the caller must hold no lock
// that work there takes (the session table's among them).
std::optional<Link> path_of_session(const quic::Connection& conn);
// The link and the history's route from one look at the paths.
struct PathNow {
  std::optional<Link> link;
  PathRoute route;
};
PathNow path_now(const quic::Connection& conn);
bool leaves_local_network(const quic::Connection& conn);

bool is_cable_path(const std::vector<CableLink>& cables, const std::optional<asio::ip::address>& local,
                   const quic::Addr& remote);
// Whether a direct path runs over one of `cables` (its local address, or its remote with scope).
bool is_cable_path(const std::vector<CableLink>& cables, const quic::PathInfo& path);
bool is_public_relay(std::string_view url);
// The same against a domain of the caller's.
bool is_relay_under(std::string_view url, std::string_view domain);

}  // namespace sk::net
