#include "app/ui/ui.h"

#include <utility>

#include <algorithm>
#include <cmath>

namespace sk::ui {

namespace {
constexpr int kPopupLayer = 1;
constexpr int kTooltipLayer = 2;
constexpr double kTooltipDelay = 0.5;

bool finite(Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }
}  // namespace

void cut_to_chars(std::string& s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && count++ == n) {
      s.resize(i);
      return;
    }
  }
}

std::string_view item_kind_name(ItemKind kind) {
  switch (kind) {
    case ItemKind::Label: return "label";
    case ItemKind::Button: return "button";
    case ItemKind::IconButton: return "icon button";
    case ItemKind::Switch: return "switch";
    case ItemKind::Field: return "field";
    case ItemKind::Slider: return "slider";
    case ItemKind::Link: return "link";
    case ItemKind::MenuButton: return "menu button";
    case ItemKind::MenuItem: return "menu item";
    case ItemKind::Separator: return "separator";
    case ItemKind::Custom: return "custom";
    case ItemKind::Tooltip: return "tooltip";
  }
  return "?";
}

void give_hover_text(std::vector<ItemRecord>& items, std::uint32_t id, std::string_view text) {
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->id == id) {
      it->hover_text = std::string(text);
      return;
    }
  }
}

std::uint32_t hash_id(std::uint32_t seed, std::string_view text) {
  std::uint32_t h = 2166136261u ^ seed;
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h == 0 ? 1 : h;
}

void paint_shadow(const Painter& p, Rect r, float radius, Color c, Vec2 offset, float blur) {
  if (!p.drawing() || c.a == 0 || !(blur >= 0)) return;
  int layers = std::clamp(int(blur / 2), 1, 12);
  float step = blur / 2 / float(layers);
  // Each layer adds its share; the innermost, where all overlap, reaches about c.a.
  std::uint8_t a = std::uint8_t(std::max(1, int(c.a) / layers));
  for (int i = layers; i >= 1; --i) {
    float grow = step * float(i);
    Rect l{r.min + offset - Vec2{grow, grow}, r.max + offset + Vec2{grow, grow}};
    p.fill_rect(l, {c.r, c.g, c.b, a}, radius + grow);
  }
}

// ---- Context ----

Ui& Context::begin_frame(const Input& input, Rect screen, const Style& style) {
  input_ = input;
  screen_ = screen;
  style_ = style;
  last_hits_ = std::move(hits_);
  hits_.clear();
  hit_clips_.clear();
  last_focus_order_ = std::move(focus_order_);
  focus_order_.clear();
  last_popup_rect_ = popup_seen_ ? popup_rect_ : Rect{};
  if (!popup_seen_) popup_ = submenu_ = 0;
  popup_seen_ = false;
  id_uses_.clear();
  cursor_ = CursorShape::Arrow;
  drag_areas_.clear();
  animating_ = false;
  tooltip_.reset();
  focus_moved_ = false;

  // A press outside an open popup closes it, unless it lands on the popup's own opener.
  if (popup_ && input_.primary_pressed && input_.pointer) {
    Vec2 p = *input_.pointer;
    if (!last_popup_rect_.contains(p) && hovered_at(p) != popup_) popup_ = submenu_ = 0;
  }
  // Keys: Tab walks the focus through last frame's focusable items; Space and
  // Enter press the focused one (a text field keeps them for itself).
  for (Key k : input_.keys) {
    if (k == Key::Tab && !last_focus_order_.empty()) {
      auto it = std::find(last_focus_order_.begin(), last_focus_order_.end(), focus_);
      std::size_t n = last_focus_order_.size();
      std::size_t i;
      if (it == last_focus_order_.end()) {
        i = input_.shift ? n - 1 : 0;
      } else {
        std::size_t at = std::size_t(it - last_focus_order_.begin());
        i = input_.shift ? (at + n - 1) % n : (at + 1) % n;
      }
      focus_ = last_focus_order_[i];
      focus_moved_ = true;
    } else if ((k == Key::Space || k == Key::Enter) && focus_) {
      bool field = false;
      for (const Hit& h : last_hits_)
        if (h.id == focus_) field = h.field;
      if (!field) queued_clicks_.push_back(focus_);
    } else if (k == Key::Escape) {
      if (popup_) popup_ = 0;
      else focus_ = 0;
    }
  }
  root_ = std::make_unique<Ui>(*this, screen, style, false, 0, 0x5eed);
  return *root_;
}

