/*
 * Draws the flows between two computers as parallel lines beside their link, each with an arrow at
 * the receiver and a framed label. draw_link picks the flows of the pair, takes each one's
 * sideways distance from flow_offset and its points from flow_path, then adds arrow_head and
 * node_label. Paths are lists of point pairs, one pair a segment, so they are read two points at a
 * time.
 */
#include "app/pages/maps/map_draw.h"

#include <algorithm>
#include <cmath>

#include "app/ui/theme.h"

namespace sk::map {

using ui::theme::e;
using ui::Vec2;

namespace {

// The direction of d as a unit vector; d itself when it has no length.
Vec2 unit(Vec2 d) {
  float len = std::hypot(d.x, d.y);
  return len > 0 ? d * (1 / len) : d;
}

// With y downwards this is the right-hand side of the direction: east (1, 0) gives (0, 1), below.
Vec2 normal_of(Vec2 u) { return {-u.y, u.x}; }

}  // namespace

void arrow_head(const ui::Painter& p, Vec2 previous, Vec2 tip, ui::Color c) {
  Vec2 u = unit(tip - previous), n = normal_of(u);
  // Without a direction u and n are zero, and all three corners fall on the tip.
  p.fill_convex({tip, tip - u * 9 + n * 4.5f, tip - u * 9 - n * 4.5f}, c);
}

void node_label(const ui::Painter& p, ui::Backend& b, Vec2 centre, std::string_view text, ui::Color c) {
  Vec2 ts = b.measure_text(text, 11.5f, ui::Family::Proportional, 0);
  // Written as a negation so that a NaN width is turned away too.
  if (text.empty() || !(ts.x > 0)) return;
  Vec2 size = ts + Vec2{10, 4};
  ui::Rect box = ui::Rect::from_size(centre - size * 0.5f, size);
  p.fill_rect(box, e(2), 4);
  p.stroke_rect(box, e(5), 4, 1);
  p.text(box.min + Vec2{5, 2}, text, 11.5f, ui::Family::Proportional, c);
}

float flow_offset(std::size_t i, std::size_t n) {
  // Offsets are centred on the link, and an odd number of flows is then moved over by one step:
  // one flow gets 12 instead of 0, two get -6 and 6, three get 0, 12 and 24.
  float offset = 12 * (float(i) - (float(n) - 1) / 2);
  if (n % 2 == 1) offset += 12;
  return offset;
}

std::vector<Vec2> flow_path(const std::vector<Vec2>& path, float offset, bool from_a) {
  std::vector<Vec2> out;
  for (std::size_t i = 0; i + 1 < path.size(); i += 2) {
    Vec2 shift = normal_of(unit(path[i + 1] - path[i])) * offset;
    out.push_back(path[i] + shift);
    out.push_back(path[i + 1] + shift);
  }
  // Turning round after the shift keeps the side measured from a's direction, so opposite flows do
  // not land on each other.
  if (!from_a) std::reverse(out.begin(), out.end());
  return out;
}

void draw_link(const ui::Painter& p, ui::Backend& b, const std::vector<Vec2>& path, const std::vector<net::MapFlow>& flows,
               const std::string& a, const std::string& b_id) {
  // This also guarantees the two points that the arrow below reads from the end of pts.
  if (path.size() < 2) return;
  // The flows are gathered first because each offset depends on how many there are.
  std::vector<const net::MapFlow*> here;
  for (const net::MapFlow& f : flows)
    if ((f.from == a && f.to == b_id) || (f.from == b_id && f.to == a)) here.push_back(&f);
  for (std::size_t i = 0; i < here.size(); ++i) {
    const net::MapFlow& f = *here[i];
    float offset = flow_offset(i, here.size());
    const char* label = "internet";
    ui::Color c = e(14);
    if (f.kind == net::FlowKind::Screen) {
      label = "screen";
      c = e(10);
    } else if (f.kind == net::FlowKind::Pointer) {
      label = "pointer";
      c = e(12);
    }
    bool from_a = f.from == a;
    std::vector<Vec2> pts = flow_path(path, offset, from_a);
    for (std::size_t k = 0; k + 1 < pts.size(); k += 2) p.line(pts[k], pts[k + 1], c, 2);
    Vec2 prev = pts[pts.size() - 2], tip = pts.back();
    arrow_head(p, prev, tip, c);
    float side = offset >= 0 ? 1.f : -1.f;
    // For a flow from b the normal points the other way, so the sign is turned to keep the label
    // on the outer side. At offset 6 the label is centred at 6 + 13 = 19 from the link.
    if (!from_a) side = -side;
    Vec2 d = tip - prev, u = unit(d);
    node_label(p, b, prev + d * 0.72f + normal_of(u) * (13 * side), label, c);
  }
}

}  // namespace sk::map
