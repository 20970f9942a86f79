#pragma once
// What a thin window's client shares with its decoder thread: the screen and
// stream the decoder is set up for, that stream's receive buffer, the arrival
// times of the last frames, a counter the decoder thread waits on, and what the
// decoder publishes for drawing (the latest picture, its count and timing).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/ipc/request.h"
#include "core/base/thread.h"
#include "core/kit/channel.h"
#include "core/status/status.h"
#include "core/video/coding.h"
#include "core/video/receiver.h"

namespace sk::core {

inline constexpr std::size_t kTimingRing = 32;

struct DecodeTiming {
  std::chrono::steady_clock::time_point at;  // the end of the decode that made the latest picture
  std::uint64_t frames = 0;                  // the picture count after that picture
  float wait_ms = 0;                         // from the frame's arrival to its decode
  float decode_ms = 0;
};

using PicturePtr = std::shared_ptr<const video::DecodedPicture>;

struct DecoderFeed : std::enable_shared_from_this<DecoderFeed> {
  // Fixed before the client starts: where the decoder's requests go (none: they
  // are dropped) and how it asks the window for a new frame.
  std::optional<kit::Sender<ipc::Request>> requests;
  std::function<void()> repaint;

  std::mutex mu;                        // the stream lock
  std::optional<std::uint64_t> stream;  // guarded by mu; the id of `decode`
  std::optional<ui::Incoming> decode;   // guarded by mu
  std::optional<std::pair<std::string, std::uint32_t>> watched;  // guarded by mu; peer, monitor
  video::StreamReceiver receiver;       // guarded by mu
  std::deque<std::pair<std::uint64_t, std::chrono::steady_clock::time_point>> timing;  // guarded by mu; arrivals

  std::atomic<std::uint32_t> wake{0};  // the decoder thread waits on it (wait_decoder)
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

  std::mutex picture_mu;  // taken alone or inside mu
  PicturePtr picture;     // guarded by picture_mu; never changed once published
  std::atomic<std::uint64_t> pictures{0};

  std::mutex timing_mu;
  std::optional<DecodeTiming> decode_timing;  // guarded by timing_mu

  // The current decoder thread: its stop flag, whether it ended, its handle.
  struct Running {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> done;
    Thread thread;
  };
  std::mutex thread_mu;
  std::optional<Running> thread;  // guarded by thread_mu

  // The window decoder: given the watched screen of each new View (or none),
  // it starts, keeps or stops its thread and sets the stream up. Set once by
  // the window program; called with watch_mu held, which is taken before any
  // other lock here.
  std::mutex watch_mu;
  std::function<void(DecoderFeed&, const std::optional<ui::Watching>&)> watch;  // guarded by watch_mu
};

// The latest picture with its count, and the latest timing.
std::pair<PicturePtr, std::uint64_t> latest_picture(DecoderFeed& feed);
std::optional<DecodeTiming> latest_timing(DecoderFeed& feed);
// Moves the wake counter and wakes one waiter, or all.
void wake_decoder(DecoderFeed& feed, bool all);
// Sleeps while the counter still reads `seen`, at most `limit`.
void wait_decoder(DecoderFeed& feed, std::uint32_t seen, std::chrono::milliseconds limit);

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