void Context::end_frame() {
  if (tooltip_) {
    Painter p(backend_, kTooltipLayer);
    float wrap = 320;
    Vec2 size = backend_->measure_text(tooltip_->text, 12, Family::Proportional, wrap);
    Vec2 at = tooltip_->at + Vec2{12, 16};
    Rect box = Rect::from_size(at, size + Vec2{16, 10});
    if (box.max.x > screen_.max.x) box = Rect::from_size({std::max(screen_.min.x, screen_.max.x - box.width()), box.min.y}, box.size());
    if (box.max.y > screen_.max.y) box = Rect::from_size({box.min.x, std::max(screen_.min.y, at.y - 28 - box.height())}, box.size());
    paint_shadow(p, box, 6, style_.shadow, style_.shadow_offset, style_.shadow_blur);
    p.fill_rect(box, style_.popup_fill, 6);
    p.stroke_rect(box, style_.popup_border, 6, 1);
    p.text(box.min + Vec2{8, 5}, tooltip_->text, 12, Family::Proportional, style_.text, wrap);
    // An item's hover text is recorded whether or not it shows; this says it does.
    backend_->item({ItemKind::Tooltip, 0, tooltip_->text, 12, Family::Proportional, style_.text, box, true, false, {},
                    kTooltipLayer});
  }
  if (input_.primary_released || !input_.primary_down) active_ = 0;
  // Focus on an item that is gone is dropped.
  if (focus_ && std::find(focus_order_.begin(), focus_order_.end(), focus_) == focus_order_.end()) focus_ = 0;
  queued_clicks_.clear();
  queued_text_.clear();
  root_.reset();
}

std::uint32_t Context::hovered_at(Vec2 p) const {
  std::uint32_t best = 0;
  int best_layer = -1;
  for (const Hit& h : last_hits_) {
    if (h.rect.contains(p) && h.layer >= best_layer) {
      best = h.id;
      best_layer = h.layer;
    }
  }
  return best;
}

bool Context::drag_at(Vec2 p) const {
  if (std::none_of(drag_areas_.begin(), drag_areas_.end(), [&](const Rect& r) { return r.contains(p); })) return false;
  const Hit* top = nullptr;
  for (const Hit& h : hits_)
    if (h.rect.contains(p) && (!top || h.layer >= top->layer)) top = &h;
  return !top || !top->click;
}

namespace {
Rect overlap(Rect a, Rect b) {
  return {{std::max(a.min.x, b.min.x), std::max(a.min.y, b.min.y)}, {std::min(a.max.x, b.max.x), std::min(a.max.y, b.max.y)}};
}
}  // namespace

void Context::push_hit_clip(Rect view, int layer) {
  for (auto it = hit_clips_.rbegin(); it != hit_clips_.rend(); ++it)
    if (it->second == layer) {
      view = overlap(view, it->first);
      break;
    }
  hit_clips_.emplace_back(view, layer);
}

void Context::note_item(std::uint32_t id, Rect rect, int layer, bool focusable, bool field, bool click) {
  // Only the area's own layer is cut: a popup opened from inside it lies above it.
  for (auto it = hit_clips_.rbegin(); it != hit_clips_.rend(); ++it)
    if (it->second == layer) {
      rect = overlap(rect, it->first);
      break;
    }
  hits_.push_back({id, rect, layer, focusable, field, click});
  if (focusable) focus_order_.push_back(id);
}

bool Context::take_queued_click(std::uint32_t id) {
  auto it = std::find(queued_clicks_.begin(), queued_clicks_.end(), id);
  if (it == queued_clicks_.end()) return false;
  queued_clicks_.erase(it);
  return true;
}

std::optional<std::string> Context::take_queued_text(std::uint32_t id) {
  for (auto it = queued_text_.begin(); it != queued_text_.end(); ++it) {
    if (it->first == id) {
      std::string t = std::move(it->second);
      queued_text_.erase(it);
      return t;
    }
  }
  return std::nullopt;
}

float Context::animate_bool(std::uint32_t id, bool value) {
  double now = input_.time;
  auto [it, fresh] = anims_.try_emplace(id, Anim{value ? 1.f : 0.f, value, now});
  Anim& a = it->second;
  if (fresh) return a.value;
  float step = style_.animation_time > 0 ? float((now - a.updated) / style_.animation_time) : 1.f;
  a.updated = now;
  a.target = value;
  float goal = value ? 1.f : 0.f;
  if (a.value < goal) a.value = std::min(goal, a.value + step);
  else if (a.value > goal) a.value = std::max(goal, a.value - step);
  if (a.value != goal) animating_ = true;
  return a.value;
}

bool Context::popup_open(std::uint32_t id) const { return id != 0 && popup_ == id; }

