#pragma once
// The bar beside a watched screen: what is being looked at, the hint lines and
// the watch menu with its Mirror/Extend drop-down. The pieces send nothing: they
// read a `WatchBarState` and write the person's choices into `WatchChoices`,
// which the watched-screen view carries out.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/pages/watch/screen_choices.h"
#include "app/ui/ui.h"
#include "core/config/config.h"
#include "core/video/mirror_plan.h"

namespace sk::ui {

// "Sharpest", "Larger text", "More space"; true when the value changed.
bool screen_desk_choice(Ui& ui, ScreenDesk& value);
// "Smooth", "Sharp"; true when the value changed.
bool screen_motion_choice(Ui& ui, ScreenMotion& value);

// One entry of the watch menu; the menu gives the kinds their meaning.
struct MenuEntry {
  std::string label;
  std::string hint;
  std::uint8_t kind = 0;
};
void menu_item_with_hint(std::vector<MenuEntry>& entries, std::string_view label, std::string_view hint,
                         std::uint8_t kind);

namespace watch {

// Whether black-out applies to this watch, and a note to show with it.
struct Blackout {
  bool applies = false;
  std::optional<std::string> note;
};

// What the Mirror/Extend drop-down shows; present only where the choice applies.
using MirrorExtend = ScreenChoices;

struct WatchBarState {
  std::string peer_name;
  std::int32_t monitor = 0;  // -1: a new screen being made
  std::optional<video::MirrorPlan> plan;
  std::optional<std::uint64_t> dropped;
  bool relayed = false;
  std::optional<std::string> stop_chord;
  Blackout blackout;
  bool blackout_allowed = false;
  bool blacked_out = false;
  bool peer_is_mac = false;
  bool can_drive = false;
  bool full_screen = false;
  bool own_window = false;
  bool can_fit = false;
  std::optional<MirrorExtend> mirror_extend;
};

// One frame's choices; cleared by the view before each frame.
struct WatchChoices {
  std::optional<Rect> menu_area;
  bool stop = false;
  bool toggle_full_screen = false;
  bool fit = false;
  std::optional<bool> black_out;
  std::optional<bool> own_window;
  std::optional<ShowAs> show_as;
  std::optional<ScreenDesk> screen_desk;
  std::optional<ScreenMotion> screen_motion;
  bool toggle_maximised = false;  // the grip was double-clicked
};

// "New screen" for -1, else "Screen {monitor + 1}".
std::string screen_name(std::int32_t monitor);

void watch_status_line(Ui& ui, const WatchBarState& state);
void fullscreen_hint(Ui& ui, const WatchBarState& state, bool mirrored);
void watch_menu(Ui& ui, const WatchBarState& state, WatchChoices& choices, bool mirrored);
// The floating panel's body over a watched screen: the status line, the hint
// and the menu; the row lays it out left to right in the panel's frame.
void watch_panel_body(Ui& ui, const WatchBarState& state, WatchChoices& choices);
void watch_panel_row(Ui& ui, const WatchBarState& state, WatchChoices& choices);
// The menu, then the hint, both in their mirrored order: for an area that fills
// from the right, where they read on screen as the hint, then the menu.
void menu_with_hint(Ui& ui, const WatchBarState& state, WatchChoices& choices);
// The top row of a watched screen that shows no picture yet: the status line at
// the left, the hint and the menu at the right end.
Rect watch_top_bar(Ui& ui, const WatchBarState& state, WatchChoices& choices);
void mirror_extend_menu(Ui& ui, const WatchBarState& state, WatchChoices& choices, bool mirrored);
// The drop-down's grid: Show, Screen, the extension note, Desk size, Picture.
void mirror_extend_content(Ui& ui, const WatchBarState& state, WatchChoices& choices);

// The floating bar fades in and out over this many seconds.
inline constexpr double kBarFadeSeconds = 0.15;
// The bar's opacity `elapsed` seconds on from `opacity`, moving towards 1 while
// it is wanted and towards 0 after.
float fade_step(float opacity, bool wanted, double elapsed);
// Draws `body` with the alpha of every colour multiplied by `opacity` (at most 1).
void faded(Ui& ui, float opacity, const std::function<void(Ui&)>& body);

// The window being drawn, as far as the window system has told.
struct ViewportInfo {
  std::optional<float> scale;         // physical pixels per point
  std::optional<Vec2> monitor_size;   // points
  std::optional<Rect> outer_rect;     // points, frame included
};
struct ViewPlace {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ViewPlace&, const ViewPlace&) = default;
};
// The window's centre and its monitor's size in physical pixels; none until
// all three are known.
std::optional<ViewPlace> viewport_geometry(const ViewportInfo& info);

}  // namespace watch
}  // namespace sk::ui
