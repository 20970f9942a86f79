/*
 * Turns a nearby announcement into JSON bytes and JSON bytes back into sightings. Both directions
 * go through Wire, whose record lists the members, while the codec for AnnouncedAddr turns an
 * address into text with address_text and back with parse_address. Writing shortens the address
 * list to fit the size limit. Reading checks size, syntax, version and id, then filters the
 * addresses and lets the Bluetooth offer builder clean the name and sort what is left. A refused
 * announcement gives an empty list, not an error.
 */
#include "core/nearby/announcement.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <asio/ip/address.hpp>
#include <fmt/format.h>

#include "core/json/codec.h"
#include "core/json/record.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/net/ids.h"
#include "core/net/trust/bluetooth.h"

namespace sk::nearby {

// One announced address, written and read as its text.
struct AnnouncedAddr {
  // A type of its own, so that the codec below governs this text form alone and not udp endpoints
  // in general.
  asio::ip::udp::endpoint value;
};

// The announcement as it stands on the beacon.
struct Wire {
  std::uint16_t skerrivale = 0;
  std::string id;
  std::string name;
  std::vector<AnnouncedAddr> addrs;
};

// A socket address in the announced text form; numeric scopes only, as another computer's
// interface names mean nothing here.
std::optional<asio::ip::udp::endpoint> parse_address(std::string_view text) {
  std::string_view host, port;
  std::uint32_t scope = 0;
  const bool v6 = !text.empty() && text.front() == '[';
  if (v6) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    // "[fe80::1%3]:51234" gives the host "fe80::1%3" and the port "51234". The check above found a
    // colon after the bracket, so close + 2 is at most the length and substr cannot throw.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    if (const auto pct = host.find('%'); pct != std::string_view::npos) {
      const auto digits = host.substr(pct + 1);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), scope);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
      host = host.substr(0, pct);
    }
  } else {
    // IPv6 without brackets lands here too: "fe80::1:80" is split at its last colon, and
    // make_address_v4 then refuses "fe80::1".
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  unsigned p = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  // Five digits can still be too large, as in 99999, so the value is checked before the cast to 16
  // bits.
  if (port.empty() || port.size() > 5 || ec != std::errc() || end != port.data() + port.size() || p > 65535)
    return std::nullopt;
  asio::error_code bad;
  const std::string h(host);
  if (v6) {
    auto a = asio::ip::make_address_v6(h, bad);
    if (bad || h.find('%') != std::string::npos) return std::nullopt;
    a.scope_id(scope);
    return asio::ip::udp::endpoint(a, static_cast<std::uint16_t>(p));
  }
  auto a = asio::ip::make_address_v4(h, bad);
  if (bad) return std::nullopt;
  return asio::ip::udp::endpoint(a, static_cast<std::uint16_t>(p));
}


}  // namespace sk::nearby

namespace sk::json {
template <>
struct Codec<nearby::AnnouncedAddr> {
  static bool read(Reader& r, nearby::AnnouncedAddr& out) {
    std::string_view text;
    if (!r.read_str(text, "a socket address")) return false;
    auto a = nearby::parse_address(text);
    // One bad address fails the whole announcement, not just its own entry.
    if (!a) return r.fail("invalid socket address syntax");
    out.value = *a;
    return true;
  }
  static void write(Writer& w, const nearby::AnnouncedAddr& a) { w.string(nearby::address_text(a.value)); }
};
}  // namespace sk::json

namespace sk::nearby {

// The pointer only selects the overload. The order of the fields is the order they are written in,
// and the order the array form is read in.
const json::Record<Wire>& json_record(const Wire*) {
  static const json::Record<Wire> r("struct Wire", {
      json::field<&Wire::skerrivale>("skerrivale"),
      json::field<&Wire::id>("id"),
      json::field<&Wire::name>("name"),
      json::field<&Wire::addrs>("addrs"),
  });
  return r;
}

std::string address_text(const asio::ip::udp::endpoint& addr) {
  const auto a = addr.address();
  if (a.is_v4()) return fmt::format("{}:{}", a.to_v4().to_string(), addr.port());
  auto v6 = a.to_v6();
  const auto scope = v6.scope_id();
  // Asio's to_string would add the scope itself, possibly as an interface name, so it is cleared
  // and the number is put back by hand.
  v6.scope_id(0);
  if (scope == 0) return fmt::format("[{}]:{}", v6.to_string(), addr.port());
  return fmt::format("[{}%{}]:{}", v6.to_string(), scope, addr.port());
}

std::optional<asio::ip::udp::endpoint> next_lan_sighting(const std::vector<asio::ip::udp::endpoint>& addrs,
                                                         std::size_t& pos) {
  return net::offer_address_filter(addrs, pos);
}

std::vector<std::uint8_t> write_announcement(std::string_view id, std::string_view name,
                                             const std::vector<asio::ip::udp::endpoint>& addrs) {
  Wire wire{kVersion, std::string(id), std::string(name), {}};
  for (const auto& a : addrs) wire.addrs.push_back({a});
  std::string out = json::to_string(wire);
  // An empty list also ends the loop, so it stops whatever the lengths of id and name.
  while (out.size() > kMaxAnnouncement && !wire.addrs.empty()) {
    wire.addrs.pop_back();
    out = json::to_string(wire);
  }
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

std::vector<net::Discovered> read_announcement(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxAnnouncement) return {};
  auto wire = json::parse<Wire>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The id is a key in its text form, and a point on the curve, as any computer id.
  if (!wire || wire->skerrivale != kVersion || net::canonical_computer_id(wire->id) != wire->id) return {};
  std::vector<asio::ip::udp::endpoint> addrs;
  for (const auto& a : wire->addrs) addrs.push_back(a.value);
  std::vector<asio::ip::udp::endpoint> kept;
  std::size_t pos = 0;
  // The limit counts addresses that pass, in the sender's order, before the sort below.
  while (kept.size() < kMaxSightings) {
    auto a = next_lan_sighting(addrs, pos);
    if (!a) break;
    kept.push_back(*a);
  }
  // What this computer offers is cleaned and ordered the same way: name, then sorted, once each.
  DeviceInfo named;
  named.name = std::move(wire->name);
  const auto offer = net::build_bluetooth_offer(wire->id, net::Locked<DeviceInfo>(std::move(named)), std::move(kept));
  std::vector<net::Discovered> out;
  for (const auto& a : offer.addrs) out.push_back(net::Discovered{wire->id, offer.name, a, kVersion, std::string()});
  return out;
}

}  // namespace sk::nearby