// ---- Ui ----

Ui::Ui(Context& ctx, Rect region, Style style, bool measuring, int layer, std::uint32_t id_seed)
    : ctx_(&ctx), region_(region), style_(style), measuring_(measuring), layer_(layer), seed_(id_seed),
      cursor_(region.min), used_max_(region.min), used_min_x_(region.max.x) {}

void Ui::start_rtl() {
  horizontal_ = true;
  rtl_ = true;
  cursor_.x = region_.max.x;
  used_min_x_ = region_.max.x;
}

float Ui::available_width() const {
  return std::max(0.f, rtl_ ? cursor_.x - region_.min.x : region_.max.x - cursor_.x);
}

Vec2 Ui::available() const { return {available_width(), std::max(0.f, region_.max.y - cursor_.y)}; }

Rect Ui::place(Vec2 size) {
  if (!finite(size)) size = {};
  size.x = std::max(0.f, size.x);
  size.y = std::max(0.f, size.y);
  if (horizontal_) {
    if (wrap_ && !first_in_line_ && cursor_.x + style_.item_spacing.x + size.x > region_.max.x) new_line();
    float gap = first_in_line_ ? 0 : style_.item_spacing.x;
    float x = rtl_ ? cursor_.x - gap - size.x : cursor_.x + gap;
    Rect r = Rect::from_size({x, cursor_.y + line_offset(size.y)}, size);
    cursor_.x = rtl_ ? r.min.x : r.max.x;
    row_height_ = std::max(row_height_, size.y);
    used_max_.x = std::max(used_max_.x, r.max.x);
    used_min_x_ = std::min(used_min_x_, r.min.x);
    used_max_.y = std::max({used_max_.y, cursor_.y + row_height_, r.max.y});
    first_in_line_ = false;
    if (planning_) plan_.push_back({size, line_, 0});
    ++placed_;
    return r;
  }
  if (!first_in_line_) cursor_.y += style_.item_spacing.y;
  Rect r = Rect::from_size(cursor_, size);
  cursor_.y += size.y;
  used_max_.x = std::max(used_max_.x, r.max.x);
  used_max_.y = std::max(used_max_.y, r.max.y);
  first_in_line_ = false;
  return r;
}

void Ui::new_line() {
  cursor_ = {region_.min.x, cursor_.y + row_height_ + style_.item_spacing.y};
  row_height_ = 0;
  first_in_line_ = true;
  ++line_;
}

float Ui::line_offset(float height) const {
  if (!centred_ || placed_ >= plan_.size() || planning_) return 0;
  return std::max(0.f, (plan_[placed_].line_height - height) / 2);
}

Vec2 Ui::group_origin() {
  if (!horizontal_ || planning_ || placed_ >= plan_.size()) return next_origin();
  const Planned& p = plan_[placed_];
  if (wrap_ && !first_in_line_ && cursor_.x + style_.item_spacing.x + p.size.x > region_.max.x) new_line();
  Vec2 at = next_origin();
  at.y += line_offset(p.size.y);
  return at;
}

void Ui::add_space(float points) {
  if (!std::isfinite(points)) return;
  if (horizontal_) cursor_.x += rtl_ ? -points : points;
  else cursor_.y += points;
  used_max_.x = std::max(used_max_.x, cursor_.x);
  used_min_x_ = std::min(used_min_x_, cursor_.x);
  used_max_.y = std::max(used_max_.y, cursor_.y);
}

void Ui::set_min_width(float w) {
  if (!std::isfinite(w)) return;
  used_max_.x = std::max(used_max_.x, region_.min.x + std::max(0.f, w));
  used_min_x_ = std::min(used_min_x_, region_.max.x - std::max(0.f, w));
}

std::uint32_t Ui::make_id(std::string_view text) {
  if (measuring_) return 0;
  std::uint32_t id = hash_id(seed_, text);
  int& uses = ctx_->id_uses_[id];
  if (uses++ > 0) id = hash_id(id, std::to_string(uses));
  return id;
}

Color Ui::text_color(const TextFormat& f) const {
  if (!enabled_) return style_.disabled_text;
  return f.color ? *f.color : style_.text;
}

Vec2 Ui::next_origin() const {
  if (first_in_line_) return cursor_;
  return horizontal_ ? Vec2{cursor_.x + style_.item_spacing.x, cursor_.y} : Vec2{cursor_.x, cursor_.y + style_.item_spacing.y};
}

