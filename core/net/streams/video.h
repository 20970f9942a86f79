#pragma once
// Screen video beside a session's messages: every encoded picture travels on a
// one-way stream of its own, so a late frame, or one a newer keyframe makes
// useless, can be abandoned without holding up the frames behind it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "core/base/clock.h"
#include "core/kit/channel.h"
#include "core/kit/notify.h"
#include "core/net/streams/bulk.h"
#include "core/net/events.h"
#include "core/net/state.h"
#include "core/quic/connection.h"

namespace sk::net {

inline constexpr std::uint64_t kVideoBudget = 16'777'216;
inline constexpr std::size_t kVideoHeader = 17;
inline constexpr std::uint64_t kAbandonedFrame = 1;  // the reset code of a frame a keyframe made useless
inline constexpr std::chrono::milliseconds kLeastFrameAge{250};
inline constexpr std::chrono::milliseconds kLongestPacingWait{50};

// How long the oldest unsettled frame may wait before the next ordinary one is held back.
Duration frame_age_limit(std::optional<std::uint32_t> rtt_ms);

// The preamble frame, the frame length and the video header: what goes before a payload.
std::array<std::uint8_t, 34> video_stream_head(const VideoItem& item);

// What a sender and the watch of one of its streams share.
struct StopWatch {
  std::atomic<bool> done{false};
  std::atomic<bool> cancelled{false};
};

// Waits until the stream's outcome is known, then marks it done and wakes the sender once.
asio::awaitable<void> watch_stream_stop(std::shared_ptr<quic::SendStream> tx, std::shared_ptr<StopWatch> watch,
                                        std::shared_ptr<kit::Notify> wake);

// Sends every item of the queue on a stream of its own, pacing by the oldest frame in flight.
asio::awaitable<void> pump_data_stream(quic::Connection conn, kit::Receiver<VideoItem> queue, Clock& clock);

// Reads video frames until the stream ends and hands each to the runtime within the budget;
// a frame that does not fit is dropped with everything after it on the stream.
asio::awaitable<void> receive_video_stream(quic::RecvStream rx, std::string peer, EventSender events,
                                           std::shared_ptr<ByteBudget> budget, Clock& clock);

}  // namespace sk::net
