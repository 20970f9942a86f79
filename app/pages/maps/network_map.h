#pragma once
// The network map: this computer and the others on an ellipse, the relays in a
// row through the middle, one line per link (solid green direct, dashed amber
// through a relay, grey while it is set up), what flows along each link, a
// legend, and the link panel of the chosen computer. The model is the core's
// link map, built from the view every frame.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/ui.h"
#include "app/ipc/request.h"
#include "core/net/rows/link_map.h"
#include "core/view/view.h"

namespace sk::map {

struct NetworkMapState {
  std::optional<std::string> selected;
  float panel_height = 0;
};

enum class LinkState : std::uint8_t { Relayed = 0, Direct = 1, Connecting = 2 };
// A link is relayed once any end says so, direct when one says direct, else still being set up.
LinkState link_state(const net::MapLink& l);

// The link map of the view: this computer first, then the others by name.
net::LinkMap link_map_of(const ui::View& v);
// The computer the panel shows: the stored choice while connected or tested,
// else the first connected computer.
std::optional<std::string> effective_choice(const NetworkMapState& st, const net::LinkMap& m, const ui::View& v);

// Draws the page; returns the tab clicked (0: the layout), else 2.
int draw_network_map(NetworkMapState& st, ui::Ui& ui, const ui::View& v, std::vector<ipc::Request>& sent,
                     std::uint64_t now_ms);

}  // namespace sk::map
