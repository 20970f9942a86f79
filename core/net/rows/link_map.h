#pragma once
// The network map's model: every computer this one knows of, the links the computers report
// (both ends' reports merged), the relays those links pass through, and what flows between them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.h"
#include "core/device/device_info.h"
#include "core/protocol/records.h"
#include "core/status/id.h"

namespace sk::net {

struct MapNode {
  std::string id;
  std::string name;
  std::string os;
  bool this_computer = false;
  bool linked = false;   // this computer, or an end of a link
  bool reports = false;  // it sent a path record of its own
  friend bool operator==(const MapNode&, const MapNode&) = default;
};

struct MapRelay {
  std::string url;
  std::string host;
  friend bool operator==(const MapRelay&, const MapRelay&) = default;
};

struct MapLink {
  std::string a, b;  // a before b in byte order
  std::optional<std::string> relay;
  std::optional<std::uint32_t> rtt_ms;  // the smallest reported
  std::optional<bool> direct;           // false once any report says relayed
  friend bool operator==(const MapLink&, const MapLink&) = default;
};

enum class FlowKind : std::uint8_t { Internet = 0, Screen = 1, Pointer = 2 };

struct MapFlow {
  std::string from, to;
  FlowKind kind = FlowKind::Internet;
  friend bool operator==(const MapFlow&, const MapFlow&) = default;
};

struct LinkMap {
  std::vector<MapNode> nodes;  // this computer first, then by name
  std::vector<MapRelay> relays;
  std::vector<MapLink> links;
  std::vector<MapFlow> flows;
};

LinkMap build_link_map(const std::string& own_id, const std::map<ui::Id, protocol::Paths>& paths,
                       const std::map<std::string, DeviceInfo>& known, const std::map<std::string, Paired>& paired);

// The host (with its port) of a relay URL.
std::string relay_host(std::string_view url);

}  // namespace sk::net
