/*
 * Numbers the streams of a watcher, sets the bit rate and picture caps for a route, and queues
 * encoded frames for sending. Stream counters are shared by the whole process and guarded by a
 * mutex only while they are looked up. The queue keeps what it holds decodable: once a needed
 * frame is lost, frames are refused until a keyframe arrives.
 */
#include "core/video/outgoing.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/base/kept.h"

namespace sk::video {

StreamNumber next_stream_number(const std::string& watcher, std::uint32_t screen) {
  using Counter = std::atomic<std::uint64_t>;
  static std::mutex mu;
  static Kept<std::map<std::pair<std::string, std::uint32_t>, std::shared_ptr<Counter>>> counters;
  std::shared_ptr<Counter> c;
  {
    std::lock_guard lock(mu);
    auto& slot = (*counters)[{watcher, screen}];
    if (!slot) slot = std::make_shared<Counter>(0);
    // The copy shares ownership, so the counter can be used after the lock is released.
    c = slot;
  }
  // Outside the lock: two starts at once still get different numbers.
  const std::uint64_t value = c->fetch_add(16) + 16;
  return {std::move(c), value};
}

RateBounds rate_bounds(StreamRoute route) {
  switch (route) {
    case StreamRoute::Direct: return {1'000'000, 20'000'000};
    case StreamRoute::OwnRelay: return {300'000, 4'400'000};
    case StreamRoute::PublicRelay: break;
  }
  return {300'000, 1'200'000};
}

std::uint32_t start_bit_rate(const MirrorPlan& plan, std::string_view codec, StreamRoute route) {
  const RateBounds b = rate_bounds(route);
  // Multiplied as doubles, since the product of large sides would overflow 32 bits.
  const double estimate = double(plan.width) * plan.height * plan.fps * 0.07 * plan.detail / 100.0;
  const auto c = static_cast<std::uint32_t>(std::clamp(estimate, double(b.lowest), double(b.highest)));
  const double factor = codec == "hevc" ? 0.65 : 1.0;
  const auto scaled = static_cast<std::uint32_t>(double(c) * factor);
  // The floor comes first, then the held estimate as a cap: 1,000,000 for "hevc" scales to 650,000
  // and is raised back to 1,000,000.
  return std::min(std::max(scaled, b.lowest), c);
}

bool fits_route_caps(const MirrorPlan& plan, StreamRoute route) {
  if (route == StreamRoute::Direct) return true;
  const bool own = route == StreamRoute::OwnRelay;
  const std::uint32_t long_cap = own ? 1920 : 1280, short_cap = own ? 1080 : 720, fps_cap = own ? 30 : 15;
  // Comparing long and short sides lets a portrait picture pass under the same caps as a landscape
  // one.
  const std::uint32_t long_side = std::max(plan.width, plan.height), short_side = std::min(plan.width, plan.height);
  return long_side <= long_cap && short_side <= short_cap && plan.fps <= fps_cap;
}

}  // namespace sk::video

namespace sk::stats {

bool push_frame(video::FrameQueue& q, video::OutFrame frame) {
  if (frame.keyframe()) {
    // A keyframe needs nothing before it, so the queued frames are given up and it goes out
    // sooner.
    q.dropped += q.frames.size();
    q.frames.clear();
    q.waiting_for_keyframe = false;
    q.keyframe_asked = false;
    q.frames.push_back(std::move(frame));
    return true;
  }
  if (q.waiting_for_keyframe) {
    q.dropped += 1;
    return false;
  }
  if (q.frames.size() >= q.max_len) {
    // The search runs from the front, so the oldest discardable frame goes; no later frame refers
    // to it, and the rest still decode.
    auto old = std::find_if(q.frames.begin(), q.frames.end(), [](const video::OutFrame& f) { return f.discardable(); });
    if (old != q.frames.end()) {
      q.frames.erase(old);
      q.dropped += 1;
    } else if (frame.discardable()) {
      q.dropped += 1;
      return false;
    } else {
      // Later frames would refer to one that never went: start again at a keyframe.
      q.dropped += q.frames.size() + 1;
      // The queued frames go as well, and the asked mark is cleared because this is a new wait for
      // a keyframe.
      q.frames.clear();
      q.waiting_for_keyframe = true;
      q.keyframe_asked = false;
      return false;
    }
  }
  q.frames.push_back(std::move(frame));
  return true;
}

}  // namespace sk::stats
