#include "app/pages/maps/network_map.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <set>

#include <fmt/format.h>

#include "app/pages/maps/layout_map.h"
#include "app/pages/maps/link_panel.h"
#include "app/pages/maps/map_draw.h"
#include "app/ui/theme.h"

namespace sk::map {
namespace {
using ui::Color;
using ui::Rect;
using ui::Vec2;
using ui::theme::e;

Vec2 edge_point(Rect box, Vec2 target) {
  Vec2 c = box.center(), d = target - c;
  if (std::hypot(d.x, d.y) < 0.001f) return c;
  float hw = box.width() / 2, hh = box.height() / 2;
  float tx = std::fabs(d.x) > 0.001f ? hw / std::fabs(d.x) : INFINITY;
  float ty = std::fabs(d.y) > 0.001f ? hh / std::fabs(d.y) : INFINITY;
  return c + d * std::min(tx, ty);
}

// Dashes from a, the first one starting at a.
void dashed(const ui::Painter& p, Vec2 a, Vec2 b, Color c, float width, float dash, float gap) {
  Vec2 d = b - a;
  float len = std::hypot(d.x, d.y);
  if (!(len > 0)) return;
  Vec2 u = d * (1 / len);
  for (float s = 0; s < len; s += dash + gap) p.line(a + u * s, a + u * std::min(len, s + dash), c, width);
}

using Boxes = std::map<std::string, Rect, std::less<>>;

const Rect* box_of(const Boxes& boxes, const std::string& key) {
  auto it = boxes.find(key);
  return it == boxes.end() ? nullptr : &it->second;
}

// The two ends of a link, or four points through its relay's box.
std::vector<Vec2> link_path(const Rect& a, const Rect& b, const Rect* relay) {
  if (relay)
    return {edge_point(a, relay->center()), edge_point(*relay, a.center()), edge_point(*relay, b.center()),
            edge_point(b, relay->center())};
  return {edge_point(a, b.center()), edge_point(b, a.center())};
}

void draw_links(const ui::Painter& p, ui::Backend& be, const net::LinkMap& m, const Boxes& boxes) {
  for (const net::MapLink& l : m.links) {
    const Rect *a = box_of(boxes, l.a), *b = box_of(boxes, l.b);
    if (!a || !b) continue;
    std::vector<Vec2> path = link_path(*a, *b, l.relay ? box_of(boxes, *l.relay) : nullptr);
    Color c;
    std::string label;
    switch (link_state(l)) {
      case LinkState::Relayed:
        c = e(12);
        label = l.rtt_ms ? fmt::format("relay \u00B7 {} ms", *l.rtt_ms) : "relay";
        for (std::size_t i = 0; i + 1 < path.size(); i += 2) dashed(p, path[i], path[i + 1], c, 1.5f, 6, 5);
        break;
      case LinkState::Direct:
        c = e(11);
        label = l.rtt_ms ? fmt::format("{} ms", *l.rtt_ms) : "direct";
        p.line(path[0], path[1], c, 1.5f);
        break;
      case LinkState::Connecting:
        c = e(8);
        label = "connecting\u2026";
        p.line(path[0], path[1], c, 1.5f);
        break;
    }
    node_label(p, be, (path[0] + path[1]) * 0.5f, label, c);
    draw_link(p, be, path, m.flows, l.a, l.b);
  }

  // Uses between computers that report no link between them go straight across.
  std::set<std::pair<std::string, std::string>> taken;
  for (const net::MapLink& l : m.links) taken.emplace(l.a, l.b);
  for (const net::MapFlow& f : m.flows) {
    auto [lo, hi] = std::minmax(f.from, f.to);
    if (!taken.emplace(lo, hi).second) continue;
    const Rect *a = box_of(boxes, lo), *b = box_of(boxes, hi);
    if (a && b) draw_link(p, be, link_path(*a, *b, nullptr), m.flows, lo, hi);
  }
}

void draw_relay(const ui::Painter& p, ui::Backend& be, const net::MapRelay& r, const Rect& box) {
  p.fill_rect(box, e(1), 6);
  Vec2 tl = box.min, tr{box.max.x, box.min.y}, br = box.max, bl{box.min.x, box.max.y};
  for (auto [from, to] : {std::pair{tl, tr}, {tr, br}, {br, bl}, {bl, tl}}) dashed(p, from, to, e(12), 1, 4, 3);
  p.text(box.min + Vec2{10, 7}, "RELAY", 10.5f, ui::Family::Proportional, e(12));
  Vec2 ls = be.measure_text(r.host, 11.5f, ui::Family::Proportional, 0);
  p.text({box.min.x + 10, box.max.y - 7 - ls.y}, r.host, 11.5f, ui::Family::Proportional, e(8));
}

void draw_node(ui::Ui& ui, NetworkMapState& st, const ui::View& v, const net::MapNode& node, const Rect& box,
               bool strong) {
  ui::Painter p = ui.painter();
  ui::Backend& be = ui.context().backend();
  bool reacts = !node.this_computer && v.status.connected.count(node.id);
  ui::Response r = ui.interact(box, ui.make_id("map-node" + node.id), ui::Sense::Click, reacts);
  if (reacts) {
    if (r.hovered) ui.set_cursor(ui::CursorShape::PointingHand);
    ui.hover_text(r, "Test the connection to it");
    if (r.clicked) st.selected = node.id;
  }
  p.fill_rect(box, e(2), 6);
  float w = strong ? 1.5f : 1.f;
  p.stroke_rect(box.shrink(w / 2), strong ? e(10) : node.linked ? e(6) : e(5), 6, w);
  p.fill_circle(box.min + Vec2{14, 17}, 4, node.this_computer ? e(10) : node.linked ? e(11) : e(9));
  if (!node.name.empty())
    p.text(box.min + Vec2{26, 9}, node.name, 13, ui::Family::Semibold, node.linked ? e(7) : e(8));
  std::string second = node.os;
  auto add = [&](std::string_view s) { second += (second.empty() ? "" : " \u00B7 ") + std::string(s); };
  if (node.this_computer) add("this computer");
  else if (!node.linked) add("not connected");
  else if (!node.reports) add("says nothing about its links");
  Vec2 ss = be.measure_text(second, 11.5f, ui::Family::Proportional, 0);
  p.text({box.min.x + 26, box.max.y - 9 - ss.y}, second, 11.5f, ui::Family::Proportional, e(8));
  ui.record({ui::ItemKind::Custom, r.id, node.name, 13, ui::Family::Semibold, e(7), box, reacts, strong, {}, 0});
}

void draw_legend(const ui::Painter& p, ui::Backend& be, float left, float bottom) {
  float x = left + 14, y = bottom - 16;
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
}

}  // namespace

LinkState link_state(const net::MapLink& l) {
  if (!l.direct) return LinkState::Connecting;
  return *l.direct ? LinkState::Direct : LinkState::Relayed;
}

net::LinkMap link_map_of(const ui::View& v) {
  return net::build_link_map(v.engine.local.id, v.status.paths, v.engine.known, v.config.paired);
}

std::optional<std::string> effective_choice(const NetworkMapState& st, const net::LinkMap& m, const ui::View& v) {
  if (st.selected && (v.status.connected.count(*st.selected) || v.status.link_tests.count(*st.selected)))
    return st.selected;
  for (const net::MapNode& n : m.nodes)
    if (!n.this_computer && v.status.connected.count(n.id)) return n.id;
  return std::nullopt;
}

int draw_network_map(NetworkMapState& st, ui::Ui& ui, const ui::View& v, std::vector<ipc::Request>& sent,
                     std::uint64_t now_ms) {
  net::LinkMap m = link_map_of(v);
  ui::Response area = ui.allocate(ui.available(), ui::Sense::Hover, "network map");
  Rect all = area.rect;
  ui::Painter p = ui.painter();
  ui::Backend& be = ui.context().backend();
  // Boxes pushed past the edge by a small area are cut there.
  const bool clip = !ui.measuring();
  if (clip) be.push_clip(all, ui.layer());
  p.fill_rect(all, e(0), 8);
  auto choice = effective_choice(st, m, v);

  float L = all.min.x, T = all.min.y, R = all.max.x, B = all.max.y;
  std::optional<Rect> panel;
  bool wide = all.width() >= 888;
  if (choice) {
    if (wide) {
      panel = Rect{{R - 284, T + 12}, {R - 12, B - 34}};
      R = all.max.x - 288;
    } else {
      float h = st.panel_height > 0 ? st.panel_height : 130;
      panel = Rect{{L + 12, B - 34 - h}, {all.max.x - 12, B - 34}};
      B = all.max.y - h - 8;
    }
  }
  float cx = (L + R) / 2, cy = (T + B) / 2 - 17;
  float rx = std::max((R - L) / 2 - 114, 86.f), ry = std::max((B - T) / 2 - 83, 50.f);
  Boxes boxes;
  std::size_t n = m.nodes.size();
  for (std::size_t i = 0; i < n; ++i) {
    Vec2 at{cx, cy};
    if (n > 1) {
      double th = double(i) * 2 * std::numbers::pi / double(n) - std::numbers::pi / 2;
      at = {float(cx + std::cos(th) * rx), float(cy + std::sin(th) * ry)};
    }
    boxes.insert_or_assign(m.nodes[i].id, Rect::from_size(at - Vec2{86, 25}, {172, 50}));
  }
  std::size_t relays = m.relays.size();
  for (std::size_t j = 0; j < relays; ++j) {
    float x = cx + (float(j) - float(relays - 1) / 2) * 192;
    boxes.insert_or_assign(m.relays[j].url, Rect::from_size(Vec2{x - 88, cy - 21}, {176, 42}));
  }

  draw_links(p, be, m, boxes);
  for (const net::MapRelay& r : m.relays)
    if (const Rect* box = box_of(boxes, r.url)) draw_relay(p, be, r, *box);
  for (const net::MapNode& node : m.nodes)
    if (const Rect* box = box_of(boxes, node.id))
      draw_node(ui, st, v, node, *box, node.this_computer || (choice && *choice == node.id));
  if (n == 1) {
    std::string_view t = "No other computer yet. Pair one and it appears here, with the link between you.";
    Vec2 ts = be.measure_text(t, 11.5f, ui::Family::Proportional, 0);
    p.text({(L + all.max.x) / 2 - ts.x / 2, (T + all.max.y) / 2 + 50}, t, 11.5f, ui::Family::Proportional, e(9));
  }
  draw_legend(p, be, L, all.max.y);

  if (panel) {
    std::string name = "that computer";
    for (const net::MapNode& node : m.nodes)
      if (node.id == *choice) name = node.name;
    PanelInput in{name, false, std::nullopt, std::nullopt, *choice, now_ms};
    if (auto it = v.status.connected.find(*choice); it != v.status.connected.end()) in.link = it->second;
    if (auto it = v.status.link_tests.find(*choice); it != v.status.link_tests.end()) {
      in.test = it->second;
      in.running = it->second.stage < ui::LinkTestStage::done;
    }
    // The card is as tall as its content, from the top of the panel's place; below
    // the map the next frame sizes the map with it.
    Rect frame = *panel;
    Vec2 size;
    ui.measure([&](ui::Ui& mm) {
      std::vector<ipc::Request> ignored;
      size = mm.child({frame.min + Vec2{12, 12}, {frame.max.x - 12, 1e6f}}, [&](ui::Ui& c) { link_panel(c, in, ignored); })
                 .size();
    });
    float h = size.y + 24;
    frame.max.y = frame.min.y + h;
    if (!wide && std::fabs(h - st.panel_height) > 0.5f) {
      st.panel_height = h;
      ui.context().request_repaint();
    }
    auto [small, large] = ui::theme::shadows(ui::theme::light());
    ui::paint_shadow(p, frame, 8, small.color, small.offset, small.blur);
    p.fill_rect(frame, e(2), 8);
    p.stroke_rect(frame.shrink(0.5f), e(5), 8, 1);
    ui.child(frame.shrink(12), [&](ui::Ui& c) { link_panel(c, in, sent); });
  }
  p.stroke_rect(all.shrink(0.5f), e(5), 8, 1);
  if (clip) be.pop_clip(ui.layer());
  return view_tabs(ui, all, 1);
}

}  // namespace sk::map
