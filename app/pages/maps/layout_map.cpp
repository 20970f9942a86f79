/*
 * Draws the placed computers in a zoomable, pannable canvas and turns pointer input into
 * selection, view changes and requests. The view is read and never written: the state that lasts
 * between frames is LayoutMapState, and layout changes leave through LayoutMapActions. A monitor
 * rectangle is relative to its computer, placed_at moves it into the shared layout, and to_screen
 * maps that to screen points through pan and scale. A frame fits or zooms first, then paints, then
 * handles presses, so a drag or selection made in one frame shows in the next. fit_bounds gives
 * the box that fitting, painting, hit testing and dropping share.
 */
#include "app/pages/maps/layout_map.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/engine/layout.h"

namespace sk::editor {
namespace {
using ui::Color;
using ui::Rect;
using ui::Vec2;

// colours() fills this by position, so a field added or moved here needs the same change in both
// of its lists.
struct Palette {
  Color bg, grid, self, connected, other, unconnected_fill, unconnected_fill_selected, muted, name, pill, outline,
      controlling, pointer, hint;
};

Palette colours() {
  if (ui::theme::light())
    return {{233, 235, 241, 255}, {42, 53, 80, 11},    {59, 91, 219, 255},   {11, 125, 79, 255},
            {90, 99, 115, 255},   {188, 195, 208, 90}, {188, 195, 208, 170}, {90, 99, 115, 255},
            {17, 21, 28, 255},    {255, 255, 255, 255}, {217, 221, 230, 255}, {154, 107, 6, 255},
            {13, 127, 146, 255},  {111, 120, 137, 255}};
  return {{13, 15, 19, 255},    {255, 255, 255, 10}, {92, 124, 250, 255}, {51, 201, 139, 255},
          {150, 158, 173, 255}, {55, 62, 76, 90},    {55, 62, 76, 170},   {150, 158, 173, 255},
          {231, 234, 240, 255}, {27, 31, 39, 255},   {39, 44, 54, 255},   {224, 161, 60, 255},
          {37, 197, 221, 255},  {122, 131, 149, 255}};
}

// Built afresh for a single draw; info points into the view's placed list, which must outlive the
// draw.
struct Node {
  const DeviceInfo* info;
  RawOffset offset;
  bool is_self;
  bool connected;
  bool controls_this;
};

struct Hit {
  const Node* node;
  Rect rect;
  RawOffset offset;
};

// A float to a 32-bit integer: NaN as 0, out-of-range values held at the limits.
std::int32_t to_i32(double v) {
  // NaN has to be caught first: it fails both comparisons below, and converting it to an integer
  // is undefined.
  if (std::isnan(v)) return 0;
  if (v >= double(INT32_MAX)) return INT32_MAX;
  if (v <= double(INT32_MIN)) return INT32_MIN;
  return std::int32_t(v);
}

RawRect placed_at(RawRect r, RawOffset o) { return layout::moved(r, o.x, o.y); }

// pan is measured from the canvas corner, not from the window. With the corner at 0, pan.x 60 and
// scale 0.177, layout x 1920 lands near screen x 400. The sum is done in double so large
// coordinates lose no precision before the final narrowing.
Rect to_screen(const RawRect& r, Rect canvas, Vec2 pan, float scale) {
  Vec2 a{float(canvas.min.x + pan.x + double(r.x) * scale), float(canvas.min.y + pan.y + double(r.y) * scale)};
  Vec2 b{float(a.x + double(r.w) * scale), float(a.y + double(r.h) * scale)};
  return {a, b};
}

// Works on edges rather than sizes. The subtractions saturate because a left edge near INT32_MIN
// and a right edge near INT32_MAX are further apart than 32 bits can hold.
RawRect union_of(const RawRect& a, const RawRect& b) {
  std::int32_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  std::int32_t r = std::max(layout::right(a), layout::right(b)), bt = std::max(layout::bottom(a), layout::bottom(b));
  return {x, y, layout::sat_sub(r, x), layout::sat_sub(bt, y)};
}

// Picks the scale that shows the whole layout and the pan that centres it. For bounds of 3840 x
// 2160 in an 800 x 600 canvas the scale is min(680 / 3840, 480 / 2160), about 0.177, which gives
// pan.x = 400 - 1920 * 0.177, about 60.
void fit(LayoutMapState& st, const std::vector<Node>& nodes, const std::vector<ui::Placed>& placed, Rect canvas) {
  std::optional<RawRect> all;
  for (const Node& n : nodes) {
    RawRect b = placed_at(fit_bounds(*n.info, placed), n.offset);
    all = all ? union_of(*all, b) : b;
  }
  // With nothing placed, one 1920 x 1080 area at the origin stands in, so scale and pan still get
  // usable values.
  RawRect b = all.value_or(RawRect{0, 0, 1920, 1080});
  // Fewer than two computers get wider margins, and the box is moved up by 24 points below, which
  // makes room for the hint text under it.
  bool few = nodes.size() < 2;
  float mx = few ? 160 : 120, my = few ? 220 : 120;
  float sx = (canvas.width() - mx) / float(std::max(b.w, 1));
  float sy = (canvas.height() - my) / float(std::max(b.h, 1));
  float s = std::isnan(sy) ? sx : std::min(sx, sy);
  // std::clamp hands a NaN through, and a NaN scale would spoil each position computed from it.
  if (std::isnan(s)) s = 0.01f;
  st.scale = std::clamp(s, 0.01f, 1.0f);
  st.pan.x = float(canvas.width() / 2 - (double(b.x) + double(b.w) * 0.5) * st.scale);
  st.pan.y = float(canvas.height() / 2 - (double(b.y) + double(b.h) * 0.5) * st.scale - (few ? 24 : 0));
  st.fitted = true;
  // The draw compares this with the current number of computers and fits again when they differ.
  st.fitted_count = nodes.size();
}

// Spacing starts at 100 layout units, doubles while lines are under 40 points apart and halves
// while they are over 120. At scale 0.177 it goes 17.7, 35.4, 70.8 and stops at 400 units. The cap
// of 64 rounds ends the loops for a zero or infinite scale.
void grid(const ui::Painter& p, Rect canvas, Vec2 pan, float scale, Color c) {
  double step = 100;
  for (int i = 0; i < 64 && scale * step < 40; ++i) step *= 2;
  for (int i = 0; i < 64 && scale * step > 120; ++i) step /= 2;
  double t = scale * step;
  // Written as !(t > 0) so that NaN is refused too. With a step of zero the loops below would
  // never reach the far edge.
  if (!(t > 0) || !std::isfinite(t)) return;
  auto start = [&](float origin, float offset) {
    double m = std::fmod(double(offset), t);
    // fmod keeps the sign of the offset, so a pan to the left gives a negative remainder: -30 with
    // a step of 70 becomes 40, the first line inside the canvas.
    if (m < 0) m += t;
    return origin + m;
  };
  for (double x = start(canvas.min.x, pan.x); x < canvas.max.x; x += t)
    p.line({float(x), canvas.min.y}, {float(x), canvas.max.y}, c, 1);
  for (double y = start(canvas.min.y, pan.y); y < canvas.max.y; y += t)
    p.line({canvas.min.x, float(y)}, {canvas.max.x, float(y)}, c, 1);
}

bool inside(Rect outer, Rect r) {
  return r.min.x >= outer.min.x && r.min.y >= outer.min.y && r.max.x <= outer.max.x && r.max.y <= outer.max.y;
}
}  // namespace

std::vector<ArrangedMonitor> arrangement_rects(const DeviceInfo& info, const std::vector<ui::Placed>& placed) {
  std::vector<ArrangedMonitor> out;
  // A computer that lists no monitors is drawn from what the layout code assumes for it.
  if (info.monitors.empty()) {
    for (const Monitor* m : layout::own_monitors(info)) out.push_back({*m, std::nullopt});
    return out;
  }
  for (std::size_t i = 0; i < info.monitors.size(); ++i) {
    const Monitor& m = info.monitors[i];
    // Shown elsewhere: drawn where the other computer shows it.
    bool shown_elsewhere = std::any_of(placed.begin(), placed.end(), [&](const ui::Placed& p) {
      // Screens are matched by their index in info.monitors, so i must stay the position in the
      // full list, counting the skipped ones. A computer's own monitors do not count as elsewhere.
      return p.info.id != info.id && std::any_of(p.info.monitors.begin(), p.info.monitors.end(), [&](const Monitor& o) {
               return o.shows && o.shows->device == info.id && o.shows->screen == i;
             });
    });
    if (shown_elsewhere) continue;
    ArrangedMonitor a{m, std::nullopt};
    if (m.shows && m.shows->device != info.id) {
      auto it = std::find_if(placed.begin(), placed.end(), [&](const ui::Placed& p) { return p.info.id == m.shows->device; });
      // The computer whose screen is shown may not be placed itself, and then there is no name to
      // look up.
      a.shows_name = it == placed.end() ? std::string("another computer") : it->info.name;
    }
    out.push_back(std::move(a));
  }
  return out;
}

RawRect fit_bounds(const DeviceInfo& info, const std::vector<ui::Placed>& placed) {
  auto rects = arrangement_rects(info, placed);
  // When all of its monitors are drawn elsewhere, the computer still gets a box, so it can be
  // seen, selected and dragged.
  if (rects.empty()) return layout::own_bounds(info);
  RawRect b = rects.front().monitor.rect;
  for (const auto& a : rects) b = union_of(b, a.monitor.rect);
  return b;
}

// Divides screen points by the scale to get layout units: 40 points at scale 0.177 is 226. Callers
// pass the total movement since the drag began, so rounding errors do not add up from frame to
// frame.
RawOffset drag_offset(RawOffset start, Vec2 delta, float scale) {
  return {layout::sat_add(start.x, to_i32(std::round(double(delta.x) / scale))),
          layout::sat_add(start.y, to_i32(std::round(double(delta.y) / scale)))};
}

void draw_layout_map(LayoutMapActions& out, LayoutMapState& st, ui::Ui& ui, const ui::View& view,
                     std::optional<Point> pointer, bool can_show_pictures, std::uint64_t now_ms) {
  const auto& placed = view.engine.placed;
  std::vector<Node> nodes;
  for (const ui::Placed& p : placed) {
    bool self = p.info.id == view.engine.local.id;
    nodes.push_back({&p.info, p.offset, self, self || view.engine.peers.count(p.info.id) > 0,
                     view.engine.controlled_by && *view.engine.controlled_by == p.info.id});
  }
  // The pointer returned goes into nodes, as do those in order and hits, so nodes must not grow
  // after this point.
  auto find = [&](const std::optional<std::string>& id) -> const Node* {
    if (!id) return nullptr;
    for (const Node& n : nodes)
      if (n.info->id == *id) return &n;
    return nullptr;
  };

  Vec2 avail = ui.available();
  ui::Response canvas_r = ui.allocate(avail, ui::Sense::Click, "layout map");
  Rect canvas = canvas_r.rect;
  ui::Painter p = ui.painter();
  const Palette c = colours();
  const ui::Input& in = ui.context().input();
  // A computer panned or dragged past the edge is cut there.
  const bool clip = !ui.measuring();
  // Matched by pop_clip at the end under the same condition; a return in between would leave the
  // clip in force.
  if (clip) ui.context().backend().push_clip(canvas, ui.layer());

  // Compares the count alone: one computer replaced by another leaves the user's pan and zoom as
  // they are.
  if (!st.fitted || st.fitted_count != nodes.size()) fit(st, nodes, placed, canvas);
  if (st.selected && !find(st.selected)) st.selected.reset(), st.reveal.reset();

  // The dragged computer is drawn at its drag position, while its stored offset stays put until
  // the view brings a new one.
  auto offset_of = [&](const Node& n) {
    return st.dragging && *st.dragging == n.info->id ? drag_offset(st.drag_start, st.drag_delta, st.scale) : n.offset;
  };
  // Taken out of the state as it is read, so a reveal moves the view once and the user can pan
  // away afterwards. An id that is not on the map is dropped.
  if (auto reveal = std::exchange(st.reveal, std::nullopt); const Node* n = find(reveal)) {
    Rect r = to_screen(placed_at(fit_bounds(*n->info, placed), offset_of(*n)), canvas, st.pan, st.scale);
    Rect keep{{canvas.min.x + 24, canvas.min.y + 40}, {canvas.max.x - 24, canvas.max.y - 24}};
    // Leaves the view alone when the box is already in full view; otherwise centres it, even if it
    // is too large to fit.
    if (!inside(keep, r)) st.pan = st.pan + (canvas.center() - r.center());
  }

  std::vector<const Node*> order;
  for (const Node& n : nodes) order.push_back(&n);
  // Paint order: computers not connected, then connected ones, then this computer on top. The
  // stable sort keeps the placed order among equals, so overlapping boxes do not swap between
  // frames.
  std::stable_sort(order.begin(), order.end(), [](const Node* a, const Node* b) {
    return std::pair(a->is_self, a->connected) < std::pair(b->is_self, b->connected);
  });
  std::vector<std::uint32_t> ids;
  // Runs parallel to order, and so to hits: ids[i] belongs to hits[i] in the interaction loop.
  for (const Node* n : order) ids.push_back(ui.make_id("device" + n->info->id));
  // The map or a computer on it has the pointer, not the toolbar, the tabs or a menu over them.
  std::uint32_t owner = ui.context().under_pointer();
  bool over = in.pointer && canvas.contains(*in.pointer) && owner != 0 &&
              (owner == canvas_r.id || std::find(ids.begin(), ids.end(), owner) != ids.end());
  if (over && !ui.measuring()) {
    // A pinch or the wheel turned with Ctrl held; the turn of such a wheel is in
    // the scroll too, and counts once. A plain wheel's lines are 40 points each.
    float factor = 1;
    if (std::isfinite(in.zoom) && in.zoom > 0 && in.zoom != 1) factor = in.zoom;
    else if (in.scroll.y != 0) factor = std::exp(0.002f * in.scroll.y * 40);
    if (std::fabs(factor - 1) > 0.0001f) {
      float ns = std::clamp(st.scale * factor, 0.01f, 3.0f);
      Vec2 anchor = in.pointer ? *in.pointer : canvas.center();
      Vec2 a = anchor - canvas.min;
      // Keeps the layout point under the pointer in place. With a at 300, pan 100 and scale going
      // from 0.1 to 0.2, pan becomes 300 - 200 * 2 = -100, and the point is 2000 before and after.
      // It uses ns / st.scale, not factor, because ns may have been clamped, and must run before
      // st.scale changes.
      st.pan = a - (a - st.pan) * (ns / st.scale);
      st.scale = ns;
    }
  }

  p.fill_rect(canvas, c.bg, 8);
  grid(p, canvas, st.pan, st.scale, c.grid);

  std::vector<Hit> hits;
  ui::Backend& be = ui.context().backend();
  for (const Node* n : order) {
    RawOffset off = offset_of(*n);
    Rect box = to_screen(placed_at(fit_bounds(*n->info, placed), off), canvas, st.pan, st.scale);
    hits.push_back({n, box, off});
    bool selected = st.selected && *st.selected == n->info->id;
    Color node = n->is_self ? c.self : n->connected ? c.connected : c.other;
    for (const ArrangedMonitor& m : arrangement_rects(*n->info, placed)) {
      Rect r = to_screen(placed_at(m.monitor.rect, off), canvas, st.pan, st.scale);
      Color fill = n->connected ? ui::theme::blend(c.bg, node, selected ? 0.32f : 0.15f)
                                : (selected ? c.unconnected_fill_selected : c.unconnected_fill);
      p.fill_rect(r, fill, 4);
      float w = selected ? 2.5f : 1.5f;
      // Shrunk by half the line width so the stroke stays inside the monitor and neighbours do not
      // paint over each other's edge.
      p.stroke_rect(r.shrink(w / 2), node, 4, w);
      if (r.width() > 60 && r.height() > 28) {
        std::string label = m.shows_name ? fmt::format("{}'s screen  {}\u00D7{}", *m.shows_name, m.monitor.rect.w, m.monitor.rect.h)
                                         : fmt::format("{}  {}\u00D7{}", m.monitor.name, m.monitor.rect.w, m.monitor.rect.h);
        p.text(r.min + Vec2{8, 6}, label, 11, ui::Family::Proportional, c.muted);
      }
    }
    Vec2 ts = be.measure_text(n->info->name, 12, ui::Family::Semibold, 0);
    Rect pill{{box.min.x, box.min.y - ts.y - 14}, {box.min.x + ts.x + 30, box.min.y - 7}};
    p.fill_rect(pill, c.pill, 5);
    p.stroke_rect(pill.shrink(0.5f), selected ? c.self : c.outline, 5, 1);
    p.fill_circle({box.min.x + 11, pill.center().y}, 3.5f, node);
    if (!n->info->name.empty()) p.text({box.min.x + 21, pill.min.y + 3.5f}, n->info->name, 12, ui::Family::Semibold, c.name);
    if (n->controls_this) {
      std::string_view t = "controlling this computer";
      Vec2 s = be.measure_text(t, 11, ui::Family::Proportional, 0);
      p.text({box.max.x - 8 - s.x, box.min.y - 10 - s.y}, t, 11, ui::Family::Proportional, c.controlling);
    }
  }
  // Runs after the boxes are painted, so no neighbour covers the selection outline. The extra 0.75
  // is half the line width and keeps the stroke outside the 5 point gap.
  if (const Hit* h = [&]() -> const Hit* {
        for (const Hit& h : hits)
          if (st.selected && h.node->info->id == *st.selected) return &h;
        return nullptr;
      }()) {
    Rect r{h->rect.min - Vec2{5, 5}, h->rect.max + Vec2{5, 5}};
    p.stroke_rect({r.min - Vec2{0.75f, 0.75f}, r.max + Vec2{0.75f, 0.75f}}, c.self, 8, 1.5f);
  }

  std::optional<Point> at;
  // The remote position is used as a layout coordinate as it stands; the local pointer is relative
  // to this computer and needs its offset added.
  if (const auto* remote = std::get_if<ui::mode::Remote>(&view.engine.mode)) {
    at = remote->pos;
  } else if (pointer) {
    for (const Node& n : nodes)
      if (n.is_self) at = Point{n.offset.x + pointer->x, n.offset.y + pointer->y};
  }
  if (at) {
    Vec2 s{float(canvas.min.x + st.pan.x + at->x * st.scale), float(canvas.min.y + st.pan.y + at->y * st.scale)};
    if (s.x >= canvas.min.x && s.x <= canvas.max.x && s.y >= canvas.min.y && s.y <= canvas.max.y) {
      p.fill_circle(s, 5, c.bg);
      p.fill_circle(s, 3.5f, c.pointer);
    }
  }

  // Interaction: registered bottom first so the topmost computer takes the pointer.
  std::optional<std::string> hovered;
  bool took = false;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const Hit& h = hits[i];
    ui::Response r = ui.interact(h.rect, ids[i], ui::Sense::Click, false);
    // Recorded before its hover text, which goes onto the item already recorded.
    ui.record({ui::ItemKind::Custom, r.id, h.node->info->name, 12, ui::Family::Semibold, c.name, h.rect, true,
               st.selected && *st.selected == h.node->info->id, {}, 0});
    ui.hover_text(r, "Drag to place it \u00B7 right-click for what it can do");
    if (r.hovered) hovered = h.node->info->id;
    if (r.secondary_clicked && in.pointer) {
      ui.context().open_popup(r.id);
      // Kept in the state so the menu stays where it was opened while the pointer moves on to its
      // entries.
      st.menu_at = *in.pointer;
    }
    MenuNode mn{h.node->info, h.node->is_self, h.node->connected};
    ui.popup(r.id, st.menu_at, [&](ui::Ui& m) { draw_computer_menu(m, view, mn, can_show_pictures, now_ms, out); });
    // A click given from the keyboard or a script.
    if (r.clicked && !in.primary_released) {
      st.selected = st.selected == h.node->info->id ? std::nullopt : std::optional(h.node->info->id);
      took = true;
    }
  }
  if (!ui.measuring()) {
    Vec2 now = in.pointer.value_or(st.last_pointer.value_or(Vec2{}));
    // Zero unless the pointer was known in both frames, so a pointer that leaves and comes back
    // elsewhere does not make the map jump.
    Vec2 step = st.last_pointer && in.pointer ? now - *st.last_pointer : Vec2{};
    if (in.primary_pressed && in.pointer) {
      st.press_at = now;
      st.moved_since_press = false;
      st.pressed_on = hovered;
      st.canvas_pressed = canvas_r.hovered;
    }
    if (in.primary_down && (st.pressed_on || st.canvas_pressed)) {
      Vec2 d = now - st.press_at;
      // Horizontal and vertical movement are summed: (3, 0) is still a click, (2, 2) is not. The
      // flag stays set until the next press, so returning to the start does not turn a drag back
      // into a click.
      if (std::fabs(d.x) + std::fabs(d.y) > 3) st.moved_since_press = true;
    }
    if (st.dragging) {
      st.drag_delta = st.drag_delta + step;
    } else if (st.pressed_on && st.moved_since_press && in.primary_down) {
      if (const Node* n = find(st.pressed_on)) {
        st.dragging = n->info->id;
        st.drag_start = n->offset;
        // The movement before the drag was seen counts too, so the spot that was
        // grabbed stays under the pointer and the drop lands where it was let go.
        st.drag_delta = now - st.press_at;
      }
    }
    // The last step has been added to drag_delta above, so the drop uses the position at the
    // release.
    if (st.dragging && in.primary_released) {
      const Node* n = find(st.dragging);
      if (n) {
        RawOffset to = drag_offset(st.drag_start, st.drag_delta, st.scale);
        RawRect bounds = fit_bounds(*n->info, placed);
        RawRect moved = placed_at(bounds, to);
        std::vector<RawRect> others;
        for (const Node& o : nodes)
          if (&o != n) others.push_back(placed_at(fit_bounds(*o.info, placed), o.offset));
        // 28 screen points in layout units, which keeps the reach alike on screen at different
        // zooms: 280 at scale 0.1, 9 at scale 3.
        std::int32_t distance = std::max<std::int32_t>(8, to_i32(std::trunc(28.0 / st.scale)));
        auto [dx, dy] = layout::snap_to_edges(moved, others, distance);
        moved = layout::moved(moved, dx, dy);
        // Runs on the snapped rectangle, since snapping can itself move the computer onto another.
        // Both corrections are then added to the offset, not taken from the rectangle, whose
        // corner need not be at the computer's origin.
        auto [px, py] = layout::push_out_of_overlaps(moved, others);
        out.requests.emplace_back(ipc::req::MoveDevice{
            n->info->id, {layout::sat_add(layout::sat_add(to.x, dx), px), layout::sat_add(layout::sat_add(to.y, dy), py)}});
      }
      st.dragging.reset();
      took = true;
    } else if (in.primary_released && st.pressed_on && !st.moved_since_press) {
      if (hovered == st.pressed_on) {
        st.selected = st.selected == hovered ? std::nullopt : hovered;
        took = true;
      }
    } else if (in.primary_released && st.canvas_pressed && !st.moved_since_press && !took) {
      st.selected.reset();
    }
    // Ends a drag without a request when its computer has left the layout, or when the button is
    // up and no release was seen.
    if (st.dragging && (!find(st.dragging) || !in.primary_down)) st.dragging.reset();
    if (!st.dragging && st.canvas_pressed && st.moved_since_press && in.primary_down) st.pan = st.pan + step;
    // Has to follow the branches above, which read these to tell a click from a drag.
    if (in.primary_released || !in.primary_down) {
      st.pressed_on.reset();
      st.canvas_pressed = false;
    }
    st.last_pointer = in.pointer;
    if (st.dragging) ui.set_cursor(ui::CursorShape::Grabbing);
    else if (hovered) ui.set_cursor(ui::CursorShape::Grab);
  }

