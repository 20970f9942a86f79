#pragma once
// Drawing pieces the two maps share: what flows along a link of the network
// map with its arrows and labels, and the small framed text badge.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/ui.h"
#include "core/net/rows/link_map.h"

namespace sk::map {

// A filled head at `tip`, pointing away from `previous`: 9 long, 9 across.
void arrow_head(const ui::Painter& p, ui::Vec2 previous, ui::Vec2 tip, ui::Color c);
// The text at 11.5 points in a framed badge centred on `centre`.
void node_label(const ui::Painter& p, ui::Backend& b, ui::Vec2 centre, std::string_view text, ui::Color c);
// Each flow between computers a and b beside the link's path (two points a
// segment, from a's end to b's), 12 apart, ending in an arrow at the receiver.
void draw_link(const ui::Painter& p, ui::Backend& b, const std::vector<ui::Vec2>& path, const std::vector<net::MapFlow>& flows,
               const std::string& a, const std::string& b_id);

// The points of one flow's own line: the path moved sideways by `offset`, and
// turned round when the flow goes from b to a.
std::vector<ui::Vec2> flow_path(const std::vector<ui::Vec2>& path, float offset, bool from_a);
// The sideways offset of the i-th of n flows on one link.
float flow_offset(std::size_t i, std::size_t n);

}  // namespace sk::map
