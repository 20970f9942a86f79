#pragma once
// What the network side tells the runtime: the records of its network-event channel.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/ip/udp.hpp>

#include "core/config/config.h"
#include "core/device/device_info.h"
#include "core/history/history.h"
#include "core/kit/channel.h"
#include "core/protocol/message.h"

namespace sk::net {

// How a connected computer is reached now. `rtt_ms` and `direct` are always set by
// path_of_session; the window form leaves them optional.
struct Link {
  std::optional<std::uint32_t> rtt_ms;
  std::optional<bool> direct;
  std::optional<bool> public_relay;  // relay paths only
  bool cable = false;
  friend bool operator==(const Link&, const Link&) = default;
};

// The route kept by the connection history.
struct PathRoute {
  enum class Kind : std::uint8_t { Relay, Direct, Unknown } kind = Kind::Unknown;
  std::string relay_host;
  std::optional<bool> local;  // direct IP paths: the other side's address is a local one
  friend bool operator==(const PathRoute&, const PathRoute&) = default;
};

// A computer heard on the local network or over Bluetooth.
struct Discovered {
  std::string id;
  std::string name;
  asio::ip::udp::endpoint addr;
  std::uint16_t protocol = 0;
  std::optional<std::string> app_version;
  friend bool operator==(const Discovered&, const Discovered&) = default;
};

// A computer that asks to be let in, as the window shows it.
struct Asker {
  std::string name;
  std::string os;
  std::optional<std::string> introduced_by;
  friend bool operator==(const Asker&, const Asker&) = default;
};

// How a session ended: the connection history's own record of it.
using EndedAs = history::EndReason;
std::string_view ended_as_name(EndedAs e);

// "macOS", "Windows", "Linux" or "Unknown".
std::string_view os_display_name(Os os);

// What is known of a computer that runs a build this one cannot talk to.
struct Mismatch {
  std::optional<std::string> app_version;
  std::optional<std::uint16_t> protocol;
  friend bool operator==(const Mismatch&, const Mismatch&) = default;
};

// How the handshake let the peer in.
enum class LetInKind : std::uint8_t { Paired = 0, Requested = 1, Allowed = 2 };
std::string_view let_in_kind_name(LetInKind k);

// The person's answer to a computer that asks to be let in.
enum class LetInAnswer : std::uint8_t { Allow = 0, NotNow = 1, Block = 2 };

// Units of a connection's receive budget, carried with received data until the runtime lets
// them go. The units return when the last copy is dropped.
struct BudgetPermit {
  std::shared_ptr<const void> hold;
  std::uint64_t units = 0;
};

namespace event {
struct EndpointBound {
  std::string id;
  std::uint16_t port = 0;
};
struct NetworkFailed {
  std::string text;
};
struct RelayChanged {
  std::optional<std::string> url;
  bool current = false;
};
struct Discovered {
  net::Discovered value;
};
struct Connected {
  DeviceInfo device;
  std::optional<std::string> previous_id;
  Link link;
  std::uint64_t serial = 0;  // the session's serial, so a late Disconnected of a replaced one is told apart
  PathRoute route;  // read with `link`, so nobody waits on the connection to learn it
};
struct Disconnected {
  std::string id;
  std::string reason;
  EndedAs ended = EndedAs::Lost;
  std::uint64_t serial = 0;
};
struct LinkChanged {
  std::string id;
  Link link;
  PathRoute route;
};
struct Refused {
  std::string id;
  std::string name;
  std::string reason;
  bool by_us = false;
};
struct AskArrived {
  std::string id;
  Asker asker;
};
struct AskEnded {
  std::string id;
};
struct Paired {
  std::string id;
  sk::Paired value;
};
struct Unpaired {
  std::string id;
};
struct BlockedChanged {
  std::string id;
};
struct TrustChanged {
  std::string id;
  bool unused = false;
};
struct VersionMismatch {
  std::string id;
};
struct Message {
  std::string id;
  protocol::Message message;
};
// One chunk of a bulk item.
struct ItemArrived {
  std::string id;
  std::uint64_t seq = 0;
  std::uint16_t item = 0;
  std::uint32_t chunk = 0;
  protocol::Bytes payload;
  BudgetPermit permit;
};
struct ScreenFrame {
  std::string id;
  protocol::Bytes payload;
  std::uint64_t stamp = 0;
  std::uint32_t monitor = 0;
  std::uint32_t third = 0;
  std::uint8_t flag = 0;
  BudgetPermit permit;
};
struct RoutingThrough {
  std::string id;
  bool on = false;
};
}  // namespace event

// The 19 kinds in their fixed order; the index is the kind's number.
using NetEvent =
    std::variant<event::EndpointBound, event::NetworkFailed, event::RelayChanged, event::Discovered,
                 event::Connected, event::Disconnected, event::LinkChanged, event::Refused, event::AskArrived,
                 event::AskEnded, event::Paired, event::Unpaired, event::BlockedChanged, event::TrustChanged,
                 event::VersionMismatch, event::Message, event::ItemArrived, event::ScreenFrame,
                 event::RoutingThrough>;
static_assert(std::variant_size_v<NetEvent> == 19);

using EventSender = kit::Sender<NetEvent>;

}  // namespace sk::net
