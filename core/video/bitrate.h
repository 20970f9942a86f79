#pragma once
// The bitrate of an outgoing screen stream follows the path's queueing delay: a
// round trip well above the smallest one seen lately means packets wait somewhere,
// and the encoder is asked for less; a run of quiet reports asks for more again.

#include <cstdint>
#include <optional>
#include <utility>

namespace sk::video {

// The smallest round trip of a window of reports.
struct RttWindow {
  bool has_value = false;
  std::uint32_t min_ms = 0;
  friend bool operator==(const RttWindow&, const RttWindow&) = default;
};

// One per outgoing screen stream; the screen-sharing side sets the ceiling, floor,
// starting bitrate and both gate values.
struct RateControl {
  RttWindow previous;
  RttWindow current;
  std::uint32_t ceiling = 0;  // bits per second
  std::uint32_t floor = 0;
  std::uint32_t bitrate = 0;
  std::uint32_t good_reports = 0;
  std::uint32_t window_reports = 0;
  bool relay_mode = false;
  std::uint8_t gate_top = 0;
  std::uint8_t gate = 0;
  friend bool operator==(const RateControl&, const RateControl&) = default;
};

struct RateReport {
  std::optional<std::uint32_t> rtt_ms;  // the largest among the watchers, when any is known
  bool back_off = false;
  bool relay_step_down = false;
};

inline constexpr std::uint32_t kRttWindowReports = 20;

// One step: whether the bitrate changed, and the bitrate now.
std::pair<bool, std::uint32_t> adapt_bitrate(RateControl& rc, const RateReport& report);

}  // namespace sk::video