Rect Ui::nested(bool row, const std::function<void(Ui&)>& body, bool wrap, bool centred, bool rtl) {
  Vec2 at;
  Vec2 end = region_.max;
  if (rtl_) {
    // The group ends where the next item would, so its width comes first.
    end.x = cursor_.x - (first_in_line_ ? 0 : style_.item_spacing.x);
    Ui probe(*ctx_, {{region_.min.x, cursor_.y}, end}, style_, true, layer_, seed_);
    probe.horizontal_ = row;
    probe.wrap_ = wrap;
    probe.enabled_ = enabled_;
    if (rtl) probe.start_rtl();
    body(probe);
    Vec2 size = probe.used().size();
    at = {end.x - size.x, cursor_.y + line_offset(size.y)};
  } else {
    at = group_origin();
  }
  if (rtl) {
    // Content wider than the area starts at the area's left end and runs out at
    // the right, as in a left-to-right row, rather than over what is at its left.
    Ui probe(*ctx_, {at, end}, style_, true, layer_, seed_);
    probe.enabled_ = enabled_;
    probe.start_rtl();
    body(probe);
    end.x = std::max(end.x, at.x + probe.used().width());
  }
  Ui inner(*ctx_, {at, end}, style_, measuring_, layer_, seed_);
  inner.horizontal_ = row;
  inner.wrap_ = wrap;
  inner.enabled_ = enabled_;
  inner.centred_ = centred;
  if (rtl) inner.start_rtl();
  if (row && centred && !measuring_) {
    // Only a measuring pass knows each line's height before its items are drawn.
    Ui probe(*ctx_, {at, end}, style_, true, layer_, seed_);
    probe.horizontal_ = true;
    probe.wrap_ = wrap;
    probe.enabled_ = enabled_;
    probe.planning_ = true;
    if (rtl) probe.start_rtl();
    body(probe);
    std::vector<float> heights(std::size_t(probe.line_ + 1), 0.f);
    for (const Planned& p : probe.plan_) heights[std::size_t(p.line)] = std::max(heights[std::size_t(p.line)], p.size.y);
    for (Planned& p : probe.plan_) p.line_height = heights[std::size_t(p.line)];
    inner.plan_ = std::move(probe.plan_);
  }
  body(inner);
  Vec2 size = inner.used().size();
  if (rtl) size.x = end.x - at.x;  // the rest of the row, or the content where it is wider
  return place(size);
}

Rect Ui::horizontal(const std::function<void(Ui&)>& body) { return nested(true, body); }

Rect Ui::right_to_left(const std::function<void(Ui&)>& body) { return nested(true, body, false, true, true); }

Rect Ui::horizontal_top(const std::function<void(Ui&)>& body) { return nested(true, body, false, false); }

Rect Ui::horizontal_wrapped(const std::function<void(Ui&)>& body) { return nested(true, body, true); }

Rect Ui::vertical(const std::function<void(Ui&)>& body) { return nested(false, body); }

Rect Ui::scope(const std::function<void(Ui&)>& body) { return nested(horizontal_, body, false, centred_); }

Rect Ui::child(Rect r, const std::function<void(Ui&)>& body, bool advance) {
  Ui inner(*ctx_, r, style_, measuring_, layer_, hash_id(seed_, "child"));
  inner.enabled_ = enabled_;
  body(inner);
  if (advance) place(r.size());
  return inner.used();
}

Rect Ui::scroll_area(std::string_view id_text, float height, const std::function<void(Ui&)>& body,
                     std::optional<float> held) {
  std::uint32_t id = hash_id(seed_, id_text);
  float w = available_width();
  if (!std::isfinite(height) || height < 0) height = 0;
  if (held && std::isnan(*held)) held.reset();
  Rect outer = place({w, height});
  Context::Scroll& scroll = ctx_->scroll_[id];
  float& offset = scroll.offset;
  // This frame's content is measured only by drawing it, so the last one bounds a held offset.
  if (held) offset = std::clamp(*held, 0.f, std::max(0.f, scroll.content - height));
  const float drawn_at = offset;
  Ui inner(*ctx_, {{outer.min.x, outer.min.y - offset}, {outer.max.x, outer.min.y - offset + 1e7f}}, style_, measuring_,
           layer_, id);
  inner.enabled_ = enabled_;
  if (!measuring_) {
    ctx_->backend().push_clip(outer, layer_);
    ctx_->push_hit_clip(outer, layer_);
  }
  std::optional<float> outer_request = std::exchange(ctx_->scroll_request_, std::nullopt);
  body(inner);
  if (!measuring_) {
    ctx_->pop_hit_clip();
    ctx_->backend().pop_clip(layer_);
  }
  float content = inner.used().height();
  if (held) {
    offset = *held;
  } else {
    if (!measuring_ && pointer_over(outer)) offset -= ctx_->input().scroll.y * 40;
    if (ctx_->scroll_request_ && !measuring_) offset += *ctx_->scroll_request_ - outer.min.y;
  }
  ctx_->scroll_request_ = outer_request;
  offset = std::clamp(offset, 0.f, std::max(0.f, content - height));
  if (!measuring_) {
    scroll.content = content;
    // This frame drew the content where it was; the next one shows where the wheel took it.
    if (offset != drawn_at) ctx_->request_repaint();
  }
  return outer;
}

