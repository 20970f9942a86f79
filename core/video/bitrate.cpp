#include "core/video/bitrate.h"

#include <algorithm>
#include <limits>

namespace sk::video {

namespace {
constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();

std::uint32_t clamp32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min(v, kMax)); }

bool congested_by(RateControl& rc, std::uint32_t r) {
  if (!rc.current.has_value || r < rc.current.min_ms) rc.current.min_ms = r;
  rc.current.has_value = true;
  const std::uint32_t base =
      rc.previous.has_value ? std::min(rc.previous.min_ms, rc.current.min_ms) : rc.current.min_ms;
  const std::uint32_t threshold = std::max(clamp32(std::uint64_t{base} * 3 / 2), clamp32(std::uint64_t{base} + 20));
  return r > threshold;
}

void decrease(RateControl& rc, std::uint32_t lowest) {
  rc.good_reports = 0;
  if (rc.bitrate <= lowest) {
    const std::uint8_t gate_floor = std::min<std::uint8_t>(rc.gate_top, 5);
    rc.gate = std::max<std::uint8_t>(rc.gate / 2, gate_floor);
  }
  rc.bitrate = std::max(clamp32(std::uint64_t{rc.bitrate} * 7 / 10), lowest);
}

void increase(RateControl& rc) {
  if (++rc.good_reports <= 1) return;
  if (rc.gate < rc.gate_top) {
    rc.good_reports = 0;
    // A closed gate of 0 would stay 0 when doubled, and the bitrate would never rise.
    const unsigned doubled = rc.gate == 0 ? 1u : std::min(2u * rc.gate, 255u);
    rc.gate = static_cast<std::uint8_t>(std::min<unsigned>(doubled, rc.gate_top));
    return;
  }
  if (rc.bitrate >= rc.ceiling) return;
  rc.good_reports = 0;
  const std::uint64_t step = std::max<std::uint64_t>(1, rc.ceiling / 16);
  rc.bitrate = static_cast<std::uint32_t>(std::min<std::uint64_t>(rc.ceiling, std::uint64_t{rc.bitrate} + step));
}
}  // namespace

std::pair<bool, std::uint32_t> adapt_bitrate(RateControl& rc, const RateReport& report) {
  const std::uint32_t before = rc.bitrate;
  if (++rc.window_reports > kRttWindowReports) {
    rc.previous = rc.current;
    rc.current = RttWindow{};
    rc.window_reports = 1;
  }
  const bool congested = report.rtt_ms && congested_by(rc, *report.rtt_ms);
  const std::uint32_t lowest = std::min(rc.floor, rc.ceiling);
  if (!report.relay_step_down) {
    rc.relay_mode = false;
    if (congested || report.back_off) decrease(rc, lowest);
    else increase(rc);
  } else {
    const bool was = rc.relay_mode;
    rc.relay_mode = true;
    // While the step-down lasts the bitrate never rises.
    if (congested || report.back_off || !was) decrease(rc, lowest);
    else rc.good_reports = 0;
  }
  return {rc.bitrate != before, rc.bitrate};
}

}  // namespace sk::video
