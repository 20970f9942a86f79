#pragma once
// What the sender of a screen stream keeps per watcher: the frames waiting to go
// (a short queue that drops rather than piles up), the number each started stream
// is known by, and the bit rates a new capture starts at and stays within.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/video/coding.h"
#include "core/video/mirror_plan.h"
#include "core/video/streams.h"

namespace sk::video {

// One encoded frame as a capture hands it to its watchers; the bytes are shared.
struct OutFrame {
  std::shared_ptr<const EncodedFrame> frame;
  std::uint32_t number = 0;  // counts up per capture
  bool keyframe() const { return frame->keyframe; }
  bool discardable() const { return frame->droppable; }
};

// The frames one watcher has not been sent yet.
struct FrameQueue {
  std::deque<OutFrame> frames;
  std::size_t max_len = 2;
  std::uint64_t dropped = 0;
  bool waiting_for_keyframe = true;  // a new watcher starts at a keyframe
  bool keyframe_asked = false;
};

// The stream counter of a watcher's screen and the number the new stream takes: 16
// more than the last one handed out for the same pair, in this process. The counter
// always holds the latest number, so a stream can read whether a newer one started.
struct StreamNumber {
  std::shared_ptr<std::atomic<std::uint64_t>> counter;
  std::uint64_t value = 0;
};
StreamNumber next_stream_number(const std::string& watcher, std::uint32_t screen);

// The lowest and highest bit rate of a stream on that route.
struct RateBounds {
  std::uint32_t lowest = 0;
  std::uint32_t highest = 0;
};
RateBounds rate_bounds(StreamRoute route);
// The rate a new capture's encoder starts at: the plan's estimate within the route's
// bounds, times 0.65 for "hevc", never below the lowest bound nor above the estimate held.
// The rate control never goes above it either.
std::uint32_t start_bit_rate(const MirrorPlan& plan, std::string_view codec, StreamRoute route);
// Whether a picture fits the size and frame-rate caps of the route.
bool fits_route_caps(const MirrorPlan& plan, StreamRoute route);

}  // namespace sk::video

namespace sk::stats {
// Queues the frame for a watcher; false when it was dropped instead.
bool push_frame(video::FrameQueue& q, video::OutFrame frame);
}  // namespace sk::stats
