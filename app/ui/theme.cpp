/*
 * Holds the dark and light palettes and derives the window's looks from them. A stored preference
 * and the system's setting decide one process-wide light flag, which e() reads to pick a palette.
 * install_style() assigns palette entries to roles, and facade_style() copies the roles the facade
 * needs into its own style. The application icon is drawn here too, from shapes computed at any
 * size, with fixed colours that don't follow the theme.
 */
#include "app/ui/theme.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace sk::ui::theme {

namespace {
// Entries are used by position, so both palettes must keep the same order: entry 7 is the text
// colour and entry 10 the accent in either one.
constexpr Palette kDark = {{
    {13, 15, 19, 255},    {21, 24, 30, 255},    {27, 31, 39, 255},    {35, 40, 51, 255},    {43, 49, 61, 255},
    {39, 44, 54, 255},    {55, 62, 76, 255},    {231, 234, 240, 255}, {150, 158, 173, 255}, {122, 131, 149, 255},
    {92, 124, 250, 255},  {51, 201, 139, 255},  {224, 161, 60, 255},  {229, 85, 88, 255},   {37, 197, 221, 255},
}};
constexpr Palette kLight = {{
    {233, 235, 241, 255}, {243, 244, 248, 255}, {255, 255, 255, 255}, {240, 242, 247, 255}, {228, 232, 240, 255},
    {217, 221, 230, 255}, {188, 195, 208, 255}, {17, 21, 28, 255},    {90, 99, 115, 255},   {111, 120, 137, 255},
    {59, 91, 219, 255},   {11, 125, 79, 255},   {154, 107, 6, 255},   {204, 43, 49, 255},   {13, 127, 146, 255},
}};
// Relaxed access is enough, as the flag publishes no other data and the palettes are constants.
std::atomic<bool> g_light{false};

// Clamped before the conversion, because converting a float outside the byte's range is undefined.
std::uint8_t channel(float v) { return std::uint8_t(std::clamp(std::round(v), 0.f, 255.f)); }
}  // namespace

const Palette& palette(bool light) { return light ? kLight : kDark; }
bool light() { return g_light.load(std::memory_order_relaxed); }
void set_light(bool on) { g_light.store(on, std::memory_order_relaxed); }
// Reads the flag on each call, so a theme change shows at the next lookup. An index outside 0 to
// 14 gives the nearest end entry.
Color e(int i) { return palette(light())[std::size_t(std::clamp(i, 0, 14))]; }

Color blend(Color a, Color b, float t) {
  return {channel(a.r + (b.r - a.r) * t), channel(a.g + (b.g - a.g) * t), channel(a.b + (b.b - a.b) * t), 255};
}

std::pair<Shadow, Shadow> shadows(bool light) {
  if (light) return {{{0, 1}, 3, 0, {27, 36, 58, 20}}, {{0, 4}, 16, 0, {20, 28, 48, 40}}};
  return {{{0, 1}, 3, 0, {0, 0, 0, 56}}, {{0, 4}, 16, 0, {0, 0, 0, 112}}};
}

// The flag chooses only the shadows and the recorded mode; the caller must pass the palette that
// matches it.
Visuals install_style(const Palette& p, bool light) {
  Visuals v;
  v.light = light;
  v.text = p[7];
  v.window_shadow = v.popup_shadow = shadows(light).second;
  v.window_fill = p[2];
  v.window_border = p[5];
  v.panel_fill = p[1];
  v.faint_bg = p[2];
  v.extreme_bg = p[0];
  v.code_bg = p[0];
  v.hyperlink = p[10];
  v.warn_text = p[12];
  v.cursor = p[10];
  v.selection_stroke = p[10];
  // Mixed into an opaque colour: in the dark palette 34% of the way from {13, 15, 19} to {92, 124,
  // 250} gives {40, 52, 98}.
  v.selection_fill = blend(p[0], p[10], 0.34f);
  v.noninteractive = {p[2], p[2], p[5], p[8]};
  v.inactive = {p[0], p[2], p[5], p[7]};
  v.hovered = {p[0], p[3], p[6], p[7]};
  v.active = {p[10], p[4], p[10], p[7]};
  v.open = {p[2], p[3], p[6], p[7]};
  return v;
}