void Ui::scroll_here() {
  if (!measuring_) ctx_->scroll_request_ = next_origin().y;
}

Vec2 Ui::measure(const std::function<void(Ui&)>& body) {
  Rect at{next_origin(), region_.max};
  if (rtl_) at = {{region_.min.x, cursor_.y}, {cursor_.x - (first_in_line_ ? 0 : style_.item_spacing.x), region_.max.y}};
  Ui m(*ctx_, at, style_, true, layer_, seed_);
  m.horizontal_ = horizontal_;
  if (rtl_) m.start_rtl();
  body(m);
  return m.used().size();
}

bool Ui::pointer_over(Rect r) const {
  const auto& p = ctx_->input().pointer;
  if (!p || !r.contains(*p)) return false;
  if (layer_ < kPopupLayer && ctx_->popup_ && ctx_->last_popup_rect_.contains(*p)) return false;
  return true;
}

void Ui::set_cursor(CursorShape shape) {
  if (!measuring_) ctx_->set_cursor(shape);
}

void Ui::drag_area(Rect r) {
  if (!measuring_) ctx_->add_drag_area(r);
}

Response Ui::interact(Rect r, std::uint32_t id, Sense sense, bool focusable) {
  Response resp;
  resp.rect = r;
  resp.id = id;
  if (measuring_ || id == 0) return resp;
  bool live = enabled_;
  ctx_->note_item(id, r, layer_, focusable && live, false, sense == Sense::Click && live);
  const Input& in = ctx_->input();
  resp.hovered = live && in.pointer && ctx_->hovered_at(*in.pointer) == id && r.contains(*in.pointer);
  if (sense == Sense::Click && live) {
    if (resp.hovered && in.primary_pressed) ctx_->active_ = id;
    if (resp.hovered && in.primary_released && ctx_->active_ == id) resp.clicked = true;
    if (resp.hovered && in.secondary_pressed) resp.secondary_clicked = true;
    if (ctx_->take_queued_click(id)) resp.clicked = true;
    if (resp.clicked && focusable) ctx_->focus_ = id;
  }
  resp.focused = live && ctx_->focus_ == id;
  if (resp.focused) painter().stroke_rect(Rect{r.min - Vec2{2, 2}, r.max + Vec2{2, 2}}, style_.accent, style_.corner_radius + 2, 2);
  return resp;
}

Response Ui::allocate(Vec2 size, Sense sense, std::string_view id_text, bool focusable) {
  Rect r = place(size);
  std::uint32_t id = make_id(id_text.empty() ? std::string_view("##alloc") : id_text);
  return interact(r, id, sense, focusable);
}

void Ui::record(ItemRecord rec) {
  if (measuring_) return;
  rec.enabled = rec.enabled && enabled_;
  rec.layer = layer_;
  ctx_->backend().item(rec);
}

Response Ui::label(std::string_view text, TextFormat f) {
  // Half a point of slack: a text measured on one line and then given exactly its
  // width would otherwise break, a font's sums rounding a hair past it.
  float wrap = f.wrap ? available_width() + 0.5f : 0;
  Vec2 size = ctx_->backend().measure_text(text, f.size, f.family, wrap);
  Rect r = place(size);
  Response resp;
  resp.rect = r;
  if (measuring_) return resp;
  resp.id = make_id(text);
  Color c = text_color(f);
  painter().text(r.min, text, f.size, f.family, c, wrap);
  resp.hovered = pointer_over(r);
  record({ItemKind::Label, resp.id, std::string(text), f.size, f.family, c, r, true, false, {}, 0});
  return resp;
}