  if (nodes.size() <= 1 && !hits.empty()) {
    const Rect& r = hits.front().rect;
    // std::clamp needs its low bound not above its high one, which holds from a width of 40 on; a
    // narrower canvas uses its centre.
    float x = canvas.width() >= 40 ? std::clamp(r.center().x, canvas.min.x + 20, canvas.max.x - 20) : canvas.center().x;
    float y = std::min(r.max.y + 26, canvas.max.y - 48);
    if (std::isnan(y)) y = r.max.y + 26;
    std::string_view t1 = "Only this computer so far";
    std::string_view t2 = view.account.state == ui::AccountState::Unconfigured
                              ? "Pair one from the list."
                              : "Pair one from the list, or sign both in to the same Google account.";
    Vec2 s1 = be.measure_text(t1, 13, ui::Family::Semibold, 0), s2 = be.measure_text(t2, 11.5f, ui::Family::Proportional, 0);
    p.text({x - s1.x / 2, y}, t1, 13, ui::Family::Semibold, c.muted);
    p.text({x - s2.x / 2, y + 20}, t2, 11.5f, ui::Family::Proportional, c.hint);
  }
  p.stroke_rect(canvas.shrink(0.5f), c.outline, 8, 1);

  ui.child({{canvas.max.x - 100, canvas.min.y + 8}, {canvas.max.x - 8, canvas.min.y + 32}}, [&](ui::Ui& bar) {
    // Placed from the right edge inwards: with the canvas ending at 800, this button starts at 736
    // and the next at 766, 4 points apart and 8 from the edge.
    bar.child(Rect::from_size({canvas.max.x - 8 - 26 - 4 - 26, canvas.min.y + 8}, {26, 24}), [&](ui::Ui& b) {
      ui::Response r = ui::widgets::icon_button(b, "\u229E", false);
      b.hover_text(r, "Auto-arrange");
      if (r.clicked) {
        out.requests.emplace_back(ipc::req::AutoArrange{});
        st.fitted = false;
      }
    });
    bar.child(Rect::from_size({canvas.max.x - 8 - 26, canvas.min.y + 8}, {26, 24}), [&](ui::Ui& b) {
      ui::Response r = ui::widgets::icon_button(b, "\u26F6", false);
      b.hover_text(r, "Fit to view");
      // Takes effect at the next draw, as this frame is already painted with the old scale.
      if (r.clicked) st.fitted = false;
    });
  });
  int tab = map::view_tabs(ui, canvas, 0);
  if (tab != 2) out.tab = tab;
  if (clip) ui.context().backend().pop_clip(ui.layer());
}

}  // namespace sk::editor

namespace sk::map {

// Returns 2 for no change because 0 and 1 are the tabs themselves. A click on the current tab
// counts as no change too.
int view_tabs(ui::Ui& ui, ui::Rect map, int current) {
  int clicked = 2;
  ui.child({map.min + ui::Vec2{8, 8}, map.min + ui::Vec2{200, 32}}, [&](ui::Ui& area) {
    std::optional<std::uint8_t> picked;
    ui::choice_frame(area, [&](ui::Ui& row) {
      ui::segmented_choice(row, {{0, "Layout"}, {1, "Map"}}, std::uint8_t(current), picked);
    });
    if (picked && *picked != current) clicked = *picked;
  });
  return clicked;
}

}  // namespace sk::map