Style facade_style(const Visuals& v) {
  Style s;
  s.text = v.text;
  s.accent = v.hyperlink;
  // The state arrays are indexed 0 at rest, 1 hovered, 2 active.
  s.weak_fill[0] = v.inactive.weak_fill;
  s.weak_fill[1] = v.hovered.weak_fill;
  s.weak_fill[2] = v.active.weak_fill;
  s.border[0] = v.inactive.border;
  s.border[1] = v.hovered.border;
  s.border[2] = v.active.border;
  s.disabled_text = v.noninteractive.fg;
  s.field_fill = v.extreme_bg;
  s.selection_fill = v.selection_fill;
  s.popup_fill = v.window_fill;
  s.popup_border = v.window_border;
  s.corner_radius = v.widget_radius;
  s.shadow = v.popup_shadow.color;
  s.shadow_offset = v.popup_shadow.offset;
  s.shadow_blur = v.popup_shadow.blur;
  return s;
}

void apply_appearance(ThemeState& state, std::uint8_t appearance) {
  // Any value other than 1 or 2 follows the system.
  Preference want = appearance == 1 ? Preference::Light : appearance == 2 ? Preference::Dark : Preference::System;
  if (state.preference != want) {
    state.preference = want;
    ++state.writes;
  }
  // An unknown system setting counts as dark. This runs even when the preference is unchanged, so
  // a switch of the system's own theme is picked up.
  bool is_light = want == Preference::Light || (want == Preference::System && state.system_light.value_or(false));
  set_light(is_light);
}

namespace {
struct Sample {
  Color color;
  bool hit = false;
};

// Signed-distance test for a rounded rectangle given in unit coordinates.
bool in_round_rect(float x, float y, float x0, float y0, float x1, float y1, float r) {
  // Finds the nearest point of the rectangle shrunk by the radius; the point is inside when it
  // lies within the radius of that. The very corner of a shape with radius 0.05 is 0.05 off on
  // both axes, and 0.005 exceeds 0.0025, so it is cut away.
  float cx = std::clamp(x, x0 + r, x1 - r);
  float cy = std::clamp(y, y0 + r, y1 - r);
  float dx = x - cx, dy = y - cy;
  return x >= x0 && x <= x1 && y >= y0 && y <= y1 && dx * dx + dy * dy <= r * r;
}

// The icon's shapes, topmost first: a pointer dot bridging two screens on a
// rounded accent tile.
Sample icon_at(float x, float y) {
  const Color tile{59, 91, 219, 255}, screen{255, 255, 255, 255}, dot{51, 201, 139, 255}, stand{200, 212, 250, 255};
  // The dot reaches from 0.415 to 0.585 across and so overlaps both screens, which end at 0.46 and
  // start at 0.54; it must be tested before them.
  float dx = x - 0.5f, dy = y - 0.47f;
  if (dx * dx + dy * dy <= 0.085f * 0.085f) return {dot, true};
  if (in_round_rect(x, y, 0.14f, 0.28f, 0.46f, 0.62f, 0.05f)) return {screen, true};
  if (in_round_rect(x, y, 0.54f, 0.28f, 0.86f, 0.62f, 0.05f)) return {screen, true};
  if (in_round_rect(x, y, 0.26f, 0.68f, 0.74f, 0.74f, 0.03f)) return {stand, true};
  if (in_round_rect(x, y, 0.02f, 0.02f, 0.98f, 0.98f, 0.22f)) return {tile, true};
  return {};
}
}  // namespace

// Takes nine samples per pixel in a 3 by 3 grid to smooth the edges, and returns rows of RGBA
// bytes from the top; a size of zero or less gives an empty vector.
std::vector<std::uint8_t> draw_icon(int n) {
  if (n <= 0) return {};
  std::vector<std::uint8_t> px(std::size_t(n) * std::size_t(n) * 4, 0);
  for (int py = 0; py < n; ++py) {
    for (int pxl = 0; pxl < n; ++pxl) {
      float r = 0, g = 0, b = 0;
      int covered = 0;
      for (int ky = 0; ky < 3; ++ky) {
        for (int kx = 0; kx < 3; ++kx) {
          Sample s = icon_at((pxl + (kx + 0.5f) / 3) / n, (py + (ky + 0.5f) / 3) / n);
          if (!s.hit) continue;
          ++covered;
          r += s.color.r;
          g += s.color.g;
          b += s.color.b;
        }
      }
      std::uint8_t* o = &px[(std::size_t(py) * std::size_t(n) + std::size_t(pxl)) * 4];
      if (covered == 0) continue;
      // Colour is averaged over the samples that hit, not all nine, so edge pixels don't darken;
      // coverage goes into alpha alone. Four hits of nine give an alpha of 113.
      o[0] = channel(r / covered);
      o[1] = channel(g / covered);
      o[2] = channel(b / covered);
      o[3] = channel(covered * 255.f / 9);
    }
  }
  return px;
}

}  // namespace sk::ui::theme
