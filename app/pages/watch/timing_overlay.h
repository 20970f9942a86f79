#pragma once
// The line over a watched screen's picture that says where a frame's time goes,
// from the capture there to the drawing here, with the stream's rate.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/ui/ui.h"
#include "core/status/status.h"

namespace sk::watch_stats {

struct TimingStage {
  std::string_view name;
  std::optional<float> ms;  // none when not known
};

// "capture 4 ms · … · total 12 ms · 60 fps · 8.0 Mbit/s"; empty with nothing to say.
// Whole milliseconds round half to even; the total is there for two stages or more.
std::string frame_timing(std::span<const TimingStage> stages, bool show_fps, float fps, bool show_bitrate,
                         std::uint32_t bitrate_kbps);

}  // namespace sk::watch_stats

namespace sk::ui::watch {

inline constexpr std::size_t kTimingSamples = 60;

// The last 60 local samples, in milliseconds.
struct TimingSamples {
  std::deque<float> wait, decode, draw;
  void clear() { wait.clear(), decode.clear(), draw.clear(); }
};
// Adds a sample that is finite and not negative, dropping the oldest of 60.
void add_sample(std::deque<float>& series, float ms);

std::string timing_line(const Watching& w, const std::optional<Link>& link, const TimingSamples& s);
// The line at the picture's top-left corner on its dark backdrop.
void draw_timing_overlay(Ui& ui, Rect picture, const std::string& line);

}  // namespace sk::ui::watch
