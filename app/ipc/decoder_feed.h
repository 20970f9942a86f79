#pragma once
// What a thin window's client shares with its decoder thread: the stream the
// decoder is set up for, that stream's receive buffer, the arrival times of the
// last pictures, and a counter the decoder thread waits on.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "core/status/status.h"
#include "core/video/receiver.h"

namespace sk::core {

inline constexpr std::size_t kTimingRing = 32;

struct DecoderFeed {
  std::mutex mu;
  std::optional<std::uint64_t> stream;  // guarded by mu
  video::StreamReceiver receiver;       // guarded by mu
  std::deque<std::pair<std::uint64_t, std::chrono::steady_clock::time_point>> timing;  // guarded by mu

  std::atomic<std::uint32_t> wake{0};  // the decoder thread waits on it

  // The window decoder: given the watched screen of each new View (or none),
  // it starts, keeps or stops its thread and sets the stream up.
  std::function<void(DecoderFeed&, const std::optional<ui::Watching>&)> watch;
};

// A picture of kind 1: routed to the receive buffer when it is of the stream set
// up; true when a keyframe must be asked for.
struct VideoHeader {
  std::uint64_t stream = 0;
  std::uint64_t seq = 0;
  std::uint32_t value = 0;
  bool key = false;
};
inline constexpr std::size_t kVideoHeader = 22;
std::optional<VideoHeader> read_video_header(std::string_view payload);
bool route_video_frame(DecoderFeed& feed, const VideoHeader& h, std::string_view picture);

}  // namespace sk::core
