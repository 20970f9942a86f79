#pragma once
// The watched screen's own decoder: one thread per started stream while the
// runtime decodes itself, and the newest picture it made, which a window in this
// process draws. The thread waits on the frame-ready word, holds the watch lock
// only to pop a frame, and never holds the picture and timing locks together.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/base/clock.h"
#include "core/base/thread.h"
#include "core/video/coding.h"

namespace sk::runtime {

struct Runtime;

inline constexpr const char* kWatchTarget = "skerrivale::runtime::watching";

// Shared between the runtime and one decoder thread.
struct DecoderControl {
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  std::uint64_t stream = 0;  // the stream it decodes; frames of another are not its own
};

// How long the newest picture waited for the decoder and how long decoding took.
struct DecodeTiming {
  Instant decoded_at{};
  std::uint64_t count = 0;  // the decoded-picture counter's value for that picture
  float wait_ms = 0;
  float decode_ms = 0;
  friend bool operator==(const DecodeTiming&, const DecodeTiming&) = default;
};

struct WatchDecoding {
  WatchDecoding() = default;
  WatchDecoding(const WatchDecoding&) = delete;
  WatchDecoding& operator=(const WatchDecoding&) = delete;
  // A thread still running when the runtime goes is told to stop and let go.
  ~WatchDecoding();

  // The waiters of the frame-ready word (ScreenState::decoder_word).
  std::mutex wait_mu;
  std::condition_variable wait_cv;

  std::mutex handle_mu;
  std::optional<std::pair<std::shared_ptr<DecoderControl>, Thread>> running;  // guarded by handle_mu

  std::mutex picture_mu;
  std::shared_ptr<const video::DecodedPicture> latest;  // guarded by picture_mu
  std::uint64_t latest_count = 0;                       // its decoded-picture count; guarded by picture_mu
  std::atomic<std::uint64_t> decoded{0};

  std::mutex timing_mu;
  DecodeTiming timing;  // guarded by timing_mu

  // Every accepted MirrorStarted takes the next number; the first is 1.
  std::atomic<std::uint64_t> streams{0};
};

namespace watching {
// Raises the frame-ready word; one waiter is woken, or all of them.
void wake_decoder(Runtime& rt, bool all);
// Starts the decoder thread of the current stream; an error is the system's text.
Result<void> start_decoder_thread(Runtime& rt, std::uint64_t stream, std::string codec, std::uint32_t width,
                                  std::uint32_t height);
// Stops the running decoder thread, waiting for it at most 250 ms.
void stop_decoder_thread(Runtime& rt);
// The receiver drops what it holds and the watched computer is asked for a keyframe.
void decoder_wants_keyframe(Runtime& rt);
// Ends the watch because this computer cannot show the picture; the text is the person's.
void stop_watching_with(Runtime& rt, const std::string& text);
// The newest decoded picture of the watched screen (null: none) and its count, which
// changes with every picture, so a window uploads each one once.
std::pair<std::shared_ptr<const video::DecodedPicture>, std::uint64_t> latest_picture(Runtime& rt);
void drop_latest_picture(Runtime& rt);
DecodeTiming decode_timing(Runtime& rt);
}  // namespace watching

}  // namespace sk::runtime
