#include "core/net/sessions/paths.h"

#include <algorithm>
#include <future>
#include <limits>
#include <typeinfo>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include "core/base/kept.h"
#include "core/kit/gate.h"
#include "core/report/address.h"

namespace sk::net {

namespace {

// The host of an http(s) URL as written; empty when it has none.
std::string_view url_host(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    return close == std::string_view::npos ? rest : rest.substr(0, close + 1);
  }
  return rest.substr(0, rest.find(':'));
}

asio::ip::address unmapped(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

bool in_prefix(const asio::ip::address& a, const CableNetwork& n) {
  if (a.is_v4() != n.addr.is_v4()) return false;
  const unsigned max = a.is_v4() ? 32 : 128;
  if (n.prefix < 1 || n.prefix > max) return false;
  auto bytes = [](const asio::ip::address& x) {
    std::array<std::uint8_t, 16> b{};
    if (x.is_v4()) {
      auto v = x.to_v4().to_bytes();
      std::copy(v.begin(), v.end(), b.begin());
    } else {
      b = x.to_v6().to_bytes();
    }
    return b;
  };
  auto x = bytes(a), y = bytes(n.addr);
  for (unsigned bit = 0; bit < n.prefix; ++bit) {
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
    if ((x[bit / 8] & mask) != (y[bit / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

const quic::PathInfo* selected_path(const std::vector<quic::PathInfo>& paths) {
  for (const auto& p : paths)
    if (p.selected) return &p;
  return nullptr;
}

std::string_view public_relay_domain() { return SKERRIVALE_PUBLIC_RELAY_DOMAIN; }

bool is_public_relay(std::string_view url) { return is_relay_under(url, public_relay_domain()); }

bool is_relay_under(std::string_view url, std::string_view domain) {
  // Read literally, an empty domain would make every hostless URL public.
  if (domain.empty()) return false;
  std::string host(url_host(url));
  while (!host.empty() && host.back() == '.') host.pop_back();
  for (auto& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (host == domain) return true;
  return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

bool is_cable_path(const std::vector<CableLink>& cables, const std::optional<asio::ip::address>& local,
                   const quic::Addr& remote) {
  const auto r = unmapped(remote.address());
  const auto l = local ? std::optional(unmapped(*local)) : std::nullopt;
  const bool link_local = r.is_v6() && r.to_v6().is_link_local();
  for (const auto& cable : cables) {
    for (const auto& n : cable.networks)
      if (l && l->is_v4() == n.addr.is_v4() && *l == unmapped(n.addr)) return true;
    if (link_local) {
      if (r.to_v6().scope_id() != 0 && r.to_v6().scope_id() == cable.interface_index) return true;
      continue;
    }
    for (const auto& n : cable.networks)
      if (in_prefix(r, n)) return true;
  }
  return false;
}

bool is_cable_path(const std::vector<CableLink>& cables, const quic::PathInfo& path) {
  if (cables.empty()) return false;
  std::optional<asio::ip::address> local = path.local_ip;
  if (!local && !path.local.address().is_unspecified()) local = path.local.address();
  auto remote = path.remote;
  if (remote.address().is_v6() && path.scope_id) {
    auto v6 = remote.address().to_v6();
    v6.scope_id(path.scope_id);
    remote.address(v6);
  }
  return is_cable_path(cables, local, remote);
}

Locked<CableLinks>& phone_cable_list() {
  static Kept<Locked<CableLinks>> list;
  return *list;
}

std::optional<Link> link_of_paths(const std::vector<quic::PathInfo>& paths, const std::vector<CableLink>& cables) {
  const auto* p = selected_path(paths);
  if (!p) return std::nullopt;
  Link link;
  const auto us = p->rtt ? p->rtt->count() : 0;
  link.rtt_ms = static_cast<std::uint32_t>(
      std::min<std::int64_t>(us / 1000, std::numeric_limits<std::uint32_t>::max()));
  const bool relay = p->kind == quic::PathInfo::Kind::Relay;
  link.direct = !relay;
  if (relay) {
    link.public_relay = is_public_relay(p->relay_url.value_or(""));
  } else if (p->kind == quic::PathInfo::Kind::Custom) {
    link.cable = true;  // the cable transport's own path
  } else {
    link.cable = is_cable_path(cables, *p);
  }
  return link;
}

PathRoute route_of_paths(const std::vector<quic::PathInfo>& paths) {
  PathRoute route;
  const auto* p = selected_path(paths);
  if (!p) return route;
  if (p->kind == quic::PathInfo::Kind::Relay) {
    route.kind = PathRoute::Kind::Relay;
    const std::string url = p->relay_url.value_or("");
    auto host = url_host(url);
    route.relay_host = host.empty() ? url : std::string(host);
    return route;
  }
  route.kind = PathRoute::Kind::Direct;
  // The cable transport's own paths have no IP address to judge.
  if (p->kind != quic::PathInfo::Kind::Custom) route.local = report::is_local_address(p->remote.address());
  return route;
}

bool leaves_local_network_of(const std::vector<quic::PathInfo>& paths, const std::vector<CableLink>& cables) {
  if (auto link = link_of_paths(paths, cables); link && link->cable) return false;
  auto route = route_of_paths(paths);
  return !(route.kind == PathRoute::Kind::Direct && route.local == true);
}

namespace {
// Whether this thread has `ex` to itself now: inside a gate or a strand of it, or on the one
// thread of its io_context (the connectivity layer runs each on one). The paths may then be read
// here, and waiting for `ex` would never end.
bool inside(const asio::any_io_executor& ex) { return kit::ContextCheck(ex).inside(); }

// The connectivity layer changes a connection's paths on its executor, and the QUIC library's
// figures with every packet: they are read there, never beside it.
std::vector<quic::PathInfo> paths_on_executor(const quic::Connection& conn) {
  if (!conn) return {};
  const auto& ex = conn.executor();
  if (inside(ex)) return conn.paths();
  std::vector<quic::PathInfo> out;
  if (auto gate = kit::gate_of(ex); gate && gate->try_run_here([&] { out = conn.paths(); })) return out;
  auto read = asio::post(ex, asio::use_future([conn] { return conn.paths(); }));
  try {
    return read.get();
  } catch (const std::future_error&) {
    return {};  // the executor shut down with the read still queued
  }
}

std::optional<Link> link_over_cables(const std::vector<quic::PathInfo>& paths) {
  return phone_cable_list().read([&](const CableLinks& cables) { return link_of_paths(paths, cables); });
}
}  // namespace

std::optional<Link> path_of_session(const quic::Connection& conn) { return link_over_cables(paths_on_executor(conn)); }
PathNow path_now(const quic::Connection& conn) {
  const auto paths = paths_on_executor(conn);
  return PathNow{link_over_cables(paths), route_of_paths(paths)};
}
bool leaves_local_network(const quic::Connection& conn) {
  const auto paths = paths_on_executor(conn);
  return phone_cable_list().read([&](const CableLinks& cables) { return leaves_local_network_of(paths, cables); });
}

}  // namespace sk::net
