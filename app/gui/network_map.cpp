/*
 * Draws the map of computers and takes its clicks, working everything out anew from the view in
 * each frame. draw_network_map builds the nodes and links, settles which computer is chosen, and
 * takes the panel's room off the area before it places the boxes. Links are painted before boxes,
 * then come the legend, the panel and the tabs. Only NetworkMapState lasts between frames, with
 * the clicked computer and the measured panel height; requests made in the panel reach the caller
 * through sent.
 */
#include "app/gui/network_map.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "app/gui/layout_map.h"
#include "app/gui/link_panel.h"
#include "app/gui/map_draw.h"
#include "app/gui/theme.h"

namespace sk::map {
namespace {
using ui::Color;
using ui::Rect;
using ui::Vec2;
using ui::theme::e;

// An unknown system gives an empty text, which the second line of a box then leaves out.
std::string_view os_text(Os os) {
  switch (os) {
    case Os::MacOs: return "macOS";
    case Os::Windows: return "Windows";
    case Os::Linux: return "Linux";
    case Os::Unknown: break;
  }
  return "";
}

// Goes from the centre toward target until the first edge is met. For a 172 x 50 box and a target
// 200 right and 100 down, tx is 86 / 200 = 0.43 and ty is 25 / 100 = 0.25; the smaller wins, and
// the point lies 50 right and 25 down.
Vec2 edge_point(Rect box, Vec2 target) {
  Vec2 c = box.center(), d = target - c;
  if (std::hypot(d.x, d.y) < 0.001f) return c;
  float hw = box.width() / 2, hh = box.height() / 2;
  // A nearly vertical direction does not meet the sides, so infinity leaves the choice to the top
  // or bottom edge.
  float tx = std::fabs(d.x) > 0.001f ? hw / std::fabs(d.x) : INFINITY;
  float ty = std::fabs(d.y) > 0.001f ? hh / std::fabs(d.y) : INFINITY;
  return c + d * std::min(tx, ty);
}

// The last dash is cut at b: over a length of 14, dash 6 and gap 5 paint 0 to 6 and 11 to 14. The
// sum of dash and gap must be above zero, or the loop would not end.
void dashed(const ui::Painter& p, Vec2 a, Vec2 b, Color c, float width, float dash, float gap) {
  Vec2 d = b - a;
  float len = std::hypot(d.x, d.y);
  // Written as a negation so that NaN is turned away along with zero, before the division.
  if (!(len > 0)) return;
  Vec2 u = d * (1 / len);
  for (float s = 0; s < len; s += dash + gap) p.line(a + u * s, a + u * std::min(len, s + dash), c, width);
}
}  // namespace

LinkMap link_map_of(const ui::View& v) {
  LinkMap m;
  const std::string& self = v.engine.local.id;
  m.nodes.push_back({self, v.engine.local.name, std::string(os_text(v.engine.local.os)), true, true});
  for (const auto& [id, p] : v.config.paired) {
    if (id == self) continue;
    MapNode n{id, p.name, {}, false, v.status.connected.count(id) > 0};
    const DeviceInfo* info = nullptr;
    // An entry among the peers goes before one that is merely known. The pointer reaches into the
    // view, which has to stay unchanged while it is used.
    if (auto it = v.engine.peers.find(id); it != v.engine.peers.end()) info = &it->second;
    else if (auto k = v.engine.known.find(id); k != v.engine.known.end()) info = &k->second;
    if (info) {
      // The name stored with the pairing wins; the reported one only fills a gap.
      if (n.name.empty()) n.name = info->name;
      n.detail = os_text(info->os);
    }
    m.nodes.push_back(std::move(n));
  }
  for (const auto& [id, link] : v.status.connected) {
    if (id == self) continue;
    // Ordering the two ids gives a pair the same link whichever of them is this computer: "self"
    // and "b" become a = "b", b = "self".
    MapLink l{std::min(self, id), std::max(self, id), link.rtt_ms, LinkState::Connecting};
    // While direct holds no value the route is not known yet, and the link stays Connecting.
    if (link.direct) l.state = *link.direct ? LinkState::Direct : LinkState::Relayed;
    m.links.push_back(std::move(l));
  }
  return m;
}

// A stored choice that is neither connected nor tested is passed over but not cleared, so it
// counts again when that computer returns.
std::optional<std::string> effective_choice(const NetworkMapState& st, const LinkMap& m, const ui::View& v) {
  if (st.selected && (v.status.connected.count(*st.selected) || v.status.link_tests.count(*st.selected)))
    return st.selected;
  for (const MapNode& n : m.nodes)
    if (!n.is_self && v.status.connected.count(n.id)) return n.id;
  return std::nullopt;
}

int draw_network_map(NetworkMapState& st, ui::Ui& ui, const ui::View& v, std::vector<ipc::Request>& sent,
                     std::uint64_t now_ms) {
  LinkMap m = link_map_of(v);
  ui::Response area = ui.allocate(ui.available(), ui::Sense::Hover, "network map");
  Rect all = area.rect;
  ui::Painter p = ui.painter();
  ui::Backend& be = ui.context().backend();
  p.fill_rect(all, e(0), 8);
  auto choice = effective_choice(st, m, v);

  float L = all.min.x, T = all.min.y, R = all.max.x, B = all.max.y;
  std::optional<Rect> panel;
  bool wide = all.width() >= 888;
  if (choice) {
    if (wide) {
      // The panel is placed from the old right edge, so this has to come before R moves. It is 272
      // wide, and the map ends 4 short of it.
      panel = Rect{{R - 284, T + 12}, {R - 12, B - 34}};
      R = all.max.x - 288;
    } else {
      // Until a first frame has measured the panel, 130 stands in for its height.
      float h = st.panel_height > 0 ? st.panel_height : 130;
      panel = Rect{{L + 12, B - 34 - h}, {all.max.x - 12, B - 34}};
      B = all.max.y - h - 8;
    }
  }
  // In a 1000 x 600 area without a panel, the centre is 500, 283 and the radii are 386 and 217.
  // With half a box being 86 x 25, boxes stay 28 from the sides, 41 from the top and 75 from the
  // bottom, where the legend needs room.
  float cx = (L + R) / 2, cy = (T + B) / 2 - 17;
  float rx = std::max((R - L) / 2 - 114, 86.f), ry = std::max((B - T) / 2 - 83, 50.f);
  std::vector<std::pair<std::string, Rect>> boxes;
  std::size_t n = m.nodes.size();
  for (std::size_t i = 0; i < n; ++i) {
    Vec2 at{cx, cy};
    if (n > 1) {
      // Starts at the top and goes clockwise, as y grows downward: four computers stand at top,
      // right, bottom and left, this one at the top.
      double th = double(i) * 2 * std::numbers::pi / double(n) - std::numbers::pi / 2;
      at = {float(cx + std::cos(th) * rx), float(cy + std::sin(th) * ry)};
    }
    // One box for each node in the same order; the drawing loop below relies on the shared index.
    boxes.emplace_back(m.nodes[i].id, Rect::from_size(at - Vec2{86, 25}, {172, 50}));
  }
  auto box_of = [&](const std::string& id) -> const Rect* {
    const Rect* r = nullptr;
    for (const auto& [k, b] : boxes)
      if (k == id) r = &b;
    return r;
  };

  for (const MapLink& l : m.links) {
    const Rect *a = box_of(l.a), *b = box_of(l.b);
    // A computer can be connected without being paired; it then has a link but no node, and so no
    // box to draw to.
    if (!a || !b) continue;
    // Running from edge to edge, the line has its middle, where the label goes, between the boxes
    // and not under one.
    Vec2 pa = edge_point(*a, b->center()), pb = edge_point(*b, a->center());
    Color c;
    std::string label;
    switch (l.state) {
      case LinkState::Relayed:
        c = e(12);
        label = l.rtt_ms ? fmt::format("relay \u00B7 {} ms", *l.rtt_ms) : "relay";
        dashed(p, pa, pb, c, 1.5f, 6, 5);
        break;
      case LinkState::Direct:
        c = e(11);
        label = l.rtt_ms ? fmt::format("{} ms", *l.rtt_ms) : "direct";
        p.line(pa, pb, c, 1.5f);
        break;
      case LinkState::Connecting:
        c = e(8);
        label = "connecting\u2026";
        p.line(pa, pb, c, 1.5f);
        break;
    }
    node_label(p, be, (pa + pb) * 0.5f, label, c);
  }

  for (std::size_t i = 0; i < n; ++i) {
    const MapNode& node = m.nodes[i];
    const Rect& box = boxes[i].second;
    bool reacts = !v.status.connected.empty() && !node.is_self && v.status.connected.count(node.id);
    // Named by the computer's id and not its index, so a box keeps its identity when the order
    // changes.
    ui::Response r = ui.interact(box, ui.make_id("map-node" + node.id), ui::Sense::Click, reacts);
    if (reacts) {
      ui.hover_text(r, "Test the connection to it");
      // The choice for this frame is already made, so the panel follows the click in the next one.
      if (r.clicked) st.selected = node.id;
    }
    bool strong = node.is_self || (choice && *choice == node.id);
    p.fill_rect(box, e(2), 6);
    float w = strong ? 1.5f : 1.f;
    p.stroke_rect(box.shrink(w / 2), strong ? e(10) : node.connected ? e(6) : e(5), 6, w);
    p.fill_circle(box.min + Vec2{14, 17}, 4, node.is_self ? e(10) : node.connected ? e(11) : e(9));
    if (!node.name.empty())
      p.text(box.min + Vec2{26, 9}, node.name, 13, ui::Family::Semibold, node.connected ? e(7) : e(8));
    std::vector<std::string> parts;
    if (!node.detail.empty()) parts.push_back(node.detail);
    if (node.is_self) parts.emplace_back("this computer");
    else if (!node.connected) parts.emplace_back("not connected");
    else parts.emplace_back("says nothing about its links");
    std::string second;
    for (const auto& s : parts) second += (second.empty() ? "" : " \u00B7 ") + s;
    Vec2 ss = be.measure_text(second, 11.5f, ui::Family::Proportional, 0);
    p.text({box.min.x + 26, box.max.y - 9 - ss.y}, second, 11.5f, ui::Family::Proportional, e(8));
    // The box is painted by hand, so it is recorded by hand too; the tests find it by the
    // computer's name.
    ui.record({ui::ItemKind::Custom, r.id, node.name, 13, ui::Family::Semibold, e(7), box, reacts, strong, {}, 0});
  }
  if (n == 1) {
    std::string_view t = "No other computer yet. Pair one and it appears here, with the link between you.";
    Vec2 ts = be.measure_text(t, 11.5f, ui::Family::Proportional, 0);
    p.text({(L + all.max.x) / 2 - ts.x / 2, (T + all.max.y) / 2 + 50}, t, 11.5f, ui::Family::Proportional, e(9));
  }

  float x = L + 14, y = all.max.y - 16;
  // Each call moves x on past its own sample and text, so the entries stand in the order of the
  // calls.
  auto legend = [&](std::string_view text, const std::function<void(Vec2, Vec2)>& sample) {
    sample({x, y}, {x + 20, y});
    x += 26;
    Vec2 ts = be.measure_text(text, 11.5f, ui::Family::Proportional, 0);
    p.text({x, y - ts.y / 2}, text, 11.5f, ui::Family::Proportional, e(8));
    x += ts.x + 18;
  };
  legend("direct link", [&](Vec2 a, Vec2 b) { p.line(a, b, e(11), 1.5f); });
  legend("through a relay", [&](Vec2 a, Vec2 b) { dashed(p, a, b, e(12), 1.5f, 5, 4); });
  for (auto [text, c] : {std::pair{"internet traffic", e(14)}, {"screen", e(10)}, {"pointer and keyboard", e(12)}})
    legend(text, [&, c = c](Vec2 a, Vec2 b) {
      p.line(a, b, c, 2);
      arrow_head(p, a, b, c);
    });

  if (panel) {
    // Stays when the chosen computer has no node, as when it is connected but not paired.
    std::string name = "that computer";
    for (const MapNode& node : m.nodes)
      if (node.id == *choice) name = node.name;
    PanelInput in{name, false, std::nullopt, std::nullopt, *choice, now_ms};
    if (auto it = v.status.connected.find(*choice); it != v.status.connected.end()) in.link = it->second;
    if (auto it = v.status.link_tests.find(*choice); it != v.status.link_tests.end()) {
      in.test = it->second;
      // Relies on the order of the stages: whatever comes before done counts as running.
      in.running = it->second.stage < ui::LinkTestStage::done;
    }
    Rect frame = *panel;
    if (!wide) {
      // Below the map the panel is as tall as its content; the next frame sizes the map with it.
      Vec2 size;
      ui.measure([&](ui::Ui& mm) {
        // Requests from the measuring pass are dropped, so that only the real drawing below can
        // send.
        std::vector<ipc::Request> ignored;
        size = mm.child({frame.min + Vec2{12, 12}, {frame.max.x - 12, 1e6f}}, [&](ui::Ui& c) { link_panel(c, in, ignored); })
                   .size();
      });
      // The 24 is the padding of 12 above and below the content.
      float h = size.y + 24;
      // Changes of half a pixel or less are ignored, which keeps the map from shifting over
      // rounding.
      if (std::fabs(h - st.panel_height) > 0.5f) st.panel_height = h;
    }
    auto [small, large] = ui::theme::shadows(ui::theme::light());
    ui::paint_shadow(p, frame, 8, small.color, small.offset, small.blur);
    p.fill_rect(frame, e(2), 8);
    p.stroke_rect(frame.shrink(0.5f), e(5), 8, 1);
    ui.child(frame.shrink(12), [&](ui::Ui& c) { link_panel(c, in, sent); });
  }
  p.stroke_rect(all.shrink(0.5f), e(5), 8, 1);
  return view_tabs(ui, all, 1);
}

}  // namespace sk::map