Response Ui::button(std::string_view text, TextFormat f, ButtonOptions o) {
  Vec2 ts = ctx_->backend().measure_text(text, f.size, f.family, 0);
  Vec2 pad = style_.button_padding;
  Vec2 size{std::max(ts.x + 2 * pad.x, o.min_size.x), std::max({ts.y + 2 * pad.y, o.min_size.y, style_.interact_height})};
  Rect r = place(size);
  bool was = enabled_;
  enabled_ = enabled_ && o.enabled;
  Response resp = interact(r, make_id(text), Sense::Click, true);
  if (!measuring_) {
    int state = !enabled_ ? 0 : (ctx_->active_ == resp.id && ctx_->input().primary_down) ? 2 : resp.hovered ? 1 : 0;
    Painter p = painter();
    if (style_.weak_fill[state].a) p.fill_rect(r, style_.weak_fill[state], style_.corner_radius);
    if (style_.border[state].a && o.stroke > 0) p.stroke_rect(r, style_.border[state], style_.corner_radius, o.stroke);
    Color c = text_color(f);
    p.text(r.center() - ts * 0.5f, text, f.size, f.family, c);
    record({o.kind, resp.id, std::string(text), f.size, f.family, c, r, true, o.selected, {}, 0, o.opens_menu});
  }
  enabled_ = was;
  return resp;
}

Response Ui::link(std::string_view text, TextFormat f) {
  Vec2 ts = ctx_->backend().measure_text(text, f.size, f.family, 0);
  Rect r = place(ts);
  Response resp = interact(r, make_id(text), Sense::Click, true);
  if (!measuring_) {
    Color c = enabled_ ? style_.accent : style_.disabled_text;
    Painter p = painter();
    p.text(r.min, text, f.size, f.family, c);
    if (resp.hovered) p.line({r.min.x, r.max.y}, r.max, c, 1);
    record({ItemKind::Link, resp.id, std::string(text), f.size, f.family, c, r, true, false, {}, 0});
  }
  return resp;
}

Response Ui::text_field(std::string_view id_text, std::string& text, float width, std::string_view hint, int lines,
                        std::size_t max_chars) {
  if (width <= 0 || !std::isfinite(width)) width = available_width();
  lines = std::clamp(lines, 1, 100);
  Rect r = place({width, lines == 1 ? style_.interact_height : 8 + lines * 17.f});
  Response resp;
  resp.rect = r;
  if (measuring_) return resp;
  resp.id = make_id(id_text);
  bool live = enabled_;
  ctx_->note_item(resp.id, r, layer_, live, true, live);
  const Input& in = ctx_->input();
  resp.hovered = live && in.pointer && ctx_->hovered_at(*in.pointer) == resp.id;
  if (resp.hovered && in.primary_pressed) ctx_->focus_ = resp.id;
  bool ask_focus = live && ctx_->focus_ == resp.id && ctx_->focus_moved_;
  if (auto typed = ctx_->take_queued_text(resp.id)) {
    text += *typed;
    if (max_chars) cut_to_chars(text, max_chars);
    resp.changed = true;
  }
  Painter p = painter();
  p.fill_rect(r, style_.field_fill, style_.corner_radius);
  p.stroke_rect(r, style_.border[ctx_->focus_ == resp.id ? 2 : resp.hovered ? 1 : 0], style_.corner_radius, 1);
  if (live) {
    // Under an open menu's list the pointer is the list's, unless the field holds the keyboard already.
    const bool covered = ctx_->focus_ != resp.id && in.pointer && r.contains(*in.pointer) && !pointer_over(r);
    auto fr = ctx_->backend().text_field(resp.id, r, text, hint, ask_focus, lines > 1, layer_, covered, max_chars);
    resp.changed = resp.changed || fr.changed;
    if (fr.active) ctx_->focus_ = resp.id;
    else if (ctx_->focus_ == resp.id && !ask_focus && in.primary_pressed && !resp.hovered) ctx_->focus_ = 0;
    resp.clicked = fr.submitted;
    // Enter ends a one-line field: the toolkit lets go of it, and so does the focus, so a
    // field that saves when left saves now.
    if (fr.submitted && lines == 1 && ctx_->focus_ == resp.id) ctx_->focus_ = 0;
  } else {
    p.text(r.min + Vec2{6, (r.height() - 13) / 2}, text, 13, Family::Proportional, style_.disabled_text);
  }
  resp.focused = ctx_->focus_ == resp.id;
  record({ItemKind::Field, resp.id, text, 13, Family::Proportional, style_.text, r, live, resp.focused,
          std::string(hint), 0});
  return resp;
}

