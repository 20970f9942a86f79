#include "core/net/streams/video.h"

#include <algorithm>
#include <deque>
#include <limits>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/kit/select.h"
#include "core/kit/stages.h"
#include "core/kit/time.h"
#include "core/net/sessions/framing.h"
#include "core/net/sessions/paths.h"
#include "core/net/sessions/race.h"

namespace sk::net {

namespace {
constexpr std::string_view kTarget = "skerrivale_core::net";
constexpr std::size_t kDrainPiece = 65'536;

void put_be(std::uint8_t* at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
}
std::uint64_t get_be(const std::uint8_t* at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | at[i];
  return v;
}

struct InFlight {
  std::shared_ptr<quic::SendStream> tx;
  std::shared_ptr<StopWatch> watch;
  Instant start;
};

Duration age_of(const InFlight& f, Instant now) { return now > f.start ? now - f.start : Duration::zero(); }

// Reads and throws away the rest of a stream, each piece within 30 s.
asio::awaitable<void> drain(quic::RecvStream& rx, Clock& clock) {
  for (;;) {
    auto read = rx.read_chunk(kDrainPiece);
    auto piece = co_await within(clock, clock.now() + kFrameStallTimeout, std::move(read), [&rx] { rx.stop(0); });
    if (!piece || !piece->ok() || !piece->value()) co_return;
  }
}

}  // namespace

Duration frame_age_limit(std::optional<std::uint32_t> rtt_ms) {
  return std::max<Duration>(kLeastFrameAge, std::chrono::milliseconds(4 * std::uint64_t{rtt_ms.value_or(0)}));
}

std::array<std::uint8_t, 34> video_stream_head(const VideoItem& item) {
  std::array<std::uint8_t, 34> h{};
  put_be(h.data(), 9, 4);
  const std::string_view pre = "SKSTREAM";
  std::copy(pre.begin(), pre.end(), h.begin() + 4);
  h[12] = 1;  // Video
  put_be(h.data() + 13, kVideoHeader + item.payload.size(), 4);
  put_be(h.data() + 17, item.monitor, 4);
  put_be(h.data() + 21, item.seq, 8);
  put_be(h.data() + 29, item.timestamp, 4);
  h[33] = item.keyframe ? 1 : 0;
  return h;
}

asio::awaitable<void> watch_stream_stop(std::shared_ptr<quic::SendStream> tx, std::shared_ptr<StopWatch> watch,
                                        std::shared_ptr<kit::Notify> wake) {
  (void)co_await tx->stopped();
  watch->done = true;
  if (!watch->cancelled) wake->notify_one();
}

asio::awaitable<void> pump_data_stream(quic::Connection conn, kit::Receiver<VideoItem> queue, Clock& clock) {
  std::deque<InFlight> in_flight;
  auto wake = std::make_shared<kit::Notify>();
  std::int32_t priority = 0;
  for (;;) {
    auto item = co_await queue.async_recv();
    if (!item) co_return;
    const std::uint64_t total = kVideoHeader + item->payload.size();
    if (total > kFrameLimit) {
      log::warn(kTarget, "dropping a {}-byte video frame", total);
      continue;
    }
    if (item->keyframe) {
      // Frames still in flight cannot be decoded without what the keyframe replaces.
      for (auto& f : in_flight) {
        f.watch->cancelled = true;
        f.tx->reset(kAbandonedFrame);
      }
      in_flight.clear();
    } else {
      for (;;) {
        std::erase_if(in_flight, [](const InFlight& f) { return f.watch->done.load(); });
        auto link = path_of_session(conn);
        const Duration limit = frame_age_limit(link ? link->rtt_ms : std::nullopt);
        if (in_flight.empty() || age_of(in_flight.front(), clock.now()) <= limit) break;
        auto ticket = wake->ticket();
        auto pause = kit::Deadline::after(clock, kLongestPacingWait);
        (void)co_await kit::select(ticket, pause);
      }
    }
    auto opened = co_await conn.open_uni();
    if (!opened) {
      log::debug(kTarget, "no video stream: {}", opened.error().to_string());
      co_return;
    }
    auto tx = std::make_shared<quic::SendStream>(std::move(opened.value()));
    if (priority != std::numeric_limits<std::int32_t>::min()) --priority;
    tx->set_priority(priority);
    auto head = video_stream_head(*item);
    std::vector<Bytes> parts;
    parts.emplace_back(head.begin(), head.end());
    if (!item->payload.empty()) parts.push_back(std::move(item->payload));
    kit::stages::mark(kit::stages::Stage::ScreenToQuic);
    auto wrote = co_await tx->write_owned(std::move(parts));
    if (!wrote) {
      log::debug(kTarget, "video write failed: {}", wrote.error().to_string());
      co_return;
    }
    (void)tx->finish();
    auto watch = std::make_shared<StopWatch>();
    asio::co_spawn(conn.executor(), watch_stream_stop(tx, watch, wake), asio::detached);
    in_flight.push_back(InFlight{std::move(tx), std::move(watch), clock.now()});
  }
}

asio::awaitable<void> receive_video_stream(quic::RecvStream rx, std::string peer, EventSender events,
                                           std::shared_ptr<ByteBudget> budget, Clock& clock) {
  for (;;) {
    auto len = co_await read_length_or_end(rx);
    std::optional<Error> failed;
    if (!len) {
      failed = len.error();
    } else if (!*len) {
      co_return;
    } else if (const std::uint32_t n = **len; n > kFrameLimit) {
      failed = Error(fmt::format("frame of {} bytes exceeds limit", n));
    } else if (n < kVideoHeader) {
      failed = Error(fmt::format("frame is {} bytes, too short", n));
    } else {
      std::array<std::uint8_t, kVideoHeader> h{};
      if (auto got = co_await read_header_within(rx, h, clock); !got) {
        failed = got.error();
      } else {
        const std::uint32_t size = n - static_cast<std::uint32_t>(kVideoHeader);
        auto permit = budget->try_take(size);
        if (!permit) {
          log::debug(kTarget, "dropping a {}-byte video frame from {}: too many arriving at once", size,
                     identity::short_id(peer));
          co_await drain(rx, clock);
          co_return;
        }
        auto payload = co_await read_frame_body(rx, size, clock);
        if (!payload) {
          failed = payload.error();
        } else {
          kit::stages::mark(kit::stages::Stage::ScreenReceived);
          event::ScreenFrame frame{peer,
                                   std::move(*payload),
                                   get_be(h.data() + 4, 8),
                                   static_cast<std::uint32_t>(get_be(h.data(), 4)),
                                   static_cast<std::uint32_t>(get_be(h.data() + 12, 4)),
                                   h[16],
                                   std::move(*permit)};
          if (!events.send(std::move(frame)).sent()) co_return;
        }
      }
    }
    if (failed) {
      log::trace(kTarget, "video stream from {} ended: {}", identity::short_id(peer), *failed);
      co_return;
    }
  }
}

}  // namespace sk::net
