#pragma once
// The window's look: two fifteen-colour palettes (dark and light), the widget
// visuals made from them, the two shadows, the appearance setting, and the
// program icon, which is drawn here at any size rather than loaded.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/ui/ui.h"

namespace sk::ui::theme {

using Palette = std::array<Color, 15>;
const Palette& palette(bool light);

// The process-wide light-theme flag, read by every view as it draws.
bool light();
void set_light(bool on);
// Entry i of the palette in force.
Color e(int i);

// Per channel round(a + (b - a) * t), held in 0..255, alpha 255.
Color blend(Color a, Color b, float t);

struct Shadow {
  Vec2 offset;
  float blur = 0;
  float spread = 0;
  Color color;
};
// (small, large)
std::pair<Shadow, Shadow> shadows(bool light);

// Everything the visual style of one variant sets.
struct Visuals {
  bool light = false;
  Color text, window_fill, window_border, panel_fill, faint_bg, extreme_bg, code_bg, hyperlink, warn_text;
  Color cursor, selection_stroke, selection_fill;
  float cursor_width = 1.5f;
  float window_radius = 8, menu_radius = 8, widget_radius = 6;
  Shadow window_shadow, popup_shadow;
  bool slider_trailing_fill = true;
  // Widget states: not interactive, inactive, hovered, active, open.
  struct State {
    Color fill, weak_fill, border, fg;
  };
  State noninteractive, inactive, hovered, active, open;
};
Visuals install_style(const Palette& p, bool light);

// The facade's layout style for a variant, at the given spacing.
Style facade_style(const Visuals& v);

// How the text styles of the window are sized.
struct TextStyles {
  float heading = 14, body = 13, button = 13, small = 11.5f, monospace = 12;
};
inline constexpr TextStyles kTextStyles{};

enum class Preference : std::uint8_t { System, Light, Dark };

// The toolkit's theme preference, written only when it differs.
struct ThemeState {
  Preference preference = Preference::System;
  std::optional<bool> system_light;  // what the system says, when known
  int writes = 0;                    // how often the preference was written
};
// appearance: 0 system, 1 light, 2 dark (anything else counts as system). Sets the
// light-theme flag from the variant in force; the fallback for an unknown system
// theme is dark.
void apply_appearance(ThemeState& state, std::uint8_t appearance);

// The program icon as N x N RGBA pixels, rows from the top.
std::vector<std::uint8_t> draw_icon(int n);

}  // namespace sk::ui::theme