Response Ui::slider(std::string_view id_text, float& value, float lo, float hi, float width) {
  Rect r = place({width, style_.interact_height});
  Response resp = interact(r, make_id(id_text), Sense::Click, true);
  if (measuring_) return resp;
  if (!std::isfinite(value)) value = lo;
  const Input& in = ctx_->input();
  if (ctx_->active_ == resp.id && in.primary_down && in.pointer && hi > lo && r.width() > 12) {
    float t = std::clamp((in.pointer->x - r.min.x - 6) / (r.width() - 12), 0.f, 1.f);
    float v = lo + t * (hi - lo);
    if (v != value) {
      value = v;
      resp.changed = true;
    }
  }
  float t = hi > lo ? std::clamp((value - lo) / (hi - lo), 0.f, 1.f) : 0.f;
  Painter p = painter();
  float cy = r.center().y;
  Rect track{{r.min.x + 6, cy - 2}, {r.max.x - 6, cy + 2}};
  p.fill_rect(track, style_.field_fill, 2);
  p.fill_rect({track.min, {track.min.x + t * track.width(), track.max.y}}, style_.accent, 2);
  p.fill_circle({track.min.x + t * track.width(), cy}, 6, enabled_ ? style_.text : style_.disabled_text);
  record({ItemKind::Slider, resp.id, std::string(id_text), 13, Family::Proportional, style_.accent, r, true, false,
          {}, 0});
  return resp;
}

void Ui::separator() {
  // A menu is as wide as its entries, so while it measures itself its separators take no width.
  Rect r = place({measuring_ && layer_ >= kPopupLayer ? 0.f : available_width(), 1});
  painter().fill_rect(r, style_.border[0], 0);
  record({ItemKind::Separator, 0, {}, 0, Family::Proportional, style_.border[0], r, true, false, {}, 0});
}

Response Ui::menu_button(std::string_view text, const std::function<void(Ui&)>& body, TextFormat f,
                         float min_width) {
  Response r = button(text, f, {.min_size = {min_width, 0}, .opens_menu = true});
  if (measuring_) return r;
  if (r.clicked) {
    if (ctx_->popup_open(r.id)) ctx_->close_popup();
    else ctx_->open_popup(r.id);
  }
  popup(r.id, {r.rect.min.x, r.rect.max.y + 2}, body);
  return r;
}

void Ui::popup(std::uint32_t id, Vec2 at, const std::function<void(Ui&)>& body) {
  if (measuring_ || !ctx_->popup_open(id)) return;
  ctx_->popup_seen_ = true;
  Style st = style_;
  st.item_spacing.y = 2;
  Ui probe(*ctx_, {{0, 0}, {10000, 10000}}, st, true, kPopupLayer, id);
  body(probe);
  Vec2 size = probe.used().size() + Vec2{12, 12};
  size.x = std::max(size.x, 120.f);
  Rect screen = ctx_->screen_;
  if (at.x + size.x > screen.max.x) at.x = std::max(screen.min.x, screen.max.x - size.x);
  if (at.y + size.y > screen.max.y) at.y = std::max(screen.min.y, screen.max.y - size.y);
  Rect box = Rect::from_size(at, size);
  ctx_->popup_rect_ = box;
  // The box itself holds the pointer, so its margins and gaps do not pass it to what lies under.
  ctx_->note_item(hash_id(id, "popup box"), box, kPopupLayer, false, false, true);
  Painter p(&ctx_->backend(), kPopupLayer);
  paint_shadow(p, box, 8, st.shadow, st.shadow_offset, st.shadow_blur);
  p.fill_rect(box, st.popup_fill, 8);
  p.stroke_rect(box, st.popup_border, 8, 1);
  Ui inner(*ctx_, box.shrink(6), st, false, kPopupLayer, id);
  body(inner);
}

Response Ui::menu_item(std::string_view text, bool enabled, bool selected) {
  TextFormat f;
  Vec2 ts = ctx_->backend().measure_text(text, f.size, f.family, 0);
  float w = std::max(ts.x + 16, layer_ >= kPopupLayer ? available_width() : 0.f);
  if (measuring_) w = ts.x + 16;
  Rect r = place({w, std::max(ts.y + 8, 22.f)});
  bool was = enabled_;
  enabled_ = enabled_ && enabled;
  Response resp = interact(r, make_id(text), Sense::Click, true);
  if (!measuring_) {
    if (selected) painter().fill_rect(r, style_.selection_fill, 4);
    else if (resp.hovered) painter().fill_rect(r, style_.weak_fill[1], 4);
    if (selected && enabled_) f.color = style_.accent;
    Color c = text_color(f);
    painter().text({r.min.x + 8, r.center().y - ts.y / 2}, text, f.size, f.family, c);
    record({ItemKind::MenuItem, resp.id, std::string(text), f.size, f.family, c, r, true, selected, {}, 0});
    if (resp.clicked) ctx_->close_popup();
  }
  enabled_ = was;
  return resp;
}

