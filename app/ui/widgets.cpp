#include "app/ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "app/pages/links.h"
#include "app/ui/theme.h"
#include "core/util/text.h"

namespace sk::ui {

using theme::blend;
using theme::e;

float ease_out_cubic(float x) {
  float t = x - 1;
  return t * t * t + 1;
}

namespace widgets {

Response button(Ui& ui, std::string_view text, bool compact, bool primary, bool enabled) {
  Response r;
  ui.scope([&](Ui& s) {
    TextFormat f;
    if (compact) {
      f.size = 11.5f;
      s.style().button_padding = {9, 3};
    }
    if (primary) {
      s.style().button_padding = s.style().button_padding + Vec2{3, 1};
      f.family = Family::Semibold;
    }
    // A disabled primary takes the plain button's look: grey text on the accent reads as neither.
    if (primary && enabled && s.enabled()) {
      Color accent = e(10);
      Color states[3] = {accent, blend(accent, kWhite, 0.12f), blend(accent, kBlack, 0.14f)};
      for (int i = 0; i < 3; ++i) s.style().weak_fill[i] = s.style().border[i] = states[i];
      s.style().text = kWhite;
    }
    r = s.button(text, f, {.enabled = enabled});
  });
  return r;
}

Response icon_button(Ui& ui, std::string_view glyph, bool selected) {
  Response r;
  ui.scope([&](Ui& s) {
    Style& st = s.style();
    st.corner_radius = 6;
    st.button_padding = {4, 2};
    if (selected) {
      st.weak_fill[0] = st.weak_fill[1] = st.weak_fill[2] = e(4);
      st.border[0] = st.border[1] = st.border[2] = e(6);
      st.text = e(7);
    } else {
      st.weak_fill[0] = kTransparent;
      st.border[0] = kTransparent;
      st.text = e(8);
    }
    r = s.button(glyph, {.size = 15}, {.min_size = {26, 24}, .selected = selected, .kind = ItemKind::IconButton});
  });
  return r;
}

Response toggle(Ui& ui, bool& value, std::string_view id_text) {
  Response r = ui.allocate({32, 18}, Sense::Click, id_text, true);
  if (r.clicked) {
    value = !value;
    r.changed = true;
  }
  if (ui.measuring()) return r;
  float t = ease_out_cubic(ui.context().animate_bool(r.id, value));
  float c = std::clamp(t, 0.f, 1.f);
  Painter p = ui.painter();
  bool light = theme::light();
  p.fill_rect(r.rect, blend(e(0), e(10), c), 9);
  p.stroke_rect(r.rect, blend(e(6), e(10), c), 9, 1);
  float x = (1 - t) * (r.rect.min.x + 9) + t * (r.rect.max.x - 9);
  float y = r.rect.center().y;
  p.fill_circle({x, y + 0.5f}, 6.5f, {0, 0, 0, std::uint8_t(light ? 26 : 56)});
  p.fill_circle({x, y}, 6, blend(light ? kWhite : e(8), kWhite, c));
  ui.record({ItemKind::Switch, r.id, std::string(id_text), 13, Family::Proportional, e(10), r.rect, true, value, {}, 0});
  return r;
}

std::optional<bool> option_with_hint(Ui& ui, bool value, std::string_view label, std::string_view hint) {
  float spacing = ui.style().item_spacing.y;
  if (!hint.empty()) ui.style().item_spacing.y = 2;
  float h = ui.style().interact_height;
  Rect row = ui.allocate({ui.available_width(), h}, Sense::Hover, "option row").rect;
  Vec2 ls = ui.context().backend().measure_text(label, 13, Family::Proportional, 0);
  ui.child(Rect{{row.min.x, row.min.y + (h - ls.y) / 2}, row.max}, [&](Ui& l) { l.label(label, {.size = 13, .color = e(7)}); });
  bool v = value;
  Response sw;
  float x = std::max(row.min.x + ls.x + ui.style().item_spacing.x, row.max.x - 32);
  ui.child(Rect::from_size({x, row.min.y + (h - 18) / 2}, {32, 18}), [&](Ui& s) { sw = toggle(s, v, label); });
  if (!hint.empty()) hint_text(ui, hint);
  ui.style().item_spacing.y = spacing;
  ui.add_space(9);
  if (sw.changed) return v;
  return std::nullopt;
}

std::array<Vec2, 3> collapse_arrow_points(Rect r, float openness) {
  float angle = openness * std::numbers::pi_v<float> / 2;
  float s = std::sin(angle), c = std::cos(angle);
  Vec2 m = r.center();
  return {m + Vec2{3.5f * s - 1.75f * c, -1.75f * s - 3.5f * c}, m + Vec2{1.75f * c, 1.75f * s},
          m + Vec2{-1.75f * c - 3.5f * s, 3.5f * c - 1.75f * s}};
}

void collapse_arrow(const Painter& p, Rect r, float openness, Color c) {
  auto pts = collapse_arrow_points(r, openness);
  p.polyline({pts[0], pts[1], pts[2]}, c, 1.5f, true);
}

Response status_chip(Ui& ui, std::string_view text, Color c, bool clickable) {
  Vec2 ts = ui.context().backend().measure_text(text, 11.5f, Family::Proportional, 0);
  Response r = ui.allocate({ts.x + 31, ts.y + 4}, clickable ? Sense::Click : Sense::Hover, text, clickable);
  if (ui.measuring()) return r;
  if (clickable && r.hovered) ui.set_cursor(CursorShape::PointingHand);
  Painter p = ui.painter();
  p.fill_rect(r.rect, blend(e(1), c, 0.16f), 11);
  p.stroke_rect(r.rect, blend(e(1), c, 0.42f), 11, 1);
  p.fill_circle({r.rect.min.x + 11.5f, r.rect.center().y}, 3.5f, c);
  if (!text.empty()) p.text({r.rect.min.x + 21, r.rect.center().y - ts.y / 2}, text, 11.5f, Family::Proportional, c);
  ui.record({clickable ? ItemKind::Button : ItemKind::Label, r.id, std::string(text), 11.5f, Family::Proportional, c,
             r.rect, true, false, {}, 0});
  return r;
}

Response body_text(Ui& ui, std::string_view text) {
  return ui.label(text, {.size = 13, .family = Family::Semibold, .color = e(7), .wrap = ui.wraps_text()});
}

void separator_dot(Ui& ui) { ui.label("\u00B7", {.size = 11.5f, .color = e(6)}); }

Response caption_text(Ui& ui, std::string_view text) {
  return ui.label(text, {.size = 10.5f, .family = Family::Semibold, .color = e(9)});
}

void spinner(Ui& ui, std::string_view id_text, float across) {
  Response s = ui.allocate({across, across}, Sense::Hover, id_text);
  if (ui.measuring()) return;
  double t = ui.context().time() * 4;
  float radius = across / 2 - 1;
  std::vector<Vec2> pts;
  for (int i = 0; i <= 12; ++i) {
    double a = t + i * 0.4;
    pts.push_back(s.rect.center() + Vec2{float(std::cos(a) * radius), float(std::sin(a) * radius)});
  }
  ui.painter().polyline(pts, e(10), 2, false);
}

void hint_text(Ui& ui, std::string_view text) { ui.label(text, {.size = 11.5f, .color = e(9), .wrap = true}); }

Response small_text(Ui& ui, std::string_view text, Color c) { return ui.label(text, {.size = 11.5f, .color = c}); }

void small_secondary_text(Ui& ui, std::string_view text) { ui.label(text, {.size = 11.5f, .color = e(8)}); }

void small_hint_text(Ui& ui, std::string_view text) { ui.label(text, {.size = 11.5f, .color = e(9)}); }

TextFormat title_text() { return {.size = 13, .family = Family::Semibold}; }

TextFormat semibold_text(float size) { return {.size = size, .family = Family::Semibold}; }

}  // namespace widgets

Response link_test_text(Ui& ui, std::string_view text, Color c) {
  return ui.label(text, {.size = 11.5f, .color = c, .wrap = true});
}

std::string fit_text(Backend& b, std::string_view text, float size, Family family, float max_width) {
  if (b.measure_text(text, size, family, 0).x <= max_width) return std::string(text);
  static constexpr std::string_view kEllipsis = "\u2026";
  // Cut points on character boundaries; the longest prefix that fits with the ellipsis.
  std::vector<std::size_t> cuts{0};
  for (std::size_t i = 1; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cuts.push_back(i);
  std::size_t lo = 0, hi = cuts.size() - 1;
  while (lo < hi) {
    std::size_t mid = (lo + hi + 1) / 2;
    std::string t = std::string(text.substr(0, cuts[mid])) + std::string(kEllipsis);
    if (b.measure_text(t, size, family, 0).x <= max_width) lo = mid;
    else hi = mid - 1;
  }
  return std::string(text.substr(0, cuts[lo])) + std::string(kEllipsis);
}

void row_caption(Ui& ui, std::string_view text) { ui.label(text, {.size = 13, .color = e(8)}); }

Response name_with_key(Ui& ui, float min_width, std::string_view name, Color c, std::string_view key,
                       float max_width) {
  Response r;
  ui.scope([&](Ui& s) {
    s.set_min_width(std::max(0.f, min_width));
    std::string shown = std::isinf(max_width) ? std::string(name)
                                              : fit_text(s.context().backend(), name, 13, Family::Semibold, max_width);
    r = s.label(shown, {.size = 13, .family = Family::Semibold, .color = c});
    s.hover_text(r, fmt::format("{}\nKey {}", name, key));
  });
  return r;
}

void info_lines(Ui& ui, const std::vector<std::string>& lines) {
  for (const auto& l : lines) ui.label(l);
}

Color tint(Color c, Color base, float t) { return blend(base, c, t); }

Response card_frame(Ui& ui, bool reacts, bool chosen, const std::function<void(Ui&)>& body) {
  constexpr float kLeft = 10, kRight = 9, kTop = 8, kBottom = 8;
  Vec2 content;
  ui.measure([&](Ui& m) {
    content = m.child({m.cursor() + Vec2{kLeft, kTop}, m.region().max - Vec2{kRight, 0}}, body).size();
  });
  Response r =
      ui.allocate(content + Vec2{kLeft + kRight, kTop + kBottom}, reacts ? Sense::Click : Sense::Hover, "card", reacts);
  if (ui.measuring()) return r;
  Color fill = e(2), outline = e(5);
  if (chosen) {
    fill = tint(e(10), e(2), 0.16f);
    outline = e(10);
  } else if (reacts && ui.pointer_over(r.rect)) {
    fill = e(3);
    outline = e(6);
  }
  Painter p = ui.painter();
  p.fill_rect(r.rect, fill, 6);
  p.stroke_rect(r.rect, outline, 6, 1);
  ui.child({r.rect.min + Vec2{kLeft, kTop}, r.rect.max - Vec2{kRight, kBottom}}, body);
  return r;
}

void dot_row(Ui& ui, Color c, const std::function<void(Ui&)>& body) {
  float line = ui.context().backend().measure_text("Ag", 13, Family::Semibold, 0).y;
  float h = std::max(line, ui.style().interact_height);
  ui.horizontal([&](Ui& row) {
    Response slot = row.allocate({9, h}, Sense::Hover, "dot");
    row.painter().fill_circle(slot.rect.center(), 3.5f, c);
    row.scope(body);
  });
}

namespace {
Response segment_button(Ui& ui, std::string_view label, bool chosen, bool enabled, float text_size, Vec2 padding) {
  Response r;
  ui.scope([&](Ui& s) {
    Style& st = s.style();
    st.button_padding = padding;
    st.corner_radius = 4;
    for (int i = 0; i < 3; ++i) {
      // One not chosen lies bare on its frame, but lights under the pointer and
      // while pressed: it is still a button.
      st.weak_fill[i] = chosen ? e(2) : (i == 0 ? kTransparent : st.weak_fill[i]);
      st.border[i] = chosen ? e(6) : kTransparent;
    }
    st.text = chosen ? e(7) : e(8);
    r = s.button(label, {.size = text_size}, {.enabled = enabled, .min_size = {62, 20}, .selected = chosen});
  });
  return r;
}
}  // namespace

Response choice_segment(Ui& ui, std::string_view label, bool chosen, bool enabled, float text_size) {
  return segment_button(ui, label, chosen, enabled, text_size, {8, ui.style().button_padding.y});
}

Rect choice_frame(Ui& ui, const std::function<void(Ui&)>& segments) {
  constexpr float kMargin = 2;
  auto row = [&](Ui& in) {
    in.horizontal([&](Ui& r) {
      r.style().item_spacing.x = 2;
      segments(r);
    });
  };
  Vec2 content = ui.measure(row);
  Response frame = ui.allocate(content + Vec2{2 * kMargin, 2 * kMargin}, Sense::Hover, "choice frame");
  if (ui.measuring()) return frame.rect;
  Painter p = ui.painter();
  p.fill_rect(frame.rect, e(0), 6);
  p.stroke_rect(frame.rect, e(5), 6, 1);
  ui.child(frame.rect.shrink(kMargin), row);
  return frame.rect;
}

void segmented_choice(Ui& ui, const std::vector<Segment>& segments, std::uint8_t current,
                      std::optional<std::uint8_t>& clicked) {
  ui.horizontal([&](Ui& row) {
    row.style().item_spacing.x = 2;
    // 20 points high whatever the text's line, so the frame around them is 24.
    row.style().interact_height = 20;
    for (const Segment& seg : segments) {
      if (segment_button(row, seg.label, seg.value == current, true, 11.5f, {0, 0}).clicked) clicked = seg.value;
    }
  });
}

void caption_value(Ui& ui, std::string_view caption, std::string_view value, TextFormat value_format) {
  ui.scope([&](Ui& s) {
    s.style().item_spacing.y = 1;
    s.label(caption, {.size = 11.5f, .color = e(8)});
    value_format.size = 14;
    s.label(value, value_format);
  });
}

Response download_link_row(Ui& ui, bool& copied) {
  Response link;
  ui.horizontal([&](Ui& row) {
    link = row.link(links::host_of(links::kDownload), {.size = 13});
    Response b = widgets::button(row, copied ? "Copied" : "Copy link", true, false);
    if (b.clicked) {
      row.context().backend().set_clipboard(links::kDownload);
      copied = true;
    }
  });
  return link;
}

void check_header(Ui& ui, std::string_view name) {
  ui.horizontal([&](Ui& row) {
    Response slot = row.allocate({22, 22}, Sense::Hover, "check");
    Painter p = row.painter();
    Vec2 c = slot.rect.center();
    p.fill_circle(c, 11, e(11));
    p.line(c + Vec2{-5, 0.5f}, c + Vec2{-1.5f, 4}, kWhite, 2.2f);
    p.line(c + Vec2{-1.5f, 4}, c + Vec2{5.5f, -4}, kWhite, 2.2f);
    row.add_space(4);
    row.label(fmt::format("You are on {}", name), {.size = 17, .family = Family::Semibold, .color = e(7)});
  });
}

namespace links {
std::string_view host_of(std::string_view url) {
  if (!util::is_http_url(url)) return {};
  auto at = url.find("://");
  std::string_view rest = url.substr(at + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto u = rest.rfind('@'); u != std::string_view::npos) rest.remove_prefix(u + 1);
  if (!rest.empty() && rest.front() == '[') return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}
}  // namespace links

}  // namespace sk::ui
