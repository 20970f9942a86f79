#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "app/pages/settings/settings.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

namespace sk::ui::settings {

using theme::e;

namespace {

constexpr SliderSpec kSpecs[] = {
    {0.1, 10, 0, true, "\u00D7"},  {0.1, 10, 0, true, "\u00D7"}, {0.25, 3, 0.05, false, "\u00D7"},
    {0, 300, 10, false, " px"},    {0, 1000, 50, false, " ms"},  {0, 1000, 50, false, " ms"},
    {8, 200, 4, false, " px"},     {0, 90, 5, false, " %"},      {1, 512, 1, true, " MB"},
};

std::uint64_t whole(double n) {
  if (!(n > 0)) return 0;
  if (n >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return std::uint64_t(n);
}

int step_decimals(double step) {
  int d = 0;
  while (d < 6 && std::abs(step * std::pow(10.0, d) - std::round(step * std::pow(10.0, d))) > 1e-9) ++d;
  return d;
}

double round_to(double x, int decimals) {
  double m = std::pow(10.0, decimals);
  return std::round(x * m) / m;
}

// The text of the value field (without the unit): at most three decimals.
std::string number_text(double n) {
  std::string s = fmt::format("{:.3f}", n);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

double fraction_of(const SliderSpec& sp, double n) {
  if (sp.log) return std::log(n / sp.lo) / std::log(sp.hi / sp.lo);
  return (n - sp.lo) / (sp.hi - sp.lo);
}

double number_at(const SliderSpec& sp, double t) {
  t = std::clamp(t, 0.0, 1.0);
  if (sp.log) return sp.lo * std::pow(sp.hi / sp.lo, t);
  return sp.lo + t * (sp.hi - sp.lo);
}

// Under the pointer without a step: the number with the fewest decimals that
// still lies within the pixel the pointer is on.
double shortest_under(const SliderSpec& sp, double t, double pixel) {
  double v = number_at(sp, t);
  double a = number_at(sp, t - pixel / 2), b = number_at(sp, t + pixel / 2);
  for (int d = 0; d <= 6; ++d) {
    double r = round_to(v, d);
    if (r >= a && r <= b && r >= sp.lo && r <= sp.hi) return r;
  }
  return v;
}

// The value field's text while the person edits it, by slider id.
std::unordered_map<std::uint32_t, std::string>& edit_buffers() {
  static std::unordered_map<std::uint32_t, std::string> buffers;
  return buffers;
}

// A press on the value field, by slider id, while the button is held: where it
// went down and the number then. It becomes a drag once the pointer has gone
// sideways far enough; until then the press is the field's, for typing.
struct FieldPress {
  float from_x = 0;
  double from_number = 0;
  bool dragging = false;
};
constexpr float kDragStart = 3;
std::unordered_map<std::uint32_t, FieldPress>& field_presses() {
  static std::unordered_map<std::uint32_t, FieldPress> presses;
  return presses;
}

// The number under a place on the track, as a fraction of it: on a step, or
// the shortest decimal within the point the place stands for.
double number_on_track(SliderSetting s, double t, float inner) {
  const SliderSpec& sp = slider_spec(s);
  return sp.step > 0 ? slider_correct(s, number_at(sp, t)) : shortest_under(sp, t, 1.0 / inner);
}

}  // namespace

const SliderSpec& slider_spec(SliderSetting s) { return kSpecs[std::size_t(s)]; }

double slider_number(SliderSetting s, const Config& c) {
  switch (s) {
    case SliderSetting::ScrollScaleY: return c.scroll_scale_y;
    case SliderSetting::ScrollScaleX: return c.scroll_scale_x;
    case SliderSetting::PointerSpeed: return c.pointer_speed;
    case SliderSetting::EdgeResistance: return c.edge_resistance;
    case SliderSetting::SwitchDelay: return double(c.switch_delay_ms);
    case SliderSetting::DoubleTap: return double(c.switch_double_tap_ms);
    case SliderSetting::CornerSize: return c.dead_corner_px;
    case SliderSetting::DimInactive: return c.dim_inactive * 100;
    case SliderSetting::MaxClipboard: return double(c.max_clipboard_mb);
  }
  return 0;
}

void slider_store(SliderSetting s, double n, Config& c) {
  switch (s) {
    case SliderSetting::ScrollScaleY: c.scroll_scale_y = n; break;
    case SliderSetting::ScrollScaleX: c.scroll_scale_x = n; break;
    case SliderSetting::PointerSpeed: c.pointer_speed = n; break;
    case SliderSetting::EdgeResistance: c.edge_resistance = n; break;
    case SliderSetting::SwitchDelay: c.switch_delay_ms = whole(n); break;
    case SliderSetting::DoubleTap: c.switch_double_tap_ms = whole(n); break;
    case SliderSetting::CornerSize: c.dead_corner_px = n; break;
    case SliderSetting::DimInactive: c.dim_inactive = n / 100; break;
    case SliderSetting::MaxClipboard: c.max_clipboard_mb = whole(n); break;
  }
}

double slider_correct(SliderSetting s, double n) {
  const SliderSpec& sp = slider_spec(s);
  // A number that is no number takes the setting's default.
  if (!std::isfinite(n)) n = slider_number(s, Config{});
  n = std::clamp(n, sp.lo, sp.hi);
  if (sp.step > 0) {
    double k = std::round((n - sp.lo) / sp.step);  // halves away from zero
    n = std::clamp(round_to(sp.lo + k * sp.step, step_decimals(sp.step)), sp.lo, sp.hi);
  }
  return n;
}

double slider_key_step(SliderSetting s, double n, int direction) {
  const SliderSpec& sp = slider_spec(s);
  if (sp.step > 0) return slider_correct(s, n + direction * sp.step);
  constexpr double kPart = 0.01;
  return shortest_under(sp, fraction_of(sp, n) + direction * kPart, kPart);
}

std::string slider_value_text(SliderSetting s, double n) { return number_text(n) + slider_spec(s).unit; }

void slider_label(Ui& ui, std::string_view text) {
  Response cell = ui.allocate({148, 24}, Sense::Hover, "slider label");
  if (ui.measuring()) return;
  ui.child(cell.rect, [&](Ui& c) {
    Vec2 ts = c.context().backend().measure_text(text, 13, Family::Proportional, 0);
    c.add_space((24 - ts.y) / 2);
    row_caption(c, text);
  });
}

void slider_row(Ui& ui, std::string_view label, SliderSetting s, const Config& config, core::CoreHandle& core) {
  const SliderSpec& sp = slider_spec(s);
  double stored = slider_number(s, config);
  double number = slider_correct(s, stored);
  // No limit is stored above the range: shown at its end, never corrected.
  bool unlimited = s == SliderSetting::MaxClipboard && stored > sp.hi;
  // What leaves in this frame, in order, each as an edit of its own; `after`
  // is the settings once those are in.
  std::vector<double> sends;
  std::optional<Config> after;
  auto offer = [&](double n) {
    const Config& before = after ? *after : config;
    Config next = before;
    slider_store(s, n, next);
    if (next == before) return;
    after = std::move(next);
    sends.push_back(n);
  };
  auto hold_back = [&] {
    sends.clear();
    after.reset();
  };
  if (number != stored && !unlimited) offer(number);

  ui.horizontal([&](Ui& row) {
    slider_label(row, label);
    float avail = row.available_width();
    float track_w = std::max(60.f, avail - 8 - 64 - 8 - 36);
    Response r = row.allocate({track_w, row.style().interact_height}, Sense::Click, label, true);
    if (row.measuring()) {
      row.allocate({64, row.style().interact_height}, Sense::Hover);
      row.label(sp.unit);
      return;
    }
    const Input& in = row.context().input();
    bool held = row.context().active() == r.id;
    bool dragging = held && in.primary_down && !in.primary_released;
    bool released = held && in.primary_released;
    float inner = r.rect.width() - 12;
    if ((dragging || released) && in.pointer && inner > 0) {
      double under = number_on_track(s, (in.pointer->x - r.rect.min.x - 6) / inner, inner);
      number = under;
      hold_back();  // nothing leaves while the drag goes on
      if (released) offer(under);
    }

    // The value field dragged sideways moves the number as the track would.
    std::uint32_t key = r.id;
    auto& presses = field_presses();
    auto press = presses.find(key);
    if (press != presses.end() && (!in.pointer || !(in.primary_down || in.primary_released))) {
      presses.erase(press);
      press = presses.end();
    }
    bool field_dragged = false;
    if (press != presses.end() && in.pointer && inner > 0) {
      FieldPress& fp = press->second;
      float dx = in.pointer->x - fp.from_x;
      if (!fp.dragging && std::abs(dx) >= kDragStart) {
        fp.dragging = true;
        edit_buffers().erase(key);  // what the press put in the field is not typed
      }
      if (fp.dragging) {
        field_dragged = true;
        double under = number_on_track(s, fraction_of(sp, fp.from_number) + dx / inner, inner);
        number = under;
        hold_back();
        if (in.primary_released) offer(under);
      }
      if (in.primary_released) presses.erase(press);
    }

    // Left and Right move a focused slider a step, each press sent at once.
    if (r.focused && !held && !field_dragged) {
      for (Key k : in.keys) {
        if (k != Key::Left && k != Key::Right) continue;
        double next = slider_key_step(s, number, k == Key::Right ? 1 : -1);
        if (next == number) continue;
        number = next;
        offer(next);
      }
    }

    float t = float(std::clamp(fraction_of(sp, number), 0.0, 1.0));
    Painter p = row.painter();
    float cy = r.rect.center().y;
    Rect track{{r.rect.min.x + 6, cy - 2}, {r.rect.max.x - 6, cy + 2}};
    p.fill_rect(track, e(0), 2);
    p.fill_rect({track.min, {track.min.x + t * track.width(), track.max.y}}, e(10), 2);
    p.fill_circle({track.min.x + t * track.width(), cy}, 7, r.hovered || held || field_dragged ? e(10) : e(7));
    row.record({ItemKind::Slider, r.id, std::string(label), 13, Family::Proportional, e(10), r.rect, true,
                dragging || field_dragged, slider_value_text(s, number), 0});

    std::string field_id = std::string(label) + " value";
    if (field_dragged) {
      // Not the text field while it drags: the toolkit lets go of its typing.
      Response face = row.allocate({64, row.style().interact_height}, Sense::Hover, field_id);
      std::string shown = number_text(number);
      p.fill_rect(face.rect, row.style().field_fill, row.style().corner_radius);
      p.stroke_rect(face.rect, row.style().border[2], row.style().corner_radius, 1);
      Vec2 ts = row.context().backend().measure_text(shown, 13, Family::Proportional, 0);
      p.text({face.rect.min.x + 6, face.rect.center().y - ts.y / 2}, shown, 13, Family::Proportional,
             row.style().text);
      row.record({ItemKind::Field, face.id, shown, 13, Family::Proportional, row.style().text, face.rect, true, false,
                  {}, 0});
      row.set_cursor(CursorShape::ResizeEW);
    } else {
      // The value field: typed numbers count when the field is left or Enter pressed.
      auto& buffers = edit_buffers();
      auto it = buffers.find(key);
      std::string text = it != buffers.end() ? it->second : number_text(number);
      Response f = row.text_field(field_id, text, 64);
      // A press in a field being typed into stays the field's (it selects).
      if (f.hovered && in.primary_pressed && in.pointer && it == buffers.end())
        presses[key] = {in.pointer->x, number, false};
      bool editing = f.focused || f.changed;
      if (editing && !f.clicked) {
        buffers[key] = text;
      } else if (it != buffers.end() || f.clicked) {
        buffers.erase(key);
        char* end = nullptr;
        double typed = std::strtod(text.c_str(), &end);
        if (end && end != text.c_str() && std::isfinite(typed)) offer(slider_correct(s, typed));
      }
    }
    row.label(sp.unit, {.size = 13, .color = e(8)});
  });
  if (ui.measuring()) return;
  for (double n : sends) send_settings_edit(core, [&](Config& c) { slider_store(s, n, c); });
}

}  // namespace sk::ui::settings
