#pragma once
// The network map: this computer and the others on an ellipse, one line per link
// (solid green direct, dashed amber through a relay, grey while it is set up),
// a legend, and the link panel of the chosen computer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/gui/ui.h"
#include "app/ipc/request.h"
#include "core/view/view.h"

namespace sk::map {

struct NetworkMapState {
  std::optional<std::string> selected;
  float panel_height = 0;
};

struct MapNode {
  std::string id;
  std::string name;
  std::string detail;
  bool is_self = false;
  bool connected = false;
};
enum class LinkState : std::uint8_t { Relayed, Direct, Connecting };
struct MapLink {
  std::string a, b;  // a before b by byte order
  std::optional<std::uint32_t> rtt_ms;
  LinkState state = LinkState::Connecting;
};
struct LinkMap {
  std::vector<MapNode> nodes;
  std::vector<MapLink> links;
};

// This computer, then every paired computer; a link for each connected one.
LinkMap link_map_of(const ui::View& v);
// The computer the panel shows: the stored choice while connected or tested,
// else the first connected computer.
std::optional<std::string> effective_choice(const NetworkMapState& st, const LinkMap& m, const ui::View& v);

// Draws the page; returns the tab clicked (0: the layout), else 2.
int draw_network_map(NetworkMapState& st, ui::Ui& ui, const ui::View& v, std::vector<ipc::Request>& sent,
                     std::uint64_t now_ms);

}  // namespace sk::map