Response Ui::submenu(std::string_view text, const std::function<void(Ui&)>& body) {
  // The open check also runs while measuring, so a popup sizes itself with the open body.
  std::uint32_t key = hash_id(seed_, text);
  std::uint32_t id = measuring_ ? 0 : key;
  bool open = ctx_->submenu_ == key;
  TextFormat f;
  // The mark is drawn as a shape: the font's small triangle at text size reads as a dot.
  constexpr float kMarkGap = 9, kMark = 9;
  Vec2 ts = ctx_->backend().measure_text(text, f.size, f.family, 0);
  float need = ts.x + kMarkGap + kMark + 16;
  float w = measuring_ ? need : std::max(need, layer_ >= kPopupLayer ? available_width() : 0.f);
  Rect r = place({w, std::max(ts.y + 8, 22.f)});
  Response resp = interact(r, id, Sense::Click, true);
  if (!measuring_) {
    if (resp.clicked) {
      ctx_->submenu_ = open ? 0 : id;
      open = !open;
    }
    if (resp.hovered || open) painter().fill_rect(r, style_.weak_fill[1], 4);
    Color c = text_color(f);
    painter().text({r.min.x + 8, r.center().y - ts.y / 2}, text, f.size, f.family, c);
    Vec2 m{r.min.x + 8 + ts.x + kMarkGap, r.center().y - kMark / 2};
    if (open) painter().fill_convex({m + Vec2{0, 2}, m + Vec2{kMark, 2}, m + Vec2{kMark / 2, kMark - 2}}, c);
    else painter().fill_convex({m + Vec2{2, 0}, m + Vec2{kMark - 2, kMark / 2}, m + Vec2{2, kMark}}, c);
    record({ItemKind::MenuButton, resp.id, std::string(text), f.size, f.family, c, r, true, open, {}, 0});
  }
  if (open) {
    Ui inner(*ctx_, {{cursor_.x + 12, cursor_.y + style_.item_spacing.y}, region_.max}, style_, measuring_, layer_,
             hash_id(seed_, text));
    body(inner);
    place({inner.used().width() + 12, inner.used().height()});
  }
  return resp;
}

void Ui::hover_text(const Response& r, std::string_view text) { rest_tooltip(r, text, r.hovered); }

void Ui::disabled_hover_text(const Response& r, std::string_view text) {
  const Input& in = ctx_->input();
  bool on = !r.hovered && in.pointer && r.rect.contains(*in.pointer) && ctx_->hovered_at(*in.pointer) == r.id;
  rest_tooltip(r, text, on);
}

void Ui::rest_tooltip(const Response& r, std::string_view text, bool on) {
  if (measuring_ || r.id == 0 || text.empty()) return;
  ctx_->backend().item_hover_text(r.id, text);
  // The opener of an open menu keeps quiet: its hover text would cover the menu.
  if (!on || ctx_->popup_open(r.id)) {
    ctx_->hover_since_.erase(r.id);
    return;
  }
  auto [it, fresh] = ctx_->hover_since_.try_emplace(r.id, ctx_->time());
  if (ctx_->time() - it->second >= kTooltipDelay) {
    ctx_->tooltip_ = Context::Tooltip{*ctx_->input().pointer, std::string(text)};
  } else {
    ctx_->animating_ = true;  // the tooltip is due soon
  }
}

void Painter::fill_rect_around(Rect r, Rect hole, Color c, float radius) const {
  if (!b_) return;
  constexpr float m = 2;
  const Rect h{{std::max(r.min.x, hole.min.x + m), std::max(r.min.y, hole.min.y + m)},
               {std::min(r.max.x, hole.max.x - m), std::min(r.max.y, hole.max.y - m)}};
  // A fill that is not opaque would show where the bands overlap.
  if (c.a != 255 || h.min.x >= h.max.x || h.min.y >= h.max.y) return fill_rect(r, c, radius);
  const Rect o = r.shrink(-m);
  const Rect bands[] = {
      {o.min, {o.max.x, h.min.y + m}},
      {{o.min.x, h.max.y - m}, o.max},
      {{o.min.x, h.min.y}, {h.min.x, h.max.y}},
      {{h.max.x, h.min.y}, {o.max.x, h.max.y}},
  };
  for (const Rect& band : bands) {
    b_->push_clip(band, layer_);
    b_->fill_rect(r, c, radius, layer_);
    b_->pop_clip(layer_);
  }
}

}  // namespace sk::ui
