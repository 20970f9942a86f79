#pragma once
// What the watched-screen view keeps between frames: the picture converted on
// the processor, the local timing samples, the last show-as choice until it is
// in effect, and the bar's, hint's and fitting's memory.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/pages/watch/timing_overlay.h"
#include "app/ui/ui.h"

namespace sk::window {

struct WatchedState {
  // The processor path's picture.
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
  std::uint64_t picture_serial = 0;
  bool has_texture = false;
  void release_texture() {
    has_texture = false;
    rgba.clear();
    width = height = 0;
  }

  std::uint64_t last_timing_frames = 0;
  // The view took timings in its last frame; the first picture seen after a pause
  // (switch off, another page) was not drawn when it was decoded.
  bool timing_live = false;
  ui::watch::TimingSamples samples;

  struct PendingShow {
    std::string peer;
    bool extended = false;
    double since = 0;
  };
  std::optional<PendingShow> pending_show;
  std::optional<std::string> shown_note;
  std::optional<double> bar_until;
  std::optional<std::pair<float, double>> bar_fade;  // the bar's opacity and when it was last stepped
  std::optional<ui::Rect> bar_rect;
  std::optional<double> hint_since;
  std::optional<std::pair<ui::Vec2, double>> pointer_seen;
  std::uint64_t dropped_seen = 0;
  std::optional<double> dropped_at;
  std::optional<float> fitted_aspect;
  bool menu_open = false;
  bool showing_picture = false;
  bool pointer_on_frame = false;  // the screen window's resize border, set by its host
  bool driving = false;           // the last forwarded frame drove the picture
};

}  // namespace sk::window
