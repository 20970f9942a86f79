#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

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
  std::optional<double> send;
  if (number != stored && !unlimited) {
    Config corrected = config;
    slider_store(s, number, corrected);
    if (!(corrected == config)) send = number;
  }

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
      double t = (in.pointer->x - r.rect.min.x - 6) / inner;
      double under = sp.step > 0 ? slider_correct(s, number_at(sp, t)) : shortest_under(sp, t, 1.0 / inner);
      number = under;
      send.reset();  // nothing leaves while the drag goes on
      Config next = config;
      slider_store(s, under, next);
      if (released && !(next == config)) send = under;
    }

    float t = float(std::clamp(fraction_of(sp, number), 0.0, 1.0));
    Painter p = row.painter();
    float cy = r.rect.center().y;
    Rect track{{r.rect.min.x + 6, cy - 2}, {r.rect.max.x - 6, cy + 2}};
    p.fill_rect(track, e(0), 2);
    p.fill_rect({track.min, {track.min.x + t * track.width(), track.max.y}}, e(10), 2);
    p.fill_circle({track.min.x + t * track.width(), cy}, 7, r.hovered || held ? e(10) : e(7));
    row.record({ItemKind::Slider, r.id, std::string(label), 13, Family::Proportional, e(10), r.rect, true, dragging,
                slider_value_text(s, number), 0});

    // The value field: typed numbers count when the field is left or Enter pressed.
    auto& buffers = edit_buffers();
    std::uint32_t key = r.id;
    auto it = buffers.find(key);
    std::string text = it != buffers.end() ? it->second : number_text(number);
    Response f = row.text_field(std::string(label) + " value", text, 64);
    bool editing = f.focused || f.changed;
    if (editing && !f.clicked) {
      buffers[key] = text;
    } else if (it != buffers.end() || f.clicked) {
      buffers.erase(key);
      char* end = nullptr;
      std::string trimmed = text;
      double typed = std::strtod(trimmed.c_str(), &end);
      if (end && end != trimmed.c_str() && std::isfinite(typed)) {
        double c = slider_correct(s, typed);
        Config next = config;
        slider_store(s, c, next);
        if (!(next == config)) send = c;
      }
    }
    row.label(sp.unit, {.size = 13, .color = e(8)});
  });
  if (ui.measuring() || !send) return;
  double n = *send;
  send_settings_edit(core, [&](Config& c) { slider_store(s, n, c); });
}

}  // namespace sk::ui::settings
